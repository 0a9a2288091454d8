#include "decode.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "codepage.h"
#include "simd.h"
#include "utf8.h"

namespace tabulix {

bool looksUTF16(std::string_view bytes, bool littleEndian) {
  if (bytes.size() < 4 || bytes.size() % 2 != 0) return false;
  const std::size_t w = std::min<std::size_t>(bytes.size(), 4096);
  std::size_t zeroHigh = 0;
  std::size_t zeroLow = 0;
  for (std::size_t i = 0; i < w; i += 2) {
    const unsigned char first = static_cast<unsigned char>(bytes[i]);
    const unsigned char second = static_cast<unsigned char>(bytes[i + 1]);
    const unsigned char high = littleEndian ? second : first;
    const unsigned char low = littleEndian ? first : second;
    if (high == 0) ++zeroHigh;
    if (low == 0) ++zeroLow;
  }
  return 4 * zeroHigh > w && 10 * zeroLow < w;
}

std::string lineStyle(std::string_view text) {
  // Works on 64-byte blocks of CR and LF bit masks: a CR LF pair is a CR bit
  // followed by an LF bit (carried across blocks); an LF without a CR just
  // before it is a lone LF; every CR that is not the first half of a pair is
  // a lone CR. Most blocks hold no line break at all and cost one test, and
  // the scan ends as soon as two kinds are certain.
  if (text.empty()) return "None";
  // Text without CR is common (LF files): one memchr answers it.
  if (std::memchr(text.data(), '\r', text.size()) == nullptr) {
    return std::memchr(text.data(), '\n', text.size()) != nullptr ? "LF" : "None";
  }
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  bool crlf = false, loneLF = false;
  uint64_t crs = 0, pairs = 0;
  uint64_t carry = 0;  // the previous block ended with a CR
  const detail::ByteMasks<2> breaks({'\r', '\n'});
  auto block = [&](const unsigned char* b) {
    std::array<uint64_t, 2> mask;
    breaks.masks(reinterpret_cast<const char*>(b), mask);
    const uint64_t cr = mask[0], lf = mask[1];
    if ((cr | lf) == 0) {
      carry = 0;
      return false;
    }
    const uint64_t afterCR = (cr << 1) | carry;
    const uint64_t pairLF = afterCR & lf;
    crlf = crlf || pairLF != 0;
    loneLF = loneLF || (lf & ~afterCR) != 0;
    crs += static_cast<uint64_t>(__builtin_popcountll(cr));
    pairs += static_cast<uint64_t>(__builtin_popcountll(pairLF));
    carry = cr >> 63;
    // A CR still waiting for its next byte is not yet known to be lone.
    const bool loneCR = crs > pairs + carry;
    return int(crlf) + int(loneLF) + int(loneCR) >= 2;
  };
  std::size_t i = 0;
  bool mixed = false;
  for (; i + 64 <= n && !mixed; i += 64) mixed = block(p + i);
  if (!mixed && i < n) {
    unsigned char tail[64] = {};  // zero padding holds no line break
    std::memcpy(tail, p + i, n - i);
    mixed = block(tail);
  }
  if (mixed) return "Mixed";
  const bool loneCR = crs > pairs;
  const int kinds = int(crlf) + int(loneLF) + int(loneCR);
  if (kinds == 0) return "None";
  if (kinds > 1) return "Mixed";
  return crlf ? "CRLF" : (loneLF ? "LF" : "CR");
}

namespace {

bool startsWith(std::string_view data, std::string_view prefix) {
  return data.size() >= prefix.size() && data.substr(0, prefix.size()) == prefix;
}

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";

// The Windows-1252 code page for bytes 80 to 9F; the rest maps to U+0080..U+00FF
// (00 to 7F are ASCII). Zero marks the five undefined bytes.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Every Windows-1252 byte: its UTF-8 form, that form's length, and whether
// the byte is NUL or one of the five the code page leaves undefined.
constexpr unsigned kCp1252Nul = 1;
constexpr unsigned kCp1252Undefined = 2;
struct Cp1252Byte {
  char utf8[4] = {};
  unsigned char length = 0;
  unsigned char flags = 0;
};
constexpr auto kCp1252 = [] {
  std::array<Cp1252Byte, 256> table{};
  for (int b = 0; b < 256; ++b) {
    Cp1252Byte& e = table[b];
    const char32_t cp = b < 0x80 ? char32_t(b) : (b < 0xA0 ? kCp1252High[b - 0x80] : char32_t(b));
    if (b == 0) e.flags = kCp1252Nul;
    if (b >= 0x80 && cp == 0) {
      e.flags = kCp1252Undefined;
    } else {
      e.length = static_cast<unsigned char>(writeUtf8(e.utf8, cp) - e.utf8);
    }
  }
  return table;
}();

template <bool le>
inline char16_t unitAt(const unsigned char* p, std::size_t i) {
  return le ? char16_t(p[2 * i] | (p[2 * i + 1] << 8)) : char16_t((p[2 * i] << 8) | p[2 * i + 1]);
}

struct Utf16Measure {
  std::size_t utf8Bytes = 0;
  bool unpaired = false;  // a surrogate without its partner
  bool nul = false;       // a zero code unit
};

inline bool isSurrogate(char16_t u) { return (u & 0xF800) == 0xD800; }

// Walks the code units once: pairs surrogates, notes NUL, sums the UTF-8 size.
// Stops at the first unpaired surrogate, which outranks a NUL met before it.
// Text mixing ASCII with other scripts defeats branch prediction, so a unit
// outside the surrogate range is measured without a branch.
template <bool le>
Utf16Measure measureUtf16(std::string_view data) {
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t units = data.size() / 2;
  Utf16Measure m;
  std::size_t i = 0;
  while (i < units) {
    if (i + 8 <= units && detail::asciiUnits8<le>(p + 2 * i, nullptr)) {
      m.utf8Bytes += 8;
      i += 8;
      continue;
    }
    const std::size_t stop = std::min(units, i + 8);
    while (i < stop) {
      const char16_t u = unitAt<le>(p, i);
      ++i;
      if (isSurrogate(u)) {
        const bool paired = u <= 0xDBFF && i < units && (unitAt<le>(p, i) & 0xFC00) == 0xDC00;
        if (!paired) {
          m.unpaired = true;
          return m;
        }
        ++i;
        m.utf8Bytes += 4;
        continue;
      }
      m.utf8Bytes += 1 + std::size_t(u >= 0x80) + std::size_t(u >= 0x800);
      m.nul |= u == 0;
    }
  }
  return m;
}

// Converts code units that measureUtf16 accepted into `o`, which has room
// for the measured size plus two bytes: a unit outside the surrogate range
// always stores three bytes and advances by its own length.
template <bool le>
void convertUtf16(std::string_view data, char* o) {
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t units = data.size() / 2;
  std::size_t i = 0;
  while (i < units) {
    if (i + 8 <= units && detail::asciiUnits8<le>(p + 2 * i, o)) {
      o += 8;
      i += 8;
      continue;
    }
    const std::size_t stop = std::min(units, i + 8);
    while (i < stop) {
      const char16_t u = unitAt<le>(p, i);
      ++i;
      if (isSurrogate(u)) {
        const char16_t lo = unitAt<le>(p, i);
        ++i;
        o = writeUtf8(o, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(lo) - 0xDC00));
        continue;
      }
      o = writeUtf8Bmp(o, u);
    }
  }
}

Decoded failure(std::string encoding, bool confirmed, std::string_view message) {
  Decoded d;
  d.encoding = std::move(encoding);
  d.confirmed = confirmed;
  d.error = Error(std::string(message));
  return d;
}

// Decode's refusals; each becomes the message of an encoding-error finding.
constexpr const char* kUtf32 = "UTF-32 is not supported; convert it explicitly in another tool";
constexpr const char* kInvalidUtf8 =
    "Invalid UTF-8 bytes. Choose the source encoding explicitly; invalid bytes are never replaced "
    "silently";
constexpr const char* kIncompleteUtf16 = "UTF-16 has an incomplete code unit";
constexpr const char* kUnpairedSurrogate = "UTF-16 contains an unpaired surrogate";
constexpr const char* kUndefinedCp1252 =
    "Undefined Windows-1252 bytes detected. This encoding cannot safely represent the input";
constexpr const char* kNulMessage =
    "NUL characters detected. Choose the correct encoding or a delimited text file";
constexpr const char* kUnsupportedEncoding = "Unsupported source encoding";

std::string undefinedBytes(CodePage page) {
  return "Undefined " + std::string(codePageTitle(page)) +
         " bytes detected. This encoding cannot safely represent the input";
}

std::string notReadHere(CodePage page) {
  return "This build of Tabulix does not read " + std::string(codePageTitle(page)) +
         "; convert the file to UTF-8 in another tool";
}

// What detection would find of the Unicode forms, asked for a name chosen
// explicitly: none of them is there.
bool noUnicodeForm(std::string_view bytes) {
  return !startsWith(bytes, kUtf8Bom) && !startsWith(bytes, kUtf16LeBom) &&
         !startsWith(bytes, kUtf16BeBom) && !looksUTF16(bytes, true) && !looksUTF16(bytes, false) &&
         !isValidUtf8(bytes);
}

}  // namespace

