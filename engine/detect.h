// Automatic delimiter detection over comma, semicolon, tab and pipe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "arena.h"
#include "document.h"
#include "parse.h"

namespace tabulix {

struct Detection {
  std::string delimiter;              // always the first candidate's
  bool confirmed = false;             // a clear winner
  std::vector<Candidate> candidates;  // all four, best first
};

Detection DetectDelimiter(std::string_view text);

struct DetectedParse {
  Detection detection;
  ParseResult parsed;  // Parse under detection.delimiter and the quote mode
};

// Detection followed by the parse under the delimiter it chose, exactly as
// the two run one after the other. On a large text the parse starts at once,
// beside the detection, under the delimiter that the first records favour;
// when the detection ends on another one, the text is parsed again under it.
DetectedParse DetectAndParse(std::string_view text, std::string_view quoteMode, TextArena& arena);

}  // namespace tabulix
