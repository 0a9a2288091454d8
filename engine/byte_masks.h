// Finding the few bytes that matter to the record parser and the delimiter
// detector (delimiters, the quote, CR and LF) without looking at every
// ordinary byte one at a time: the text is cut into 64-byte blocks, and each
// block gives a 64-bit mask with one bit per byte of interest.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__) && !defined(TABULIX_PORTABLE_SCAN)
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
#if defined(__SSE2__) && !defined(TABULIX_PORTABLE_SCAN)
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
#if defined(__SSE2__) && !defined(TABULIX_PORTABLE_SCAN)
    for (std::size_t k = 0; k < N; ++k) needles_[k] = _mm_set1_epi8(bytes[k]);
#endif
  }

  void masks(const char* block, std::array<uint64_t, N>& out) const {
#if defined(__SSE2__) && !defined(TABULIX_PORTABLE_SCAN)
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
#if defined(__SSE2__) && !defined(TABULIX_PORTABLE_SCAN)
  __m128i needles_[N];
#endif
};

inline int lowestBit(uint64_t mask) { return __builtin_ctzll(mask); }

}  // namespace tabulix::detail
