// Every processor-specific loop of the engine, each with a portable path
// beside it. The SSE2 paths (every x86-64 processor has SSE2) are used unless
// TABULIX_PORTABLE is defined; `make test` runs the engine tests once with
// the portable paths, so both are proven. Nothing outside this header uses
// intrinsics.
//
// - Byte masks: finding the few bytes that matter to the record parser and
//   the delimiter detector (delimiters, the quote, CR and LF) without looking
//   at every ordinary byte one at a time: the text is cut into 64-byte
//   blocks, and each block gives a 64-bit mask with one bit per byte of
//   interest.
// - ASCII runs: skipping plain ASCII while validating and case-mapping
//   UTF-8, and taking sixteen ASCII bytes (or eight ASCII code units of
//   UTF-16) whole while decoding.
// - Export: testing sixteen bytes of a field at once for the bytes that make
//   it quoted, and counting delimiters over a stretch of fields.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__) && !defined(TABULIX_PORTABLE)
#define TABULIX_SSE2 1
#include <emmintrin.h>
#endif

namespace tabulix::detail {

inline constexpr std::size_t kBlockBytes = 64;

// A set of N byte values. The SSE2 path compares 16 bytes against each value
// at once; the portable path looks each byte up in a 256-entry table.
template <std::size_t N>
class ByteSet {
 public:
  explicit ByteSet(const std::array<char, N>& bytes) : bytes_(bytes) {
    for (char b : bytes) table_[static_cast<unsigned char>(b)] = 1;
  }

  bool contains(char c) const { return table_[static_cast<unsigned char>(c)] != 0; }

  // Bit i is set when block[i] is in the set; the block holds 64 bytes.
  uint64_t mask(const char* block) const {
#if defined(TABULIX_SSE2)
    uint64_t out = 0;
    for (std::size_t part = 0; part < 4; ++part) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * part));
      __m128i hit = _mm_cmpeq_epi8(v, _mm_set1_epi8(bytes_[0]));
      for (std::size_t k = 1; k < N; ++k)
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(bytes_[k])));
      out |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(hit))) << (16 * part);
    }
    return out;
#else
    uint64_t out = 0;
    for (std::size_t i = 0; i < kBlockBytes; ++i)
      out |= static_cast<uint64_t>(table_[static_cast<unsigned char>(block[i])]) << i;
    return out;
#endif
  }

  // The mask of the block starting at `base`, which may be the text's last,
  // partial block (the bytes past the end count as not in the set).
  uint64_t maskAt(std::string_view text, std::size_t base) const {
    const std::size_t left = text.size() - base;
    if (left >= kBlockBytes) return mask(text.data() + base);
    char tail[kBlockBytes] = {};  // NUL is never a byte of interest
    std::memcpy(tail, text.data() + base, left);
    return mask(tail) & ((uint64_t{1} << left) - 1);
  }

 private:
  std::array<char, N> bytes_;
  std::array<unsigned char, 256> table_{};
};

// One mask per byte value of a set of N: out[k] has bit i set when byte i of
// the block equals the k-th value.
template <std::size_t N>
class ByteMasks {
 public:
  explicit ByteMasks(const std::array<char, N>& bytes) : bytes_(bytes) {
    for (std::size_t k = 0; k < N; ++k) table_[static_cast<unsigned char>(bytes[k])] |= 1u << k;
#if defined(TABULIX_SSE2)
    for (std::size_t k = 0; k < N; ++k) needles_[k] = _mm_set1_epi8(bytes[k]);
#endif
  }

  void masks(const char* block, std::array<uint64_t, N>& out) const {
#if defined(TABULIX_SSE2)
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16));
    const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 32));
    const __m128i v3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 48));
    // Locals, not `out`: stores through it could alias the block's bytes.
    std::array<uint64_t, N> acc;
    for (std::size_t k = 0; k < N; ++k) {
      const __m128i b = needles_[k];
      const auto m0 = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v0, b)));
      const auto m1 = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v1, b)));
      const auto m2 = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v2, b)));
      const auto m3 = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v3, b)));
      acc[k] = uint64_t{m0} | (uint64_t{m1} << 16) | (uint64_t{m2} << 32) | (uint64_t{m3} << 48);
    }
    out = acc;
#else
    out = {};
    for (std::size_t i = 0; i < kBlockBytes; ++i) {
      const uint32_t t = table_[static_cast<unsigned char>(block[i])];
      if (t == 0) continue;
      for (std::size_t k = 0; k < N; ++k) out[k] |= static_cast<uint64_t>((t >> k) & 1) << i;
    }
#endif
  }

  // The masks of the block at `base`, which may be the last, partial one.
  void masksAt(std::string_view text, std::size_t base, std::array<uint64_t, N>& out) const {
    const std::size_t left = text.size() - base;
    if (left >= kBlockBytes) return masks(text.data() + base, out);
    char tail[kBlockBytes] = {};  // NUL is never a byte of interest
    std::memcpy(tail, text.data() + base, left);
    masks(tail, out);
  }

 private:
  std::array<char, N> bytes_;
  std::array<uint32_t, 256> table_{};
