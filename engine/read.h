// The guarded reader: the one way the program turns a user's path into the
// bytes it diagnoses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "limits.h"
#include "progress.h"
#include "result.h"

namespace tabulix {

// A regular .csv/.tsv/.txt file, read unchanged into memory that is not
// zero-filled first. The window and tabulix-cli both read the file once into
// memory: the digest, the diagnosis and the copy then come from those bytes,
// whatever another program does to the file meanwhile.
// Watched, it counts the bytes read (Step::Read) and stops when cancelled.
//
// A file of at most 1 GiB is read whole. Of a larger one only the first
// kMaxFileBytes bytes are read (no more is ever held), cut by
// firstPartLength, and `extent` says FirstPart; a caller that gives no
// `extent` has such a file refused (kFileTooLarge) before a byte is read.
Result<std::string> ReadFile(const std::string& path, Progress* progress = nullptr,
                             Extent* extent = nullptr);

// Of the first kMaxFileBytes bytes of a longer file, how many to diagnose: up
// to the end of the last line that ends among them, so that no record is cut
// mid-way (an LF, or a CR whose next byte is among them, since a CR as the
// last byte may begin a CR LF; in UTF-16, by its byte-order mark or as the
// decoder would read it, the code unit of an LF). Without a line break, up to
// the last whole UTF-8 character (in UTF-16 the last whole code unit, never
// half a surrogate pair).
std::size_t firstPartLength(std::string_view bytes);

// The bytes of a source file read once into memory of their own, which a
// program that reads one file and ends (tabulix-cli) frees only at exit. A
// large file's memory is in 2 MiB pages where the system has them: a read
// into fresh memory costs mostly its page faults, and 16 MiB take 4,096 of
// them in 4 KiB pages, eight in 2 MiB pages (about 3 ms instead of 11 here).
class SourceBytes {
 public:
  SourceBytes() = default;
  SourceBytes(const SourceBytes&) = delete;
  SourceBytes& operator=(const SourceBytes&) = delete;
  ~SourceBytes();

  std::string_view bytes() const { return {data_, size_}; }
  // The whole file, or its first part (as ReadFile gives it with `extent`).
  Extent extent() const { return extent_; }

 private:
  friend Result<std::shared_ptr<const SourceBytes>> ReadSource(const std::string& path);
  char* data_ = nullptr;
  std::size_t size_ = 0;
  void* mapping_ = nullptr;
  std::size_t mapped_ = 0;
  Extent extent_ = Extent::Whole;
};

// ReadFile's checks and messages, the bytes in a SourceBytes; of a file over
// the limit its first part, as ReadFile gives it with `extent`.
Result<std::shared_ptr<const SourceBytes>> ReadSource(const std::string& path);

}  // namespace tabulix
