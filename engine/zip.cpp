#include "zip.h"

#include <zlib.h>

#if defined(_WIN32)
#include <cstdlib>
#else
#include <sys/mman.h>
#include <unistd.h>

#if defined(__SANITIZE_THREAD__)
#define TABULIX_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TABULIX_THREAD_SANITIZER 1
#endif
#endif
#ifndef TABULIX_THREAD_SANITIZER
#define TABULIX_THREAD_SANITIZER 0
#endif
#endif

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace tabulix {

struct Deflater::State {
  z_stream z{};
};

namespace {

// Level 1: most of a sheet is markup that repeats, which the fastest level
// already shrinks about tenfold; higher levels cost several times the time
// for a few per cent.
constexpr int kLevel = 1;
constexpr int kRawWindowBits = -15;
constexpr int kMemLevel = 8;

// zlib takes at most this many bytes per call (its counters are 32-bit).
constexpr std::size_t kMaxPiece = std::size_t{1} << 30;

void put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v & 0xFFFF));
  put16(out, static_cast<uint16_t>(v >> 16));
}
void put64(std::string& out, uint64_t v) {
  put32(out, static_cast<uint32_t>(v & 0xFFFFFFFFu));
  put32(out, static_cast<uint32_t>(v >> 32));
}

constexpr uint64_t kMax32 = 0xFFFFFFFFu;
constexpr uint16_t kVersion = 20;    // 2.0: deflate
constexpr uint16_t kVersion64 = 45;  // 4.5: the 64-bit extension
constexpr uint16_t kDeflate = 8;

}  // namespace

PageBuffer::PageBuffer(PageBuffer&& other) noexcept { *this = std::move(other); }

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

char* PageBuffer::room(std::size_t bytes) {
  if (capacity_ - size_ >= bytes) return data_ + size_;
  std::size_t wanted = std::max({capacity_ * 2, size_ + bytes, std::size_t{1} << 16});
#if defined(_WIN32)
  // The C library's large blocks come from the system and go back to it.
  void* p = std::realloc(data_, wanted);
  if (p == nullptr) throw std::bad_alloc();
#else
  static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  wanted = (wanted + page - 1) / page * page;
#if TABULIX_THREAD_SANITIZER
  // The thread checker does not follow remapped pages: what another thread
  // once wrote at the new address would look like a race with this one. So
  // under it the bytes are copied into fresh pages instead.
  void* p = ::mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  if (data_ != nullptr) {
    std::memcpy(p, data_, size_);
    ::munmap(data_, capacity_);
  }
#else
  void* p = data_ == nullptr
                ? ::mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                : ::mremap(data_, capacity_, wanted, MREMAP_MAYMOVE);
  if (p == MAP_FAILED) throw std::bad_alloc();
#endif
#endif
  data_ = static_cast<char*>(p);
  capacity_ = wanted;
  return data_ + size_;
}

void PageBuffer::release() {
#if defined(_WIN32)
  std::free(data_);
#else
  if (data_ != nullptr) ::munmap(data_, capacity_);
#endif
  data_ = nullptr;
  size_ = capacity_ = 0;
}

