// Automatic delimiter detection over comma, semicolon, tab and pipe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "document.h"

namespace tabulix {

struct Detection {
  std::string delimiter;              // always the first candidate's
  bool confirmed = false;             // a clear winner
  std::vector<Candidate> candidates;  // all four, best first
};

Detection DetectDelimiter(std::string_view text);

}  // namespace tabulix
