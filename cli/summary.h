// The short human summaries that tabulix-cli prints without --json.
#pragma once

#include <string>

#include "engine/document.h"
#include "engine/review.h"

namespace tabulix::cli {

// File, encoding, delimiter, line endings, records, and findings grouped by
// code with their counts and first locations.
std::string documentSummary(const Document& document);

// The changes, the blockers and what would remain after the repairs; ends
// with whether the plan can be exported unless it was `written` already.
std::string planSummary(const Plan& plan, bool written = false);

// True when the document raised at least one finding of severity "error".
bool hasErrorFinding(const Document& document);

// Names a delimiter or line ending for people: "comma", "tab", "CRLF", ...
std::string delimiterName(const std::string& delimiter);
std::string lineEndingName(const std::string& lineEnding);

}  // namespace tabulix::cli
