// The short human summaries that tabulix-cli prints without --json.
#pragma once

#include <string>
#include <string_view>

#include "engine/document.h"
#include "engine/review.h"

namespace tabulix::cli {

// File, encoding, delimiter, line endings, records, and findings grouped by
// code with their counts and first locations. The first line names the file
// by `title`, or by the document's base name when that is empty.
std::string documentSummary(const Document& document, std::string_view title = {});

// The changes, the blockers and what would remain after the repairs; ends
// with whether the plan can be exported unless it was `written` already.
std::string planSummary(const Plan& plan, bool written = false);

// Where an output delimiter other than the source's stands inside cells (a
// decimal comma of a semicolon file written comma-delimited): how many cells
// hold it and the first of them, since those cells are written in quotes and
// a spreadsheet set up for the source's delimiter reads each record as one
// column. Empty where the delimiter is the source's or no cell holds it. The
// cell's text is as the file holds it: escape it for a terminal.
std::string outputDelimiterWarning(const Document& document, const std::string& delimiter);

// The severities in rising order, and the highest one the document raised
// (None for a file without findings).
enum class Level { None, Info, Warning, Error };
Level highestLevel(const Document& document);

// True when the document raised at least one finding of severity "error".
bool hasErrorFinding(const Document& document);

// Names a delimiter or line ending for people: "comma", "tab", "CRLF", ...
std::string delimiterName(const std::string& delimiter);
std::string lineEndingName(const std::string& lineEnding);

}  // namespace tabulix::cli