Decoded Decode(std::string_view bytes, std::string_view encoding) {
  if (bytes.size() > static_cast<std::size_t>(kMaxFileBytes)) {
    return failure("", false, kBytesTooLarge);
  }
  if (bytes.size() >= 4 && (startsWith(bytes, std::string_view("\xFF\xFE\x00\x00", 4)) ||
                            startsWith(bytes, std::string_view("\x00\x00\xFE\xFF", 4)))) {
    return failure("", false, kUtf32);
  }

  std::string name;
  bool confirmed = true;
  bool validUtf8 = false;  // detection already validated the whole data
  bool legacy = false;
  if (encoding.empty() || encoding == "auto") {
    if (startsWith(bytes, kUtf8Bom)) {
      name = "utf8bom";
    } else if (startsWith(bytes, kUtf16LeBom)) {
      name = "utf16le";
    } else if (startsWith(bytes, kUtf16BeBom)) {
      name = "utf16be";
    } else if (looksUTF16(bytes, true)) {
      name = "utf16le";
      confirmed = false;
    } else if (looksUTF16(bytes, false)) {
      name = "utf16be";
      confirmed = false;
    } else if (isValidUtf8(bytes)) {
      name = "utf8";
      validUtf8 = true;
    } else {
      name = "windows1252";
      confirmed = false;
      legacy = true;
    }
  } else {
    name = std::string(encoding);
  }
  const std::optional<CodePage> page = codePageNamed(name);
  if (!legacy && (page || name == "windows1252")) legacy = noUnicodeForm(bytes);

  Decoded out;
  out.encoding = name;
  out.confirmed = confirmed;
  out.legacyBytes = legacy;
  auto refused = [&](std::string_view message) {
    Decoded d = failure(name, confirmed, message);
    d.legacyBytes = legacy;
    return d;
  };

  if (name == "utf8" || name == "utf8bom") {
    std::string_view rest = startsWith(bytes, kUtf8Bom) ? bytes.substr(3) : bytes;
    if (!validUtf8 && !isValidUtf8(rest)) {
      // Chosen by name for bytes that are not UTF-8: without a mark of any
      // Unicode form, a code page may read them.
      legacy = !startsWith(bytes, kUtf8Bom) && !startsWith(bytes, kUtf16LeBom) &&
               !startsWith(bytes, kUtf16BeBom) && !looksUTF16(bytes, true) && !looksUTF16(bytes, false);
      return refused(kInvalidUtf8);
    }
    if (!rest.empty() && std::memchr(rest.data(), '\0', rest.size()) != nullptr) {
      return failure(name, confirmed, kNulMessage);
    }
    out.text = rest;  // a view: UTF-8 input needs no copy
    return out;
  }

  if (name == "utf16le" || name == "utf16be") {
    const bool le = name == "utf16le";
    std::string_view rest = bytes;
    if (startsWith(rest, le ? kUtf16LeBom : kUtf16BeBom)) rest.remove_prefix(2);
    if (rest.size() % 2 != 0) return failure(name, confirmed, kIncompleteUtf16);
    // Validate the whole sequence and measure its UTF-8 size before converting,
    // so nothing is ever replaced and the text is written in one buffer.
    const Utf16Measure m = le ? measureUtf16<true>(rest) : measureUtf16<false>(rest);
    if (m.unpaired) return failure(name, confirmed, kUnpairedSurrogate);
    if (m.nul) return failure(name, confirmed, kNulMessage);
    auto text = std::make_unique<std::string>(m.utf8Bytes + 2, '\0');
    if (le) {
      convertUtf16<true>(rest, text->data());
    } else {
      convertUtf16<false>(rest, text->data());
    }
    text->resize(m.utf8Bytes);
    out.text = *text;
    out.converted = std::move(text);
    return out;
  }

  if (name == "windows1252") {
    // Validate and measure first, then convert into one buffer. Blocks of
    // sixteen ASCII bytes are taken whole; other blocks go byte by byte
    // through the code page table without a branch per byte.
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t outBytes = 0;
    unsigned flags = 0;
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
      if (detail::ascii16<true>(p + i)) {
        outBytes += 16;
        continue;
      }
      for (std::size_t k = i; k < i + 16; ++k) {
        outBytes += kCp1252[p[k]].length;
        flags |= kCp1252[p[k]].flags;
      }
    }
    for (; i < n; ++i) {
      outBytes += kCp1252[p[i]].length;
      flags |= kCp1252[p[i]].flags;
    }
    if (flags & kCp1252Undefined) return refused(kUndefinedCp1252);
    if (flags & kCp1252Nul) return refused(kNulMessage);

    // Every byte writes four bytes and advances by its own length, so the
    // buffer has three bytes to spare until it is cut to size.
    auto text = std::make_unique<std::string>(outBytes + 3, '\0');
    char* o = text->data();
    i = 0;
    for (; i + 16 <= n; i += 16) {
      if (detail::ascii16<false>(p + i)) {
        std::memcpy(o, p + i, 16);
        o += 16;
        continue;
      }
      for (std::size_t k = i; k < i + 16; ++k) {
        std::memcpy(o, kCp1252[p[k]].utf8, 4);
        o += kCp1252[p[k]].length;
      }
    }
    for (; i < n; ++i) {
      std::memcpy(o, kCp1252[p[i]].utf8, 4);
      o += kCp1252[p[i]].length;
    }
    text->resize(outBytes);
    out.text = *text;
    out.converted = std::move(text);
    return out;
  }

  if (page) {
    if (!canDecodeCodePage(*page)) return refused(notReadHere(*page));
    std::optional<std::string> text = decodeCodePage(*page, bytes);
    if (!text) return refused(undefinedBytes(*page));
    // Every page here reads byte 00, and only byte 00, as NUL.
    if (std::memchr(bytes.data(), '\0', bytes.size()) != nullptr) return refused(kNulMessage);
    auto owned = std::make_unique<const std::string>(std::move(*text));
    out.text = *owned;
    out.converted = std::move(owned);
    return out;
  }

  return failure(name, false, kUnsupportedEncoding);
}

}  // namespace tabulix
