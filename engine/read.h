// The guarded reader: the one way the program turns a user's path into the
// bytes it diagnoses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "limits.h"
#include "result.h"

namespace tabulix {

// A regular .csv/.tsv/.txt file of at most 1 GiB, read whole and unchanged.
Result<std::string> ReadFile(const std::string& path);

// The bytes of a source file: mapped read-only into memory (the page cache's
// own pages, so nothing is copied and no fresh memory is touched), or read
// into a buffer where the file could not be mapped.
class SourceBytes {
 public:
  explicit SourceBytes(std::string copy) : copy_(std::move(copy)) {}
  SourceBytes(const void* mapping, std::size_t size) : mapping_(mapping), size_(size) {}
  SourceBytes(const SourceBytes&) = delete;
  SourceBytes& operator=(const SourceBytes&) = delete;
  ~SourceBytes();

  std::string_view bytes() const {
    return mapping_ != nullptr ? std::string_view(static_cast<const char*>(mapping_), size_)
                               : std::string_view(copy_);
  }

 private:
  std::string copy_;
  const void* mapping_ = nullptr;
  std::size_t size_ = 0;
};

// The sentence for a source file that another program shortened while it
// was mapped.
inline constexpr std::string_view kSourceChanged = "The selected file changed while it was read";

// ReadFile for a program that reads one file and ends (tabulix-cli): the same
// checks and messages, but the bytes are the file mapped read-only instead of
// a copy. The bytes of a mapping vanish if another program shortens the file
// while it is mapped, and reading them then raises SIGBUS; this installs a
// handler for that which writes `changedLine` and a line break to standard
// error and ends the process with `exitStatusOnChange`, before anything is
// written anywhere. A file that grew after its size was taken is read the
// usual way. The service, which keeps the bytes while the user works, uses
// ReadFile.
Result<std::shared_ptr<const SourceBytes>> MapFile(const std::string& path,
                                                   std::string changedLine,
                                                   int exitStatusOnChange);

}  // namespace tabulix
