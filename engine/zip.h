// A small ZIP writer for the workbook package: deflated entries (zlib,
// level 1), fixed entry times and a fixed order, so that the same entries
// always give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tabulix {

// The time stamp of every entry: 1980-01-01 00:00, the earliest a ZIP
// entry can carry. A copy's bytes depend on its contents only.
inline constexpr uint16_t kZipDosDate = (0 << 9) | (1 << 5) | 1;
inline constexpr uint16_t kZipDosTime = 0;

// Bytes in pages mapped for them alone: growing moves no bytes (the pages
// are remapped), and release gives the memory back to the system at once,
// so that a workbook's compressed runs, copied into the file one by one,
// never hold the file's size twice.
class PageBuffer {
 public:
  PageBuffer() = default;
  ~PageBuffer() { release(); }
  PageBuffer(PageBuffer&& other) noexcept;
  PageBuffer& operator=(PageBuffer&& other) noexcept;
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;

  // Room for at least `bytes` more after what is written; throws
  // std::bad_alloc when the system has none.
  char* room(std::size_t bytes);
  void wrote(std::size_t bytes) { size_ += bytes; }
  std::string_view view() const { return {data_, size_}; }
  std::size_t size() const { return size_; }
  void release();

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Raw deflate (no zlib header) of a text given piece by piece, at level 1.
// Pieces of one entry compressed apart from each other can be joined: each
// but the last ends on a byte boundary (a sync flush), the last ends the
// stream. The CRC-32 of what went in is kept alongside.
class Deflater {
 public:
  // `out` receives the compressed bytes; `last` ends the deflate stream.
  Deflater(PageBuffer& out, bool last);
  ~Deflater();
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  void write(std::string_view text);
  void finish();

  uint32_t crc() const { return crc_; }
  uint64_t size() const { return size_; }  // bytes that went in

 private:
  void run(int flush);

  struct State;
  State* state_;
  PageBuffer& out_;
  bool last_;
  bool finished_ = false;
  uint32_t crc_ = 0;
  uint64_t size_ = 0;
};

// The CRC-32 of two texts one after the other, given the CRC-32 of each and
// the length of the second.
uint32_t combineCrc(uint32_t first, uint32_t second, uint64_t secondSize);
uint32_t crc32Of(std::string_view text);

// Lays out a ZIP archive in `out`: entries in the order they are added, then
// the central directory. An entry larger than 4 GiB, or an archive whose
// directory lies beyond 4 GiB, gets the 64-bit extension.
class ZipWriter {
 public:
  explicit ZipWriter(std::string& out) : out_(out) {}

  // A whole entry, deflated here.
  void add(std::string_view name, std::string_view content);
  // An entry compressed elsewhere: `deflated` is its raw deflate stream, of
  // `size` bytes once inflated, with CRC-32 `crc`. The pieces are released
  // as they are copied.
  void addDeflated(std::string_view name, std::vector<PageBuffer>&& deflated, uint32_t crc,
                   uint64_t size);
  // The central directory; nothing may be added afterwards.
  void finish();

 private:
  struct Entry {
    std::string name;
    uint32_t crc;
    uint64_t compressed;
    uint64_t size;
    uint64_t offset;
  };
  std::string& out_;
  std::vector<Entry> entries_;
};

}  // namespace tabulix
