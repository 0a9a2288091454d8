#include "guess.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

#include "codepage.h"
#include "decode.h"
#include "unicode.h"
#include "utf8.h"

namespace tabulix {

namespace {

// The pages in the order a tie keeps.
enum Page : unsigned { W1252, W1250, W1251, Mac, SJIS, GB, kPageCount };

constexpr CodePage kCodePageOf[kPageCount] = {CodePage::Windows1250, CodePage::Windows1250,
                                              CodePage::Windows1251, CodePage::MacRoman,
                                              CodePage::ShiftJIS,    CodePage::GB18030};

std::string_view pageName(Page p) { return p == W1252 ? "windows1252" : codePageName(kCodePageOf[p]); }

bool singleByte(Page p) { return p <= Mac; }

// For each byte, the single-byte pages that leave it undefined.
constexpr auto kUndefinedIn = [] {
  std::array<uint8_t, 256> table{};
  for (const int b : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) table[b] |= 1u << W1252;
  for (int b = 0x80; b < 0x100; ++b) {
    const auto byte = static_cast<unsigned char>(b);
    if (undefinedInCodePage(CodePage::Windows1250, byte)) table[b] |= 1u << W1250;
    if (undefinedInCodePage(CodePage::Windows1251, byte)) table[b] |= 1u << W1251;
  }
  return table;
}();

std::optional<std::string> readAs(Page p, std::string_view bytes) {
  if (p == W1252) {
    const Decoded d = Decode(bytes, "windows1252");
    if (!d.ok()) return std::nullopt;
    return std::string(d.text);
  }
  return decodeCodePage(kCodePageOf[p], bytes);
}

// The lines that hold a byte above 7F: the first three for the samples, and
// up to 64 KiB of them for the ranking. Lines end at LF, which no page here
// uses inside a character.
struct Lines {
  std::string ranked;
  std::vector<std::string_view> shown;
};

constexpr std::size_t kRankedBytes = 64 * 1024;
constexpr std::size_t kShownLines = 3;
constexpr std::size_t kShownCharacters = 80;

Lines nonAsciiLines(std::string_view bytes) {
  Lines out;
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n && out.ranked.size() < kRankedBytes) {
    while (i < n && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
    if (i == n) break;
    const std::size_t lf = bytes.rfind('\n', i);
    const std::size_t start = lf == std::string_view::npos ? 0 : lf + 1;
    std::size_t end = bytes.find('\n', i);
    if (end == std::string_view::npos) end = n;
    std::string_view line = bytes.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (out.shown.size() < kShownLines) out.shown.push_back(line);
    out.ranked.append(line);
    out.ranked.push_back('\n');
    i = end;
  }
  return out;
}

// The page's reading of the shown lines, each cut to a length one can read
// at a glance.
std::string sampleOf(Page p, const std::vector<std::string_view>& lines) {
  std::string out;
  for (const std::string_view line : lines) {
    const std::optional<std::string> text = readAs(p, line);
    if (!text) continue;
    if (!out.empty()) out.push_back('\n');
    std::size_t pos = 0, characters = 0;
    while (pos < text->size() && characters < kShownCharacters) {
      nextCodePoint(*text, pos);
      ++characters;
    }
    out.append(*text, 0, pos);
    if (pos < text->size()) out.append("\u2026");
  }
  return out;
}

// ---- single-byte pages: do the letters make words of one language? ----

bool latinLetter(char32_t c) {
  return (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7);
}
bool cyrillicLetter(char32_t c) { return c >= 0x400 && c <= 0x4FF; }
bool greekLetter(char32_t c) { return c >= 0x370 && c <= 0x3FF; }
bool asciiLetter(char32_t c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool letter(char32_t c) { return asciiLetter(c) || latinLetter(c) || cyrillicLetter(c) || greekLetter(c); }
bool upper(char32_t c) { return letter(c) && unicode::simpleLowerCase(c) != c; }
bool lower(char32_t c) { return letter(c) && !upper(c); }
// Controls and private characters: no text writes them.
bool alien(char32_t c) { return (c >= 0x80 && c <= 0x9F) || (c >= 0xE000 && c <= 0xF8FF); }
// Marks that sit between two letters of one word.
bool insideWord(char32_t c) { return c == 0x2019 || c == 0x2018 || c == 0xB7; }

// The languages the Latin pages serve, each by its letters beyond ASCII. A
// text in one page reads as letters of one of them; the same bytes in
// another page mix letters no single language has together.
constexpr std::string_view kLanguages[] = {
    "àáâãäçèéêëìíîïñòóôõöùúûüÿœæß",  // French, German, Spanish, Portuguese, Italian, Dutch
    "åäæøöéáíóúýðþüß",                // Nordic
    "áäčďéěíĺľňóôŕřšťúůýž",          // Czech, Slovak
    "ąćęłńóśźż",                      // Polish
    "áéíóöőúüű",                      // Hungarian
    "ăâîşţșț",                        // Romanian
    "čćđšž",                          // Croatian, Slovene, Bosnian
};
constexpr std::size_t kLanguageCount = std::size(kLanguages);
constexpr char32_t kFirstLatin = 0xC0, kLastLatin = 0x24F;

const std::array<uint8_t, kLastLatin - kFirstLatin + 1>& languagesByLetter() {
  static const auto table = [] {
    std::array<uint8_t, kLastLatin - kFirstLatin + 1> t{};
    for (std::size_t l = 0; l < kLanguageCount; ++l) {
      std::size_t pos = 0;
      while (pos < kLanguages[l].size()) {
        const char32_t c = nextCodePoint(kLanguages[l], pos);
        if (c >= kFirstLatin && c <= kLastLatin) t[c - kFirstLatin] |= uint8_t(1u << l);
      }
    }
    return t;
  }();
  return table;
}

// The share of the characters beyond ASCII that read as text: letters in
// words of one script and one language, with no capital after a small
// letter, and signs that do not break a word in two.
double singleByteScore(std::string_view text) {
  std::vector<char32_t> cps;
  cps.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) cps.push_back(nextCodePoint(text, pos));
  const std::size_t n = cps.size();
  const auto& byLetter = languagesByLetter();
  std::size_t beyond = 0, signs = 0, cyrillic = 0;
  std::array<std::size_t, kLanguageCount> inLanguage{};
  std::size_t i = 0;
  while (i < n) {
    const char32_t c = cps[i];
    if (!letter(c)) {
      if (c >= 0x80) {
        ++beyond;
        const bool between = i > 0 && i + 1 < n && letter(cps[i - 1]) && letter(cps[i + 1]);
        if (alien(c)) {
          ++beyond;  // counts against the page twice
        } else if (!between || insideWord(c)) {
          ++signs;
        }
      }
      ++i;
      continue;
    }
    // One word: a run of letters.
    const std::size_t a = i;
    bool latin = false, cyr = false, other = false;
    while (i < n && letter(cps[i])) {
      latin = latin || asciiLetter(cps[i]) || latinLetter(cps[i]);
      cyr = cyr || cyrillicLetter(cps[i]);
      other = other || greekLetter(cps[i]);
      ++i;
    }
    const std::size_t b = i;
    const bool mixed = int(latin) + int(cyr) + int(other) > 1;
    // A lone letter between signs beyond ASCII is a piece of something else.
    const bool stray = b - a == 1 && ((a > 0 && cps[a - 1] >= 0x80) || (b < n && cps[b] >= 0x80));
    for (std::size_t k = a; k < b; ++k) {
      const char32_t x = cps[k];
      if (x < 0x80) continue;
      ++beyond;
      if (mixed || stray || (k > a && upper(x) && lower(cps[k - 1]))) continue;
      if (cyr) {
        ++cyrillic;
        continue;
      }
      if (other) continue;
      // Three letters beyond ASCII in a row are rare in any Latin language
      // and the rule in Cyrillic or East Asian text read as Latin.
      if (k > a && k + 1 < b && cps[k - 1] >= 0x80 && cps[k + 1] >= 0x80) continue;
      const char32_t small = unicode::simpleLowerCase(x);
      const uint8_t langs = small >= kFirstLatin && small <= kLastLatin ? byLetter[small - kFirstLatin] : 0;
      for (std::size_t l = 0; l < kLanguageCount; ++l) {
        if (langs & (1u << l)) ++inLanguage[l];
      }
    }
  }
  if (beyond == 0) return 0;
  const std::size_t latinBest = *std::max_element(inLanguage.begin(), inLanguage.end());
  return double(signs + cyrillic + latinBest) / double(beyond);
}

// ---- multi-byte pages: how many characters are the common ones? ----
// By the first byte of each pair: a text in the page is mostly its common
// characters (kana and the first level of kanji; the first level of hanzi),
// the same bytes in the other page mostly its rare ones.

double shiftJisScore(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  double common = 0;
  std::size_t beyond = 0;
  for (std::size_t i = 0; i < n;) {
    const unsigned b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    if (b >= 0xA1 && b <= 0xDF) {  // half-width katakana
      common += 0.5;
      ++beyond;
      ++i;
      continue;
    }
    const bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    if (!lead || i + 1 >= n) {
      ++beyond;
      ++i;
      continue;
    }
    double weight = 0;
    if (b <= 0x83 || (b >= 0x88 && b <= 0x98)) {
      weight = 1;  // punctuation, kana, level-1 kanji
    } else if (b == 0x87 || (b >= 0x99 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEA)) {
      weight = 0.5;  // level-2 kanji, numbered signs
    }
    common += 2 * weight;
    beyond += 2;
    i += 2;
  }
  return beyond == 0 ? 0 : common / double(beyond);
}

double gb18030Score(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  double common = 0;
  std::size_t beyond = 0;
  for (std::size_t i = 0; i < n;) {
    const unsigned b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    if (i + 1 >= n) {
      ++beyond;
      ++i;
      continue;
    }
    const unsigned t = p[i + 1];
    if (t >= 0x30 && t <= 0x39) {  // four bytes: outside GBK
      beyond += 4;
      i += 4;
      continue;
    }
    double weight = 0;
    if (t >= 0xA1 && t <= 0xFE) {
      if ((b >= 0xA1 && b <= 0xA9) || (b >= 0xB0 && b <= 0xD7)) {
        weight = 1;  // punctuation, full-width forms, level-1 hanzi
      } else if (b >= 0xD8 && b <= 0xF7) {
        weight = 0.5;  // level-2 hanzi
      }
    }
    common += 2 * weight;
    beyond += 2;
    i += 2;
  }
  return beyond == 0 ? 0 : common / double(beyond);
}

double score(Page p, std::string_view bytes, std::string_view text) {
  if (p == SJIS) return shiftJisScore(bytes);
  if (p == GB) return gb18030Score(bytes);
  return singleByteScore(text);
}

std::string_view describes(std::string_view encoding) {
  if (encoding == "windows1252") return "Western European";
  if (encoding == "windows1250") return "Central European";
  if (encoding == "windows1251") return "Cyrillic";
  if (encoding == "macroman") return "Western European, Mac";
  if (encoding == "shiftjis") return "Japanese";
  if (encoding == "gb18030") return "Chinese";
  return {};
}

}  // namespace

std::vector<EncodingCandidate> rankCodePages(std::string_view bytes) {
  if (bytes.empty() || std::memchr(bytes.data(), '\0', bytes.size()) != nullptr) return {};
  const Lines lines = nonAsciiLines(bytes);
  if (lines.shown.empty()) return {};

  // The single-byte pages out at once by one undefined byte; one pass.
  unsigned out = 0;
  for (const char c : bytes) out |= kUndefinedIn[static_cast<unsigned char>(c)];

  struct Ranked {
    Page page;
    double score;
  };
  std::vector<Ranked> ranked;
  for (unsigned k = 0; k < kPageCount; ++k) {
    const auto p = static_cast<Page>(k);
    if (out & (1u << p)) continue;
    if (p != W1252 && !canDecodeCodePage(kCodePageOf[p])) continue;
    const std::optional<std::string> text = readAs(p, lines.ranked);
    if (!text) continue;
    // A multi-byte page must read the whole file, not only these lines.
    if (!singleByte(p) && !readsCodePage(kCodePageOf[p], bytes)) continue;
    ranked.push_back({p, score(p, lines.ranked, *text)});
  }
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const Ranked& x, const Ranked& y) { return x.score > y.score; });

  std::vector<EncodingCandidate> candidates;
  candidates.reserve(ranked.size());
  for (const Ranked& r : ranked) {
    candidates.push_back({std::string(pageName(r.page)), sampleOf(r.page, lines.shown)});
  }
  return candidates;
}

std::string codePageDescription(std::string_view encoding) {
  const std::string_view what = describes(encoding);
  std::string title;
  if (encoding == "windows1252") {
    title = "Windows-1252";
  } else if (const std::optional<CodePage> page = codePageNamed(encoding)) {
    title = std::string(codePageTitle(*page));
  } else {
    return std::string(encoding);
  }
  return title + " (" + std::string(what) + ")";
}

std::string likeliestNote(std::string_view encoding) {
  return "The bytes read most likely as " + codePageDescription(encoding) +
         "; compare the decoded samples of the candidates";
}

}  // namespace tabulix
