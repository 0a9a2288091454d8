// The record parser: strict CSV quoting or explicit literal quotes, in one
// pass, with the engine's size limits.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "arena.h"
#include "document.h"
#include "limits.h"
#include "result.h"

namespace tabulix {

struct ParseResult {
  Records rows;  // on error: the rows the failure table names
  std::optional<Error> error;

  bool ok() const { return !error.has_value(); }
};

// Cells are views into `text`, or into `arena` where a cell's text differs
// from its source bytes (doubled quotes). Both must outlive the rows.
ParseResult Parse(std::string_view text, std::string_view delimiter, std::string_view quoteMode,
                  TextArena& arena);

// True when `delimiter` is exactly one of the four supported single bytes.
bool isSupportedDelimiter(std::string_view delimiter);

}  // namespace tabulix
