// Which code page bytes that are none of the Unicode forms most likely are.
// A single-byte page reads almost any bytes, so nothing here confirms one:
// the candidates are offered, likeliest first, each with its reading of the
// same lines, and the user picks the one that reads right.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tabulix {

struct EncodingCandidate {
  std::string Encoding;  // "windows1252" or a name of codepage.h
  // The page's reading of the first lines holding bytes above 7F (at most
  // three, each cut to 80 characters), joined by LF.
  std::string Sample;

  bool operator==(const EncodingCandidate&) const = default;
};

// Windows-1252 and the code pages this build reads that read all of `bytes`
// exactly, likeliest first; ties keep the order windows1252, windows1250,
// windows1251, macroman, shiftjis, gb18030. Empty when the bytes hold NUL or
// no byte above 7F, or when no page reads them.
std::vector<EncodingCandidate> rankCodePages(std::string_view bytes);

// "Windows-1251 (Cyrillic)"; the name itself for any other encoding.
std::string codePageDescription(std::string_view encoding);

// The sentence that names the likeliest page, for the encoding findings.
std::string likeliestNote(std::string_view encoding);

}  // namespace tabulix
