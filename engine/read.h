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

// A regular .csv/.tsv/.txt file of at most 1 GiB, read whole and unchanged
// into memory that is not zero-filled first. The window and tabulix-cli both
// read the file once into memory: the digest, the diagnosis and the copy then
// come from those bytes, whatever another program does to the file meanwhile.
// Watched, it counts the bytes read (Step::Read) and stops when cancelled.
Result<std::string> ReadFile(const std::string& path, Progress* progress = nullptr);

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

 private:
  friend Result<std::shared_ptr<const SourceBytes>> ReadSource(const std::string& path);
  char* data_ = nullptr;
  std::size_t size_ = 0;
  void* mapping_ = nullptr;
  std::size_t mapped_ = 0;
};

// ReadFile's checks and messages, the bytes in a SourceBytes.
Result<std::shared_ptr<const SourceBytes>> ReadSource(const std::string& path);

}  // namespace tabulix
