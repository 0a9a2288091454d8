#include "parse.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "memory.h"
#include "parallel.h"
#include "simd.h"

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

// Where a reading starts and what came before it: the whole text from its
// first byte, or a part of it (ParseInParts) from a record's first byte.
struct Stretch {
  std::size_t begin = 0;    // the first byte to read, the first of a record
  int64_t line = 1;         // the line it is on
  std::size_t records = 0;  // records before it, for the limits
  std::size_t cells = 0;    // cells before it
  bool prepare = true;      // the store is to be made ready here (else the caller did)
  // A part read beside others: a record strict quoting cannot read is not
  // recovered but ends the part's reading, to be read again serially.
  bool part = false;
  bool partEnds = false;  // the part's text stops before the text's end
};

// Where a reading stopped: `clean` when it read to the end of its text
// without error, ending a record there (or at the text's end).
struct Ended {
  bool clean = false;
  int64_t line = 1;  // the line after the last record
  std::size_t records = 0;
  std::size_t cells = 0;
};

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
//
// `from` says where the reading starts and what came before (see Stretch);
// `ended` gets where it stopped.
template <bool Strict, bool Compact>
void parseText(std::string_view text, char delimiter, TextArena& arena, detail::RecordStore& store,
               ParseResult& result, bool recover, std::size_t sampleRecords, const Stretch& from,
               Ended& ended, Progress* progress) {
  const std::size_t size = text.size();
  // Watched, the bytes passed are counted every few MiB, and a cancelled
  // parse stops there; unwatched, the check is never due.
  std::size_t counted = from.begin;
  std::size_t pollAt = progress != nullptr ? from.begin + kProgressBytes : SIZE_MAX;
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
    if (from.prepare) {
      store.beginCompact(text, mostRecords, mostCells);
      if (sampleRecords == 0) store.adviseHugePages();
    }
  } else {
    store.reserve(mostRecords, 0);
    cells.reserve(32);
  }

  int64_t line = from.line;
  int64_t recordLine = line;
  std::size_t recordStart = from.begin;
  std::size_t fieldStart = from.begin;
  std::size_t next = from.begin;  // the first byte not yet consumed
  std::size_t totalCells = from.cells;
  std::size_t recordCells = 0;  // fields ended in the open record
  std::size_t records = from.records;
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
      store.pushCell(recordStart, end, closed);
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
    if (from.part) return false;  // a part leaves the record to the serial reading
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

  std::size_t base = from.begin - from.begin % detail::kBlockBytes;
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
  auto finish = [&] {
    ended.clean = true;
    ended.line = line;
    ended.records = records;
    ended.cells = totalCells;
  };
  if (recordStart == size) return finish();
  // A part that ends inside a record did not end where it was meant to.
  if (from.partEnds) return;
  if (endField(size) && endRecord(false)) finish();
}

// Below this many bytes a part costs more in threads than it saves.
constexpr std::size_t kPartBytes = std::size_t{4} << 20;

// Whether `text` holds an odd number of quotes: the blocks' masks folded
// into one, whose bits then say it.
bool oddQuotes(std::string_view text) {
  const detail::ByteSet<1> quote(std::array<char, 1>{kQuote});
  uint64_t folded = 0;
  for (std::size_t base = 0; base < text.size(); base += detail::kBlockBytes) {
    folded ^= quote.maskAt(text, base);
  }
  return (std::popcount(folded) & 1) != 0;
}

// The first byte after a record's end in [from, limit), reading from `from`
// inside quotes or not: the first line break outside quotes. None where the
// stretch holds none.
constexpr std::size_t kNone = std::string_view::npos;
std::size_t recordStartAfter(std::string_view text, std::size_t from, std::size_t limit, bool quoted,
                             bool strict) {
  for (std::size_t p = from; p < limit; ++p) {
    const char c = text[p];
    if (strict && c == kQuote) {
      quoted = !quoted;
    } else if (!quoted && (c == kLF || (c == kCR && !(p + 1 < text.size() && text[p + 1] == kLF)))) {
      return p + 1;
    }
  }
  return kNone;
}

