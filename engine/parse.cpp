#include "parse.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "simd.h"
#include "memory.h"

// The field and record endings are small and run once per cell; keeping
// them in the scanning loop matters on files of a million short cells.
#if defined(__GNUC__)
#define TABULIX_INLINE __attribute__((always_inline))
#else
#define TABULIX_INLINE
#endif

namespace tabulix {

namespace {

constexpr char kQuote = '"';
constexpr char kCR = '\r';
constexpr char kLF = '\n';


// The strict syntax's faults, each the reason of a syntaxError.
constexpr const char* kTextAfterQuote = "Unexpected text after a closing quote";
constexpr const char* kQuoteInUnquoted = "Quote inside an unquoted field";
constexpr const char* kUnclosedQuote = "Unclosed quoted field";
// A record cut short where a quote opened on its first line never ends where
// a field can end: the quote is what strict reading stumbles on.
constexpr const char* kUnendedQuote = "Quoted field that does not end where a field can end";

Error syntaxError(int64_t line, std::size_t column, const char* reason) {
  return Error("Line " + std::to_string(line) + ", column " + std::to_string(column) + ": " +
               reason + ". No repaired export is available under strict parsing");
}

// The text of a quoted field whose content holds doubled quotes: each pair
// becomes one quote, written into the arena.
std::string_view unescape(std::string_view content, std::size_t pairs, TextArena& arena) {
  char* out = arena.allocate(content.size() - pairs);
  std::size_t n = 0;
  std::size_t i = 0;
  while (i < content.size()) {
    const void* hit = std::memchr(content.data() + i, kQuote, content.size() - i);
    // Up to and including the first quote of the pair; the second is skipped.
    const std::size_t end =
        hit ? static_cast<const char*>(hit) - content.data() + 1 : content.size();
    std::memcpy(out + n, content.data() + i, end - i);
    n += end - i;
    i = end + 1;
  }
  return {out, n};
}

// The strict quoting rule (a quote opens a field only at the field's first
// byte, a doubled quote inside stands for one quote, a closing quote must be
// followed by the delimiter, a line break or the end of the text, and line
// breaks inside quotes belong to the cell) is written a second time in
// detect.cpp, where the delimiter detector follows it with bit masks for four
// delimiters at once instead of byte by byte. A change to the rule here must
// be made there too; detect_test.cpp checks the detector against this parser.
// They share no code: a shared core would cost one of the two its speed.
//
// One pass over the text. Only delimiters, CR, LF and (under strict quoting)
// the quote change anything, so the loop visits just those bytes; a cell is
// the view between two of them, or the unescaped copy of a quoted field with
// doubled quotes.
template <bool Strict, bool Compact>
void parseText(std::string_view text, char delimiter, TextArena& arena, detail::RecordStore& store,
               ParseResult& result, bool recover, std::size_t sampleRecords, Progress* progress) {
  const std::size_t size = text.size();
  // Watched, the bytes passed are counted every few MiB, and a cancelled
  // parse stops there; unwatched, the check is never due.
  std::size_t counted = 0;
  std::size_t pollAt = progress != nullptr ? kProgressBytes : SIZE_MAX;
  auto poll = [&](std::size_t at) {
    if (at > counted) progress->add(at - counted);
    counted = std::max(counted, at);
    pollAt = at + kProgressBytes;
    if (!progress->cancelled()) return true;
    result.error = Error(std::string(kCancelled));
    return false;
  };

  // Room for as many records and cells as the text can hold (each needs a
  // byte, and the limits stop at one past them). Reserved pages that are
  // never written cost no memory, while regrowing the lists would copy them
  // and touch fresh memory twice.
  // A sample needs only its own records.
  const std::size_t mostRecords = sampleRecords != 0
                                      ? std::min<std::size_t>(sampleRecords, size + 1)
                                      : std::min<std::size_t>(kMaxRecords + 1, size + 1);
  const std::size_t mostCells = sampleRecords != 0
                                    ? std::min<std::size_t>(sampleRecords * 8, size + 1)
                                    : std::min<std::size_t>(kMaxCells + 1, size + 1);
  std::vector<std::string_view> cells;  // the general form's open record
  if constexpr (Compact) {
    store.beginCompact(text, mostRecords, mostCells);
    if (sampleRecords == 0) store.adviseHugePages();
  } else {
    store.reserve(mostRecords, 0);
    cells.reserve(32);
  }

  int64_t line = 1;
  int64_t recordLine = 1;
  std::size_t recordStart = 0;
  std::size_t fieldStart = 0;
  std::size_t next = 0;  // the first byte not yet consumed
  std::size_t totalCells = 0;
  std::size_t recordCells = 0;  // fields ended in the open record
  std::size_t records = 0;
  std::size_t sampled = 0;  // records that are not blank, for a sample

  bool quoted = false;  // inside a quoted field
  bool closed = false;  // a quoted field has closed; its text is `closedCell`
  std::string_view closedCell;
  std::size_t contentStart = 0;  // first byte inside the open quotes
  std::size_t pairs = 0;         // doubled quotes in the open field
  std::size_t spanColumn = 0;    // the field whose quotes hold the record's first line break
  std::size_t readAgain = 0;     // bytes read a second time after a malformed record

  // Ends the field that ends at `end`; false when a limit is exceeded.
  auto endField = [&](std::size_t end) TABULIX_INLINE {
    if constexpr (Compact) {
      store.pushCell(end, closed);
      if (closed && pairs > 0) store.pushUnescaped(closedCell);
    } else {
      cells.push_back(closed ? closedCell : text.substr(fieldStart, end - fieldStart));
    }
    closed = false;
    ++recordCells;
    ++totalCells;
    if (recordCells > kMaxFields) {
      result.error = Error(std::string(kTooManyFields));
      return false;
    }
    if (totalCells > kMaxCells) {
      result.error = Error(std::string(kTooManyCells));
      return false;
    }
    return true;
  };
  // Ends the record whose last field has just ended; false when the record
  // limit is exceeded.
  auto endRecord = [&](bool blank) TABULIX_INLINE {
    if constexpr (Compact) {
      store.endRecord(recordStart, recordLine, blank);
    } else {
      store.add(cells, recordLine, blank);
      cells.clear();
    }
    recordCells = 0;
    if (++records > kMaxRecords) {
      result.error = Error(std::string(kTooManyRecords));
      return false;
    }
    if (sampleRecords != 0 && !blank && ++sampled == sampleRecords) return false;
    return true;
  };

  // The record that began at recordStart cannot be read at `at`: stop with
  // the error, or take the record's first line as its literal text and go on
  // after that line. True when the parse goes on at `next`.
  auto malformed = [&](std::size_t column, const char* reason, std::size_t at) {
    if (!recover) {
      result.error = syntaxError(line, column, reason);
      return false;
    }
    if (line != recordLine) {  // a quoted line break came first: blame its quote
      column = spanColumn;
      if (reason != kUnclosedQuote) reason = kUnendedQuote;
    }
    const std::size_t end = std::min(text.find_first_of("\r\n", recordStart), size);
    if (at > end) readAgain += at - end;
    if (readAgain > size) {
      result.error = syntaxError(line, column, reason);
      return false;
    }
    // The open record's fields go; the line's literal fields take their place.
    if constexpr (Compact) {
      store.dropOpenCells();
    } else {
      cells.clear();
    }
    totalCells -= recordCells;
    recordCells = 0;
    quoted = closed = false;
    pairs = 0;
    fieldStart = recordStart;
    for (std::size_t q = recordStart; q < end; ++q) {
      if (text[q] != delimiter) continue;
      if (!endField(q)) return false;
      fieldStart = q + 1;
    }
    if (!endField(end)) return false;
    result.malformed.push_back(Malformed{records, recordLine, column, reason});
    if (!endRecord(false)) return false;
    next = end;
    if (end < size) next += (text[end] == kCR && end + 1 < size && text[end + 1] == kLF) ? 2 : 1;
    line = recordLine + 1;
    recordLine = line;
    recordStart = fieldStart = next;
    return true;
  };

  const detail::ByteSet<4> stops(Strict ? std::array<char, 4>{delimiter, kQuote, kCR, kLF}
                                        : std::array<char, 4>{delimiter, kCR, kLF, kLF});

  std::size_t base = 0;
  for (;;) {
    while (base < size) {
      if (base >= pollAt) [[unlikely]] {
        if (!poll(base)) return;
      }
      uint64_t mask = stops.maskAt(text, base);
      bool rewound = false;
      while (mask != 0) {
        const std::size_t p = base + detail::lowestBit(mask);
        mask &= mask - 1;
        if (p < next) continue;  // the LF of a CR LF, or the second quote of a pair
        const char c = text[p];

        if (Strict && quoted) {
          if (c == kQuote) {
            if (p + 1 < size && text[p + 1] == kQuote) {
              ++pairs;
              next = p + 2;
              continue;
            }
            quoted = false;
            closed = true;
            const std::string_view content = text.substr(contentStart, p - contentStart);
            closedCell = pairs == 0 ? content : unescape(content, pairs, arena);
            next = p + 1;
            // After a closing quote only a delimiter or a line break may follow.
            if (p + 1 < size) {
              const char after = text[p + 1];
              if (after != delimiter && after != kCR && after != kLF) {
                if (!malformed(recordCells + 1, kTextAfterQuote, p)) return;
                rewound = true;
                break;
              }
            }
          } else if (c == kLF || (c == kCR && !(p + 1 < size && text[p + 1] == kLF))) {
            if (line == recordLine) spanColumn = recordCells + 1;
            ++line;
          }
          // A delimiter inside quotes is an ordinary byte.
          continue;
        }

        if (c == delimiter) {
          if (!endField(p)) return;
          fieldStart = next = p + 1;
        } else if (c == kCR || c == kLF) {
          if (!endField(p)) return;
          if (!endRecord(p == recordStart)) return;
          next = (c == kCR && p + 1 < size && text[p + 1] == kLF) ? p + 2 : p + 1;
          ++line;
          recordLine = line;
          recordStart = fieldStart = next;
        } else if (Strict) {  // the quote
          if (p != fieldStart) {
            if (!malformed(recordCells + 1, kQuoteInUnquoted, p)) return;
            rewound = true;
            break;
          }
          quoted = true;
          pairs = 0;
          contentStart = next = p + 1;
        }
      }
      base = rewound ? next - next % detail::kBlockBytes : base + detail::kBlockBytes;
    }
    if (!(Strict && quoted)) break;
    if (!malformed(recordCells + 1, kUnclosedQuote, size)) return;
    base = next - next % detail::kBlockBytes;
  }

  if (progress != nullptr && size > counted) progress->add(size - counted);
  if (recordStart == size) return;
  if (endField(size)) endRecord(false);
}

template <bool Strict>
ParseResult parseText(std::string_view text, char delimiter, TextArena& arena, bool recover,
                      std::size_t sampleRecords, Progress* progress) {
  ParseResult result;
  auto store = std::make_shared<detail::RecordStore>();
  if (text.size() < detail::RecordStore::kCompactTextBytes) {
    parseText<Strict, true>(text, delimiter, arena, *store, result, recover, sampleRecords,
                            progress);
    // A record cut short by an error is not kept.
    store->dropOpenCells();
  } else {
    parseText<Strict, false>(text, delimiter, arena, *store, result, recover, sampleRecords,
                             progress);
  }
  result.rows = Records(std::move(store));
  return result;
}

}  // namespace

bool isSupportedDelimiter(std::string_view delimiter) {
  if (delimiter.size() != 1) return false;
  const char c = delimiter[0];
  return c == ',' || c == ';' || c == '\t' || c == '|';
}

constexpr const char* kChooseDelimiter = "Choose comma, semicolon, tab or pipe";
constexpr const char* kChooseQuoteMode = "Choose strict or literal quote interpretation";

ParseResult Parse(std::string_view text, std::string_view delimiter, std::string_view quoteMode,
                  TextArena& arena, OnMalformed onMalformed, std::size_t sampleRecords,
                  Progress* progress) {
  const bool recover = onMalformed == OnMalformed::Recover;
  if (!isSupportedDelimiter(delimiter)) {
    ParseResult result;
    result.error = Error(kChooseDelimiter);
    return result;
  }
  if (quoteMode == "strict") {
    return parseText<true>(text, delimiter[0], arena, recover, sampleRecords, progress);
  }
  if (quoteMode == "literal") {
    return parseText<false>(text, delimiter[0], arena, recover, sampleRecords, progress);
  }
  ParseResult result;
  result.error = Error(kChooseQuoteMode);
  return result;
}

}  // namespace tabulix
