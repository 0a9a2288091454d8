// Automatic delimiter detection over comma, semicolon, tab and pipe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "arena.h"
#include "document.h"
#include "parse.h"

namespace tabulix {

// What the parse under the chosen delimiter must show for an unconfirmed
// choice to be confirmed after all (confirmParsed).
enum class Pending : unsigned char {
  None,
  // The only candidate that splits any sampled record, its field count
  // shared by fewer than half of them (at half or more it is confirmed at
  // once): confirmed when strict quoting reads every record of the file.
  CleanParse,
  // No candidate splits any sampled record: one field per record, confirmed
  // when strict quoting reads every record, each as one field, and none of
  // the other delimiters occurs anywhere.
  OneColumn,
};

struct Detection {
  std::string delimiter;              // always the first candidate's
  bool confirmed = false;             // a clear winner
  std::vector<Candidate> candidates;  // all four, best first
  Pending pending = Pending::None;    // only when not confirmed
};

// Each candidate is measured on its first 200 records that are not blank,
// as strict quoting reads them while recovering (parse.h). The most common
// field count is that of the records strict quoting reads; a record it
// cannot read agrees only when its literal fields number the same, so a
// candidate that strict quoting cannot read at all has consistency 0. Ranked by consistency; at equal consistency a candidate whose
// sample strict quoting reads whole ranks first, then the fixed order.
// A lone candidate whose records exceed the field limit, where no other is
// a clear winner, is chosen and confirmed: the limit is the reason to give.
Detection DetectDelimiter(std::string_view text);

// Settles a pending confirmation from the parse under the chosen delimiter
// (strict quoting, recovering).
void confirmParsed(Detection& detection, std::string_view text, const ParseResult& parsed);

struct DetectedParse {
  Detection detection;
  ParseResult parsed;  // Parse under detection.delimiter and the quote mode
};

// Detection followed by the parse under the delimiter it chose (recovering,
// under strict quoting) and confirmParsed, exactly as the three run one
// after the other. On a large text the parse starts at once,
// beside the detection, under the delimiter that the first records favour;
// when the detection ends on another one, the text is parsed again under it.
// Watched, the parse counts its bytes (Step::Parse, begun by the caller).
DetectedParse DetectAndParse(std::string_view text, std::string_view quoteMode, TextArena& arena,
                             Progress* progress = nullptr);

}  // namespace tabulix
