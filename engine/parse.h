// The record parser: strict CSV quoting or explicit literal quotes, in one
// pass, with the engine's size limits.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "arena.h"
#include "document.h"
#include "limits.h"
#include "progress.h"
#include "result.h"

namespace tabulix {

// A record that strict quoting cannot read, read instead as the literal
// text of the line it begins on (see Parse).
struct Malformed {
  std::size_t record = 0;  // 0-based position in the rows
  int64_t line = 0;        // the source line taken as the record
  std::size_t column = 0;  // 1-based field at which reading failed
  std::string_view reason;

  bool operator==(const Malformed&) const = default;
};

// What strict quoting does at a record it cannot read: stop there with the
// syntax error, or take that record's first line as literal text and read
// on (literal quoting never fails, so the choice changes nothing there).
enum class OnMalformed : unsigned char { Stop, Recover };

struct ParseResult {
  Records rows;  // on error: the rows the failure table names
  std::vector<Malformed> malformed;  // ascending; only when recovering
  std::optional<Error> error;

  bool ok() const { return !error.has_value(); }
};

// Cells are views into `text`, or into `arena` where a cell's text differs
// from its source bytes (doubled quotes). Both must outlive the rows.
//
// Recovering, a record that strict quoting cannot read (a quote inside an
// unquoted field, text after a closing quote, a quote that never closes
// where a field can end) costs exactly the source line it begins on: that
// line, split at every delimiter with its quotes kept, becomes the record,
// and strict reading starts afresh at the next line. Every other record is
// read exactly as the stopping parse reads it. A file whose damage makes the
// reading go back over more than the text's own length (a pathological run
// of quotes that never close) stops with the syntax error instead.
//
// `sampleRecords`, when not 0, ends the parse without error once that many
// records that are not blank have been read.
//
// Watched (`progress`), the text's bytes are counted as they are parsed, and
// a cancelled parse stops with kCancelled.
ParseResult Parse(std::string_view text, std::string_view delimiter, std::string_view quoteMode,
                  TextArena& arena, OnMalformed onMalformed = OnMalformed::Stop,
                  std::size_t sampleRecords = 0, Progress* progress = nullptr);

// Parse, read in parts side by side: a part begins at the first record end
// after each of `cuts` (byte offsets, in any order). The result is Parse's,
// record for record, findings, errors and limits included (parse.cpp says
// why). Parse reads a large text so on its own; tests give their own cuts.
ParseResult ParseInParts(std::string_view text, std::string_view delimiter,
                         std::string_view quoteMode, TextArena& arena, OnMalformed onMalformed,
                         std::span<const std::size_t> cuts);

// True when `delimiter` is exactly one of the four supported single bytes.
bool isSupportedDelimiter(std::string_view delimiter);

}  // namespace tabulix