template <bool Strict>
ParseResult parseSerially(std::string_view text, char delimiter, TextArena& arena, bool recover,
                          std::size_t sampleRecords, Progress* progress) {
  ParseResult result;
  Ended ended;
  auto store = std::make_shared<detail::RecordStore>();
  if (text.size() < detail::RecordStore::kCompactTextBytes) {
    parseText<Strict, true>(text, delimiter, arena, *store, result, recover, sampleRecords,
                            Stretch{}, ended, progress);
    // A record cut short by an error is not kept.
    store->dropOpenCells();
  } else {
    parseText<Strict, false>(text, delimiter, arena, *store, result, recover, sampleRecords,
                             Stretch{}, ended, progress);
  }
  result.rows = Records(std::move(store));
  return result;
}

// The parse in parts. Each part starts at the first record end after its
// cut, found by the parity of the quotes before the cut (a quote opens or
// closes a field, a doubled one does both), and is read beside the others
// as if the text began there, its lines counted from 1. The parts are then
// put together in order, each one's lines shifted by the lines before it.
// Why that equals the serial reading: the serial reading starts a record
// afresh at every record end, carrying nothing over but its line and its
// counts; so where a part has been read to its end without error, without a
// record strict quoting cannot read and ending a record exactly there, and
// the part before it likewise (the first part starting at the text's
// start), the serial reading reaches the same state at its end and has read
// the same records. The parity only guesses where records end; a wrong guess
// (after a fault) shows as a part that does not end cleanly. From the first
// part that does not, or whose records or cells would pass a limit, the
// text is read serially from that part's start, with the lines and counts
// before it, so faults, recovery and limits are the serial reading's own.
template <bool Strict>
ParseResult parseInParts(std::string_view text, char delimiter, TextArena& arena, bool recover,
                         std::span<const std::size_t> givenCuts, Progress* progress) {
  const std::size_t size = text.size();
  std::vector<std::size_t> cuts{0};
  for (std::size_t c : givenCuts) cuts.push_back(std::min(c, size));
  std::sort(cuts.begin(), cuts.end());
  const std::size_t parts = cuts.size();
  auto cutEnd = [&](std::size_t p) { return p + 1 < parts ? cuts[p + 1] : size; };

  // Where each part starts.
  std::vector<unsigned char> odd(parts, 0);
  if constexpr (Strict) {
    runParts(parts, [&](std::size_t p) {
      odd[p] = oddQuotes(text.substr(cuts[p], cutEnd(p) - cuts[p])) ? 1 : 0;
    });
  }
  std::vector<std::size_t> starts(parts + 1, size);
  starts[0] = 0;
  if (parts > 1) {
    runParts(parts - 1, [&](std::size_t i) {
      const std::size_t p = i + 1;
      bool quoted = false;
      for (std::size_t q = 0; q < p; ++q) quoted = quoted != (odd[q] != 0);
      starts[p] = recordStartAfter(text, cuts[p], cutEnd(p), quoted, Strict);
    });
  }
  // A part in which no record ends is empty; the one before it runs on.
  for (std::size_t p = parts - 1; p >= 1; --p) {
    if (starts[p] == kNone) starts[p] = starts[p + 1];
  }

  struct Part {
    std::shared_ptr<detail::RecordStore> store;
    TextArena arena;
    ParseResult result;
    Ended ended;
  };
  std::vector<Part> read(parts);
  auto store = std::make_shared<detail::RecordStore>();
  store->beginCompact(text, std::min<std::size_t>(kMaxRecords + 1, size + 1),
                      std::min<std::size_t>(kMaxCells + 1, size + 1));
  store->adviseHugePages();
  read[0].store = store;
  // A part's lists stay in 4 KiB pages: they are copied into the document's
  // and given back as they go, and in 2 MiB pages each would hold up to a
  // page more than it uses, which the peak would count once for every part.
  runParts(parts, [&](std::size_t p) {
    Part& part = read[p];
    const std::size_t begin = starts[p];
    const std::size_t end = starts[p + 1];
    try {
      if (p > 0) {
        part.store = std::make_shared<detail::RecordStore>();
        part.store->beginCompact(text, std::min<std::size_t>(kMaxRecords + 1, end - begin + 1),
                                 std::min<std::size_t>(kMaxCells + 1, end - begin + 1));
      }
      Stretch from;
      from.begin = begin;
      from.prepare = false;
      from.part = true;
      from.partEnds = p + 1 < parts;
      parseText<Strict, true>(text.substr(0, end), delimiter, part.arena, *part.store, part.result,
                              recover, 0, from, part.ended, progress);
    } catch (...) {
      // Out of memory: the serial reading meets it again, where it can say so.
      part.ended.clean = false;
    }
  });

  ParseResult result;
  if (cancelledNow(progress)) {
    result.error = Error(std::string(kCancelled));
    return result;
  }
  Stretch from;
  std::size_t p = 0;
  for (; p < parts; ++p) {
    Part& part = read[p];
    if (!part.ended.clean || from.records + part.ended.records > kMaxRecords ||
        from.cells + part.ended.cells > kMaxCells) {
      break;
    }
    if (p > 0) {
      store->appendCompact(std::move(*part.store), from.line - 1);
      part.store.reset();
    }
    arena.adopt(std::move(part.arena));
    from.begin = starts[p + 1];
    from.line += part.ended.line - 1;
    from.records += part.ended.records;
    from.cells += part.ended.cells;
  }
  if (p < parts) {
    for (std::size_t q = p; q < parts; ++q) read[q].store.reset();
    if (p == 0) {
      read[0].store.reset();  // the first part's records go with its store
      store = std::make_shared<detail::RecordStore>();
      from = Stretch{};
    } else {
      from.prepare = false;
    }
    Ended ended;
    parseText<Strict, true>(text, delimiter, arena, *store, result, recover, 0, from, ended,
                            progress);
  }
  store->dropOpenCells();
  result.rows = Records(std::move(store));
  return result;
}