#if defined(TABULIX_SSE2)
  __m128i needles_[N];
#endif
};

inline int lowestBit(uint64_t mask) { return __builtin_ctzll(mask); }

// Index of the first byte at or after `i` that is not ASCII, or `n`.
inline std::size_t skipAscii(const unsigned char* p, std::size_t i, std::size_t n) {
#if defined(TABULIX_SSE2)
  // Most delimited text is ASCII: test 32 bytes at a time, then find the byte.
  while (i + 32 <= n) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16));
    const uint32_t mask = uint32_t(_mm_movemask_epi8(a)) | (uint32_t(_mm_movemask_epi8(b)) << 16);
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    i += 32;
  }
#else
  while (i + 8 <= n) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    if (word & 0x8080808080808080ULL) break;
    i += 8;
  }
#endif
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

// The sixteen bytes at `p` are all ASCII; with `noNul`, none of them is NUL.
template <bool noNul>
inline bool ascii16(const unsigned char* p) {
#if defined(TABULIX_SSE2)
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  if (!noNul) return _mm_movemask_epi8(x) == 0;
  return _mm_movemask_epi8(_mm_or_si128(x, _mm_cmpeq_epi8(x, _mm_setzero_si128()))) == 0;
#else
  for (int i = 0; i < 16; ++i) {
    if (p[i] >= 0x80 || (noNul && p[i] == 0)) return false;
  }
  return true;
#endif
}

// The eight UTF-16 code units at `p` (sixteen bytes, little-endian when `le`)
// are all ASCII other than NUL (1 to 7F). When `out` is given they are then
// written there as eight bytes; otherwise nothing is written.
template <bool le>
inline bool asciiUnits8(const unsigned char* p, char* out) {
#if defined(TABULIX_SSE2)
  __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  if (!le) u = _mm_or_si128(_mm_slli_epi16(u, 8), _mm_srli_epi16(u, 8));
  const __m128i high = _mm_and_si128(u, _mm_set1_epi16(static_cast<short>(0xFF80)));
  const __m128i ok = _mm_andnot_si128(_mm_cmpeq_epi16(u, _mm_setzero_si128()),
                                      _mm_cmpeq_epi16(high, _mm_setzero_si128()));
  if (_mm_movemask_epi8(ok) != 0xFFFF) return false;
  if (out != nullptr) _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(u, u));
  return true;
#else
  for (int i = 0; i < 8; ++i) {
    const unsigned char low = le ? p[2 * i] : p[2 * i + 1];
    const unsigned char high = le ? p[2 * i + 1] : p[2 * i];
    if (high != 0 || low == 0 || low >= 0x80) return false;
  }
  if (out != nullptr) {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(le ? p[2 * i] : p[2 * i + 1]);
  }
  return true;
#endif
}

// One of the four bytes a, b, c, d occurs among the sixteen bytes at `p`.
inline bool anyOf16(const char* p, char a, char b, char c, char d) {
#if defined(TABULIX_SSE2)
  const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i hit =
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, _mm_set1_epi8(a)), _mm_cmpeq_epi8(w, _mm_set1_epi8(b))),
                   _mm_or_si128(_mm_cmpeq_epi8(w, _mm_set1_epi8(c)), _mm_cmpeq_epi8(w, _mm_set1_epi8(d))));
  return _mm_movemask_epi8(hit) != 0;
#else
  for (int i = 0; i < 16; ++i) {
    if (p[i] == a || p[i] == b || p[i] == c || p[i] == d) return true;
  }
  return false;
#endif
}

// Walks whole sixteen-byte blocks from `q` towards `end`, counting the
// bytes equal to `delimiter` into `count`; stops with false at a block that
// holds a quote, a CR or an LF. `q` is left at the first byte not walked
// (fewer than sixteen remain). The portable path walks nothing and leaves
// the bytes to the caller's own word-at-a-time loop.
inline bool countOutsideQuoting(const char*& q, const char* end, char delimiter,
                                std::size_t& count) {
#if defined(TABULIX_SSE2)
  if (end - q < 16) return true;
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i delim = _mm_set1_epi8(delimiter);
  __m128i lanes = _mm_setzero_si128();  // per byte lane, minus the delimiters seen
  int blocks = 0;
  auto flush = [&] {
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
    lanes = _mm_setzero_si128();
    blocks = 0;
  };
  for (; end - q >= 16; q += 16) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const __m128i bad = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, quote), _mm_cmpeq_epi8(w, cr)),
                                     _mm_cmpeq_epi8(w, lf));
    if (_mm_movemask_epi8(bad) != 0) return false;
    lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(w, delim));
    if (++blocks == 255) flush();  // before a lane can overflow
  }
  flush();
  return true;
#else
  (void)q, (void)end, (void)delimiter, (void)count;
  return true;
#endif
}

}  // namespace tabulix::detail
