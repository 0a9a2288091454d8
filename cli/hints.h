// After the blockers of review and export, tabulix-cli names the option that
// lifts each one, so that a script's author need not look it up.
#pragma once

#include <string>
#include <vector>

#include "engine/document.h"
#include "engine/review.h"

namespace tabulix::cli {

// What the hints need to know of the source; taken before Review, which
// consumes the document.
struct SourceFacts {
  std::string encoding;   // the detected or chosen name; empty when none
  std::string delimiter;  // the chosen one, else the best detected candidate, of the four
  bool delimiterUsable = false;  // the records were cut by one of the four
  bool decodingFailed = false;
  bool quotingFailed = false;  // a quoting error under strict quoting
  std::string parseError;      // the parser's sentence when it stopped
  std::vector<std::string> codePages;  // the encoding candidates, likeliest first
};

SourceFacts sourceFacts(const Document& document);

// One hint per blocker of the plan, in the plan's order: the option that
// lifts it with the value to give, or why no option does.
std::vector<std::string> blockerHints(const Plan& plan, const SourceFacts& source);

}  // namespace tabulix::cli