template <bool Strict>
ParseResult parseText(std::string_view text, char delimiter, TextArena& arena, bool recover,
                      std::size_t sampleRecords, Progress* progress) {
  const std::size_t parts = partsFor(text.size(), kPartBytes);
  if (parts < 2 || sampleRecords != 0 || text.size() >= detail::RecordStore::kCompactTextBytes) {
    return parseSerially<Strict>(text, delimiter, arena, recover, sampleRecords, progress);
  }
  std::vector<std::size_t> cuts;
  for (std::size_t p = 1; p < parts; ++p) cuts.push_back(text.size() / parts * p);
  return parseInParts<Strict>(text, delimiter, arena, recover, cuts, progress);
}

}  // namespace

bool isSupportedDelimiter(std::string_view delimiter) {
  if (delimiter.size() != 1) return false;
  const char c = delimiter[0];
  return c == ',' || c == ';' || c == '\t' || c == '|';
}

constexpr const char* kChooseDelimiter = "Choose comma, semicolon, tab or pipe";
constexpr const char* kChooseQuoteMode = "Choose strict or literal quote interpretation";

ParseResult ParseInParts(std::string_view text, std::string_view delimiter,
                         std::string_view quoteMode, TextArena& arena, OnMalformed onMalformed,
                         std::span<const std::size_t> cuts) {
  const bool recover = onMalformed == OnMalformed::Recover;
  if (!isSupportedDelimiter(delimiter) || (quoteMode != "strict" && quoteMode != "literal") ||
      text.size() >= detail::RecordStore::kCompactTextBytes) {
    return Parse(text, delimiter, quoteMode, arena, onMalformed);
  }
  if (quoteMode == "strict") {
    return parseInParts<true>(text, delimiter[0], arena, recover, cuts, nullptr);
  }
  return parseInParts<false>(text, delimiter[0], arena, recover, cuts, nullptr);
}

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