Deflater::Deflater(PageBuffer& out, bool last) : state_(new State), out_(out), last_(last) {
  if (deflateInit2(&state_->z, kLevel, Z_DEFLATED, kRawWindowBits, kMemLevel,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    delete state_;
    throw std::bad_alloc();
  }
  crc_ = static_cast<uint32_t>(::crc32(0L, Z_NULL, 0));
}

Deflater::~Deflater() {
  deflateEnd(&state_->z);
  delete state_;
}

void Deflater::run(int flush) {
  z_stream& z = state_->z;
  for (;;) {
    // Room for what this call may give out; the output grows as needed.
    const std::size_t room = deflateBound(&z, z.avail_in) + 64;
    z.next_out = reinterpret_cast<Bytef*>(out_.room(room));
    z.avail_out = static_cast<uInt>(room);
    const int rc = deflate(&z, flush);
    out_.wrote(room - z.avail_out);
    if (rc == Z_STREAM_END) return;
    if (rc == Z_BUF_ERROR && z.avail_in == 0) return;  // nothing left to do
    if (z.avail_in == 0 && z.avail_out != 0) return;   // all taken, all given out
  }
}

void Deflater::write(std::string_view text) {
  while (!text.empty()) {
    const std::size_t n = text.size() < kMaxPiece ? text.size() : kMaxPiece;
    const auto* bytes = reinterpret_cast<const Bytef*>(text.data());
    crc_ = static_cast<uint32_t>(::crc32(crc_, bytes, static_cast<uInt>(n)));
    size_ += n;
    z_stream& z = state_->z;
    z.next_in = const_cast<Bytef*>(bytes);
    z.avail_in = static_cast<uInt>(n);
    run(Z_NO_FLUSH);
    text.remove_prefix(n);
  }
}

void Deflater::finish() {
  if (finished_) return;
  finished_ = true;
  state_->z.avail_in = 0;
  run(last_ ? Z_FINISH : Z_SYNC_FLUSH);
}

namespace {

// CRC-32 arithmetic on polynomials over GF(2), reflected as the CRC is:
// a times b modulo the CRC's polynomial.
uint32_t multiplyModP(uint32_t a, uint32_t b) {
  uint32_t m = 1u << 31;
  uint32_t p = 0;
  for (;;) {
    if ((a & m) != 0) {
      p ^= b;
      if ((a & (m - 1)) == 0) break;
    }
    m >>= 1;
    b = (b & 1) != 0 ? (b >> 1) ^ 0xEDB88320u : b >> 1;
  }
  return p;
}

// x to the power 8n modulo the polynomial: what appending n zero bytes does.
uint32_t shiftOf(uint64_t n) {
  uint32_t square = 1u << 30;  // x^1
  uint32_t p = 1u << 31;       // x^0
  // Bit k of 8n multiplies by x^(2^k); x^(2^(k+1)) is the square of x^(2^k).
  for (uint64_t bits = n << 3; bits != 0; bits >>= 1) {
    if ((bits & 1) != 0) p = multiplyModP(square, p);
    square = multiplyModP(square, square);
  }
  return p;
}

}  // namespace

// zlib's crc32_combine64, here so that it takes 64-bit sizes on every system
// (MinGW's zlib declares only the form with 32-bit offsets).
uint32_t combineCrc(uint32_t first, uint32_t second, uint64_t secondSize) {
  return multiplyModP(shiftOf(secondSize), first) ^ second;
}

uint32_t crc32Of(std::string_view text) {
  uint32_t crc = static_cast<uint32_t>(::crc32(0L, Z_NULL, 0));
  while (!text.empty()) {
    const std::size_t n = text.size() < kMaxPiece ? text.size() : kMaxPiece;
    crc = static_cast<uint32_t>(
        ::crc32(crc, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(n)));
    text.remove_prefix(n);
  }
  return crc;
}

void ZipWriter::add(std::string_view name, std::string_view content) {
  std::vector<PageBuffer> deflated(1);
  Deflater deflater(deflated[0], true);
  deflater.write(content);
  deflater.finish();
  addDeflated(name, std::move(deflated), deflater.crc(), deflater.size());
}

void ZipWriter::addDeflated(std::string_view name, std::vector<PageBuffer>&& deflated,
                            uint32_t crc, uint64_t size) {
  uint64_t compressed = 0;
  for (const PageBuffer& piece : deflated) compressed += piece.size();
  const bool wide = size >= kMax32 || compressed >= kMax32;
  Entry entry{std::string(name), crc, compressed, size, out_.size()};

  std::size_t total = out_.size() + 30 + name.size() + (wide ? 20 : 0) + compressed;
  out_.reserve(total);
  put32(out_, 0x04034b50);
  put16(out_, wide ? kVersion64 : kVersion);
  put16(out_, 0);  // no flags: sizes and CRC are in this header
  put16(out_, kDeflate);
  put16(out_, kZipDosTime);
  put16(out_, kZipDosDate);
  put32(out_, crc);
  put32(out_, wide ? static_cast<uint32_t>(kMax32) : static_cast<uint32_t>(compressed));
  put32(out_, wide ? static_cast<uint32_t>(kMax32) : static_cast<uint32_t>(size));
  put16(out_, static_cast<uint16_t>(name.size()));
  put16(out_, wide ? 20 : 0);
  out_.append(name);
  if (wide) {
    put16(out_, 0x0001);
    put16(out_, 16);
    put64(out_, size);
    put64(out_, compressed);
  }
  for (PageBuffer& piece : deflated) {
    out_.append(piece.view());
    piece.release();
  }
  entries_.push_back(std::move(entry));
}

void ZipWriter::finish() {
  const uint64_t directory = out_.size();
  bool wideArchive = false;
  for (const Entry& e : entries_) {
    const bool wideSizes = e.size >= kMax32 || e.compressed >= kMax32;
    const bool wideOffset = e.offset >= kMax32;
    wideArchive = wideArchive || wideSizes || wideOffset;
    const uint16_t extra = static_cast<uint16_t>((wideSizes ? 16 : 0) + (wideOffset ? 8 : 0));
    put32(out_, 0x02014b50);
    put16(out_, (wideSizes || wideOffset) ? kVersion64 : kVersion);  // made by: MS-DOS
    put16(out_, (wideSizes || wideOffset) ? kVersion64 : kVersion);
    put16(out_, 0);
    put16(out_, kDeflate);
    put16(out_, kZipDosTime);
    put16(out_, kZipDosDate);
    put32(out_, e.crc);
    put32(out_, wideSizes ? static_cast<uint32_t>(kMax32) : static_cast<uint32_t>(e.compressed));
    put32(out_, wideSizes ? static_cast<uint32_t>(kMax32) : static_cast<uint32_t>(e.size));
    put16(out_, static_cast<uint16_t>(e.name.size()));
    put16(out_, extra > 0 ? static_cast<uint16_t>(extra + 4) : 0);
    put16(out_, 0);  // comment
    put16(out_, 0);  // disk
    put16(out_, 0);  // internal attributes
    put32(out_, 0);  // external attributes
    put32(out_, wideOffset ? static_cast<uint32_t>(kMax32) : static_cast<uint32_t>(e.offset));
    out_.append(e.name);
    if (extra > 0) {
      put16(out_, 0x0001);
      put16(out_, extra);
      if (wideSizes) {
        put64(out_, e.size);
        put64(out_, e.compressed);
      }
      if (wideOffset) put64(out_, e.offset);
    }
  }
  const uint64_t directorySize = out_.size() - directory;
  wideArchive = wideArchive || directory >= kMax32;
  if (wideArchive) {
    const uint64_t record = out_.size();
    put32(out_, 0x06064b50);
    put64(out_, 44);
    put16(out_, kVersion64);
    put16(out_, kVersion64);
    put32(out_, 0);
    put32(out_, 0);
    put64(out_, entries_.size());
    put64(out_, entries_.size());
    put64(out_, directorySize);
    put64(out_, directory);
    put32(out_, 0x07064b50);  // the locator of that record
    put32(out_, 0);
    put64(out_, record);
    put32(out_, 1);
  }
  put32(out_, 0x06054b50);
  put16(out_, 0);
  put16(out_, 0);
  put16(out_, static_cast<uint16_t>(entries_.size()));
  put16(out_, static_cast<uint16_t>(entries_.size()));
  put32(out_, directorySize >= kMax32 ? static_cast<uint32_t>(kMax32)
                                      : static_cast<uint32_t>(directorySize));
  put32(out_, directory >= kMax32 ? static_cast<uint32_t>(kMax32)
                                  : static_cast<uint32_t>(directory));
  put16(out_, 0);
}

}  // namespace tabulix
