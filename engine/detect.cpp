#include "detect.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "parallel.h"
#include "simd.h"
#include "parse.h"

namespace tabulix {

namespace {

constexpr std::size_t kCandidates = 4;
constexpr std::array<char, kCandidates> kDelimiters = {',', ';', '\t', '|'};
constexpr std::size_t kSampleRecords = 200;
constexpr double kLeastConsistency = 0.8;
constexpr double kLeastLead = 0.15;
constexpr int64_t kLeastColumns = 2;
// A lone candidate that splits anything, where no other delimiter splits a
// single sampled record that strict quoting reads, is confirmed outright
// once more than this share of the records agree on its field count: there
// is no other delimiter to ask about, and the records that disagree or that
// strict quoting cannot read raise findings of their own. At or below it,
// only a clean parse confirms it.
constexpr double kSoleConsistencyAbove = 0.5;

constexpr char kQuote = '"';
constexpr char kCR = '\r';
constexpr char kLF = '\n';

// The field counts of the first 200 non-blank records of one parse.
struct Sample {
  std::array<uint16_t, kMaxFields + 1> records{};  // records by number of fields
  std::size_t counted = 0;
  std::size_t malformed = 0;  // of those counted, records strict quoting cannot read
  std::vector<std::size_t> malformedFields;  // the literal field counts of those

  bool full() const { return counted == kSampleRecords; }
  void add(std::size_t fields) {
    ++records[fields];
    ++counted;
  }
  void addMalformed(std::size_t fields) {
    malformedFields.push_back(fields);
    ++malformed;
    ++counted;
  }
  // Some record has more than one field. An unreadable record splits when
  // its line does: what follows that line is sampled as records of its own,
  // so a delimiter that the record hides further on is seen there.
  // ... among the records strict quoting reads.
  bool readableSplits() const { return records[1] != counted - malformed; }
  bool splits() const {
    return records[1] != counted - malformed ||
           std::any_of(malformedFields.begin(), malformedFields.end(),
                       [](std::size_t fields) { return fields > 1; });
  }
};

// The strict quoting rule followed below is the record parser's (parse.cpp,
// parseText): a quote opens a field only at its first byte, a doubled quote
// stands for one, a closing quote must be followed by the delimiter, a line
// break or the end, and line breaks inside quotes do not end the record. The
// two are written separately because this one works on bit masks for four
// delimiters at once; a change to the rule there must be made here too, and
// detect_test.cpp compares the two.
//
// Detection needs far less from each candidate's strict parse than the
// parser gives: the field counts of its first 200 non-blank records, and
// whether it fails before it has read them (a syntax error, or a limit; the
// candidate is then measured on the recovering parse of parse.cpp instead). All of that follows from bit masks of 64-byte blocks,
// so the four strict parses run side by side at a cost per block rather than
// per byte:
//
// - Under strict quoting every quote toggles between inside and outside a
//   quoted field (a doubled quote toggles out and straight back in), so the
//   bytes inside quotes are the running parity of the quotes, the same for
//   every candidate as long as its parse is valid.
// - A quote that opens a field must follow the candidate's delimiter, a line
//   break, the start of the text, or a closing quote (the second quote of a
//   pair); a quote that closes must be followed by the delimiter, a line
//   break, the end of the text or an opening quote (the pair again). These
//   are exactly the strict syntax rules.
// - Fields end at delimiters outside quotes and at record ends; records end
//   at a CR or an LF outside quotes, an LF right after a CR being part of
//   the same line break; a record is blank when its line break directly
//   follows another line break or the start of the text.

// One candidate's strict parse, reduced to what detection needs.
struct StrictRun {
  bool alive = true;                 // the strict parse has not failed (so far)
  bool overFields = false;           // ... because a record had too many fields
  bool running = true;               // still followed through the text
  std::optional<Candidate> settled;  // the result, whether or not the parse fails later
  // The byte before the block was a separator (the start counts as one).
  uint64_t carrySeparator = 1;
  std::size_t delimiters = 0;  // delimiters outside quotes since the record began
  std::size_t cells = 0;
  std::size_t records = 0;
  Sample sample;
};

uint64_t prefixXor(uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

// POPCNT is not part of baseline x86-64, where the builtin becomes a library
// call; the bit-parallel count is several times faster than that call.
inline int popcount(uint64_t x) {
#if (defined(__x86_64__) || defined(__i386__)) && !defined(__POPCNT__)
  x -= (x >> 1) & 0x5555555555555555ull;
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<int>((x * 0x0101010101010101ull) >> 56);
#else
  return __builtin_popcountll(x);
#endif
}

// What one block says about quotes and records, shared by the candidates.
struct BlockState {
  bool inside = false;      // the text before the block ended inside quotes
  uint64_t carryCR = 0;     // the byte before the block was a CR
  uint64_t carryBreak = 1;  // ... a line break outside quotes (or the start)
  uint64_t carryClose = 0;  // ... a closing quote
};

// Masks of one block: bit i stands for byte base + i.
struct Block {
  uint64_t valid;  // bytes that exist (the last block may be partial)
  uint64_t open;   // quotes that open a field (or the second quote of a pair)
  uint64_t close;  // quotes that close a field (or the first quote of a pair)
  uint64_t afterClose;
  uint64_t lineBreaks;  // CR and LF, inside quotes too
  uint64_t outside;
  uint64_t recordEnds;
  uint64_t blankEnds;
  std::size_t records;  // record ends in the block
};

Block analyseBlock(uint64_t quotes, uint64_t cr, uint64_t lf, uint64_t valid, BlockState& st) {
  Block b;
  b.valid = valid;
  const uint64_t inside = prefixXor(quotes) ^ (st.inside ? ~uint64_t{0} : 0);
  st.inside = (inside >> 63) != 0;  // bytes past the end repeat the last state
  b.open = quotes & inside;
  b.close = quotes & ~inside;
  b.afterClose = (b.close << 1) | st.carryClose;
  st.carryClose = b.close >> 63;
  b.outside = ~inside & valid;
  b.lineBreaks = cr | lf;
  const uint64_t afterCR = (cr << 1) | st.carryCR;
  st.carryCR = cr >> 63;
  b.recordEnds = (cr | (lf & ~afterCR)) & b.outside;
  b.records = b.recordEnds == 0 ? 0 : static_cast<std::size_t>(popcount(b.recordEnds));
  const uint64_t breaksOutside = b.lineBreaks & b.outside;
  b.blankEnds = b.recordEnds & ((breaksOutside << 1) | st.carryBreak);
  st.carryBreak = breaksOutside >> 63;
  return b;
}

// One block for one candidate whose delimiter mask is `delimiter`; false
// when the candidate's strict parse fails in it.
bool runBlock(StrictRun& r, const Block& b, uint64_t delimiter) {
  const uint64_t separators = delimiter | b.lineBreaks;
  const uint64_t afterSeparator = (separators << 1) | r.carrySeparator;
  r.carrySeparator = separators >> 63;
  if ((b.open & ~(afterSeparator | b.afterClose)) != 0)
    return false;  // a quote inside an unquoted field
  if ((b.afterClose & ~(separators | b.open) & b.valid) != 0)
    return false;  // text after a closing quote

  // Most blocks hold none of a candidate's delimiters: no count needed.
  const uint64_t fieldDelimiters = delimiter & b.outside;
  const std::size_t inBlock =
      fieldDelimiters == 0 ? 0 : static_cast<std::size_t>(popcount(fieldDelimiters));
  r.cells += inBlock + b.records;
  r.records += b.records;
  if (r.cells > kMaxCells || r.records > kMaxRecords) return false;

  if (b.recordEnds == 0) {
    r.delimiters += inBlock;
    // kMaxFields delimiters make one field too many.
    if (r.delimiters >= kMaxFields) r.overFields = true;
    return !r.overFields;
  }
  if (r.sample.full() && r.delimiters + inBlock < kMaxFields) {
    // No record in this block can reach the field limit: only the
    // delimiters after its last record end carry over.
    const int last = 63 - __builtin_clzll(b.recordEnds);
    const uint64_t after = (fieldDelimiters >> last) >> 1;
    r.delimiters = after == 0 ? 0 : static_cast<std::size_t>(popcount(after));
    return true;
  }
  uint64_t ends = b.recordEnds;
  uint64_t done = 0;  // bytes up to and including the last record end seen
  while (ends != 0) {
    const int e = detail::lowestBit(ends);
    ends &= ends - 1;
    const uint64_t upTo = e == 63 ? ~uint64_t{0} : (uint64_t{2} << e) - 1;
    r.delimiters += static_cast<std::size_t>(popcount(fieldDelimiters & upTo & ~done));
    if (r.delimiters >= kMaxFields) {
      r.overFields = true;
      return false;
    }
    if (!r.sample.full() && ((b.blankEnds >> e) & 1) == 0) r.sample.add(r.delimiters + 1);
    r.delimiters = 0;
    done = upTo;
  }
  r.delimiters = static_cast<std::size_t>(popcount(fieldDelimiters & ~done));
  return true;
}

Sample literalSample(std::string_view text, char delimiter);
Candidate measure(char delimiter, const Sample& sample);

// The four strict parses side by side, block by block. Once a single
// candidate is left, the blocks are searched for its bytes only.
void runStrict(std::string_view text, std::array<StrictRun, kCandidates>& runs) {
  const std::size_t size = text.size();
  const detail::ByteMasks<7> all({kQuote, kCR, kLF, ',', ';', '\t', '|'});
  std::array<std::optional<detail::ByteMasks<4>>, kCandidates> single;
  BlockState st;
  std::size_t running = kCandidates;

  // Only the first 200 records that are not blank are measured, and a
  // failure after them changes nothing (the recovering parse reads the
  // records before a failing one alike), so a candidate whose sample is
  // complete need not be followed any further.
  auto settle = [&](std::size_t i) {
    StrictRun& r = runs[i];
    r.settled = measure(kDelimiters[i], r.sample);
    r.running = false;
    --running;
  };

  for (std::size_t base = 0; base < size && running > 0; base += detail::kBlockBytes) {
    const std::size_t left = size - base;
    const uint64_t valid = left >= detail::kBlockBytes ? ~uint64_t{0} : (uint64_t{1} << left) - 1;
    std::array<uint64_t, 7> m{};
    if (running > 1) {
      all.masksAt(text, base, m);
    } else {
      std::size_t i = 0;
      while (!runs[i].running) ++i;
      if (!single[i]) single[i].emplace(std::array<char, 4>{kQuote, kCR, kLF, kDelimiters[i]});
      std::array<uint64_t, 4> one{};
      single[i]->masksAt(text, base, one);
      m[0] = one[0], m[1] = one[1], m[2] = one[2], m[3 + i] = one[3];
    }
    const Block b = analyseBlock(m[0], m[1], m[2], valid, st);
    for (std::size_t i = 0; i < kCandidates; ++i) {
      StrictRun& r = runs[i];
      if (!r.running) continue;
      const bool wasFull = r.sample.full();
      if (!runBlock(r, b, m[3 + i])) {
        r.alive = r.running = false;
        --running;
      } else if (!wasFull && r.sample.full()) {
        settle(i);
      }
    }
  }

  const bool endsWithBreak = size > 0 && (text[size - 1] == kCR || text[size - 1] == kLF);
  for (StrictRun& r : runs) {
    if (!r.running) continue;
    if (st.inside || size == 0) {
      r.alive = false;  // an unclosed quoted field, or no rows at all
    } else if (!endsWithBreak) {
      // The last record ends with the text.
      ++r.cells;
      ++r.records;
      if (r.cells > kMaxCells || r.records > kMaxRecords) {
        r.alive = false;
      } else if (!r.sample.full()) {
        r.sample.add(r.delimiters + 1);
      }
    }
  }
}

// The sample of the literal parse with `delimiter`: every line break ends a
// record. Only the first 200 non-blank records matter, so the pass stops
// there; of the limits, only those that can end the parse before then are
// tested (the field limit drops the record that exceeds it, the record limit
// keeps the record that exceeds it).
Sample literalSample(std::string_view text, char delimiter) {
  Sample sample;
  const std::size_t size = text.size();
  const detail::ByteSet<3> stops({delimiter, kCR, kLF});
  std::size_t next = 0;
  std::size_t recordStart = 0;
  std::size_t fields = 0;
  std::size_t cells = 0;
  std::size_t records = 0;

  for (std::size_t base = 0; base < size; base += detail::kBlockBytes) {
    uint64_t mask = stops.maskAt(text, base);
    while (mask != 0) {
      const std::size_t p = base + detail::lowestBit(mask);
      mask &= mask - 1;
      if (p < next) continue;
      ++cells;
      if (++fields > kMaxFields || cells > kMaxCells) return sample;
      const char c = text[p];
      if (c == delimiter) {
        next = p + 1;
        continue;
      }
      if (p != recordStart) sample.add(fields);
      fields = 0;
      if (++records > kMaxRecords || sample.full()) return sample;
      next = recordStart = (c == kCR && p + 1 < size && text[p + 1] == kLF) ? p + 2 : p + 1;
    }
  }
  if (recordStart < size) {
    ++cells;
    if (++fields <= kMaxFields && cells <= kMaxCells) sample.add(fields);
  }
  return sample;
}

Candidate measure(char delimiter, const Sample& sample) {
  Candidate candidate;
  candidate.Delimiter = std::string(1, delimiter);
  std::size_t best = 0;
  int64_t mode = 1;
  // Ascending, so that among equally common counts the larger one wins.
  for (std::size_t fields = 1; fields < sample.records.size(); ++fields) {
    if (sample.records[fields] != 0 && sample.records[fields] >= best) {
      best = sample.records[fields];
      mode = static_cast<int64_t>(fields);
    }
  }
  // An unreadable record agrees when its literal fields number the same as
  // the records strict quoting reads; it never sets the count itself.
  if (best > 0) {
    best += static_cast<std::size_t>(std::count(sample.malformedFields.begin(),
                                                sample.malformedFields.end(),
                                                static_cast<std::size_t>(mode)));
  }
  candidate.Columns = mode;
  candidate.Consistency = (sample.counted > 0 && mode >= 2)
                              ? static_cast<double>(best) / static_cast<double>(sample.counted)
                              : 0.0;
  return candidate;
}

}  // namespace

namespace {

// A candidate's measure with what ranking and confirmation need besides.
struct Measured {
  Candidate candidate;
  bool clean = true;        // strict quoting read every sampled record
  bool splits = false;      // some sampled record has more than one field
  bool readableSplits = false;  // ... some that strict quoting reads
  // The share of the sampled records, readable or not (by their literal
  // fields), that have the most common field count of them all (measured
  // only where some record is unreadable and some splits).
  double lineAgreement = 0;
  std::size_t lineColumns = 1;
  bool overFields = false;  // a record within the sample passed the field limit
  std::size_t counted = 0;
};

Measured measured(char delimiter, const Sample& sample) {
  Measured m;
  m.candidate = measure(delimiter, sample);
  m.clean = sample.malformed == 0;
  m.splits = sample.splits();
  m.readableSplits = sample.readableSplits();
  m.counted = sample.counted;
  // Read only for a candidate that splits and that strict quoting cannot
  // read whole, the only one it decides.
  if (m.clean || !m.splits) return m;
  std::array<uint16_t, kMaxFields + 1> all = sample.records;
  for (std::size_t fields : sample.malformedFields) ++all[fields];
  std::size_t most = 0;
  for (std::size_t fields = 1; fields < all.size(); ++fields) {
    if (all[fields] != 0 && all[fields] >= most) {
      most = all[fields];
      m.lineColumns = fields;
    }
  }
  if (sample.counted > 0) {
    m.lineAgreement = static_cast<double>(most) / static_cast<double>(sample.counted);
  }
  return m;
}

// The sample of a candidate whose strict parse fails within its first 200
// records: the recovering parse, stopped there.
Measured recoveringSample(std::string_view text, char delimiter) {
  TextArena arena;
  const char one[1] = {delimiter};
  const ParseResult parsed = Parse(text, std::string_view(one, 1), "strict", arena,
                                   OnMalformed::Recover, kSampleRecords);
  Sample sample;
  std::size_t m = 0;
  for (std::size_t i = 0; i < parsed.rows.size() && !sample.full(); ++i) {
    const bool bad = m < parsed.malformed.size() && parsed.malformed[m].record == i;
    if (bad) ++m;
    if (parsed.rows[i].Blank) continue;
    if (bad) {
      sample.addMalformed(parsed.rows[i].Cells.size());
    } else {
      sample.add(parsed.rows[i].Cells.size());
    }
  }
  Measured out = measured(delimiter, sample);
  out.overFields = parsed.error && parsed.error->message() == kTooManyFields;
  return out;
}


void rank(std::array<Measured, kCandidates>& all) {
  std::stable_sort(all.begin(), all.end(), [](const Measured& a, const Measured& b) {
    if (a.candidate.Consistency != b.candidate.Consistency) {
      return a.candidate.Consistency > b.candidate.Consistency;
    }
    return a.clean && !b.clean;
  });
}

// Ranks the candidates and settles whether the first is confirmed, or what
// the parse must show for it to be.
void decide(std::array<Measured, kCandidates>& all, Detection& detection) {
  rank(all);
  const Candidate& first = all[0].candidate;
  const Candidate& second = all[1].candidate;
  detection.confirmed = first.Columns >= kLeastColumns && first.Consistency >= kLeastConsistency &&
                        first.Consistency - second.Consistency >= kLeastLead;
  detection.pending = Pending::None;
  if (detection.confirmed) return;
  const auto over =
      std::count_if(all.begin(), all.end(), [](const Measured& m) { return m.overFields; });
  const auto splitting =
      std::count_if(all.begin(), all.end(), [](const Measured& m) { return m.splits; });
  const bool allClean =
      std::all_of(all.begin(), all.end(), [](const Measured& m) { return m.clean; });
  // Another candidate may split only records that strict quoting cannot
  // read under it: lines that are no records of its own.
  const bool sole = all[0].splits && first.Columns >= kLeastColumns && first.Consistency > 0 &&
                    std::none_of(all.begin() + 1, all.end(), [](const Measured& m) {
                      return m.readableSplits || m.candidate.Consistency > 0;
                    });
  if (over == 1) {
    std::stable_partition(all.begin(), all.end(), [](const Measured& m) { return m.overFields; });
    detection.confirmed = true;
  } else if (over == 0 && sole && first.Consistency > kSoleConsistencyAbove) {
    detection.confirmed = true;
  } else if (over == 0 && sole && all[0].clean) {
    detection.pending = Pending::CleanParse;
  } else if (over == 0 && splitting == 1) {
    // The one candidate that splits anything does so mostly in lines that
    // strict quoting cannot read under it (a quote after a space that
    // follows the delimiter: `"a", "b"`): the delimiter is not in doubt,
    // and each such record raises malformed-record.
    auto lone = std::find_if(all.begin(), all.end(), [](const Measured& m) { return m.splits; });
    if (!lone->clean && lone->lineColumns >= static_cast<std::size_t>(kLeastColumns) &&
        lone->lineAgreement > kSoleConsistencyAbove) {
      std::stable_partition(all.begin(), all.end(), [](const Measured& m) { return m.splits; });
      detection.confirmed = true;
    }
  } else if (over == 0 && splitting == 0 && allClean && all[0].counted > 0) {
    detection.pending = Pending::OneColumn;
  }
}

// Whether, in the first 200 records that are not blank as `delimiter`
// reads them (strict quoting, recovering), some cell holds a comma and
// every comma stands between two digits: decimal commas (75,20; 1.250,00)
// or thousands separators, part of the numbers rather than a delimiter.
// Records that strict quoting cannot read are left out: their cells are
// only the literal pieces of a line.
bool commasOnlyInNumbers(std::string_view text, char delimiter) {
  TextArena arena;
  const char one[1] = {delimiter};
  const ParseResult parsed = Parse(text, std::string_view(one, 1), "strict", arena,
                                   OnMalformed::Recover, kSampleRecords);
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  bool seen = false;
  std::size_t m = 0;
  for (std::size_t r = 0; r < parsed.rows.size(); ++r) {
    if (m < parsed.malformed.size() && parsed.malformed[m].record == r) {
      ++m;
      continue;
    }
    for (std::string_view cell : parsed.rows[r].Cells) {
      for (std::size_t i = cell.find(','); i != std::string_view::npos; i = cell.find(',', i + 1)) {
        if (i == 0 || i + 1 == cell.size() || !digit(cell[i - 1]) || !digit(cell[i + 1])) {
          return false;
        }
        seen = true;
      }
    }
  }
  return seen;
}

// A comma that splits records beside another candidate, where that
// candidate (the best one after the comma) reads every comma as part of a
// number, is that candidate's decimal separator: the choice is settled as
// if the comma split nothing, and it ranks after that candidate.
void settleDecimalCommas(std::string_view text, std::array<Measured, kCandidates>& all,
                         Detection& detection) {
  auto comma = std::find_if(all.begin(), all.end(),
                            [](const Measured& m) { return m.candidate.Delimiter == ","; });
  auto other = std::find_if(all.begin(), all.end(), [](const Measured& m) {
    return m.candidate.Delimiter != "," && m.splits && m.candidate.Columns >= kLeastColumns;
  });
  if (!comma->splits || other == all.end()) return;
  if (!commasOnlyInNumbers(text, other->candidate.Delimiter[0])) return;
  std::array<Measured, kCandidates> view = all;
  Measured& c = view[static_cast<std::size_t>(comma - all.begin())];
  const Candidate measuredComma = c.candidate;
  c.splits = c.readableSplits = false;
  c.candidate.Consistency = 0;
  Detection retry;
  decide(view, retry);
  if (!retry.confirmed && retry.pending == Pending::None) return;
  for (Measured& m : view) {
    if (m.candidate.Delimiter == ",") m.candidate = measuredComma;
  }
  all = view;
  detection.confirmed = retry.confirmed;
  detection.pending = retry.pending;
}

// Whether a cell (without its surrounding spaces) reads as a value of a kind
// rather than as text: empty, a number (a sign, digits with '.' between
// them, a final '%'), or a date or time (digits joined by '-', '/', '.', ':'
// or 'T', without spaces). No candidate delimiter counts as part of a value,
// so neither reading of a text of commas and semicolons gains by it (decimal
// commas are told apart before, by commasOnlyInNumbers).
bool isValue(std::string_view cell) {
  while (!cell.empty() && cell.front() == ' ') cell.remove_prefix(1);
  while (!cell.empty() && cell.back() == ' ') cell.remove_suffix(1);
  if (cell.empty()) return true;
  if (cell.front() == '-' || cell.front() == '+') cell.remove_prefix(1);
  if (!cell.empty() && cell.back() == '%') cell.remove_suffix(1);
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (cell.empty() || !digit(cell.front()) || !digit(cell.back())) return false;
  for (char c : cell) {
    if (!digit(c) && c != '.' && c != '-' && c != '/' && c != ':' && c != 'T') {
      return false;
    }
  }
  return true;
}

// The share of the cells that read as values, in the sampled records after
// the first (the header, if any) that strict quoting reads under
// `delimiter`.
double valueShare(std::string_view text, char delimiter) {
  TextArena arena;
  const char one[1] = {delimiter};
  const ParseResult parsed = Parse(text, std::string_view(one, 1), "strict", arena,
                                   OnMalformed::Recover, kSampleRecords);
  std::size_t cells = 0;
  std::size_t values = 0;
  std::size_t m = 0;
  for (std::size_t r = 0; r < parsed.rows.size(); ++r) {
    if (m < parsed.malformed.size() && parsed.malformed[m].record == r) {
      ++m;
      continue;
    }
    if (r == 0 || parsed.rows[r].Blank) continue;
    for (std::string_view cell : parsed.rows[r].Cells) {
      ++cells;
      values += isValue(cell) ? 1 : 0;
    }
  }
  return cells == 0 ? 0.0 : static_cast<double>(values) / static_cast<double>(cells);
}

// Two candidates that both read the records as a table (each consistent
// enough to win alone), the one splitting the other's fields: the one whose
// cells read as values (numbers, dates, nothing) clearly more often is the
// delimiter; the other's cells hold its delimiter and so are text. Chosen
// and confirmed when its share of values leads by at least this much.
constexpr double kLeastValueLead = 0.2;

void settleByValues(std::string_view text, std::array<Measured, kCandidates>& all,
                    Detection& detection) {
  auto table = [](const Measured& m) {
    return m.readableSplits && m.candidate.Columns >= kLeastColumns &&
           m.candidate.Consistency >= kLeastConsistency;
  };
  if (!table(all[0]) || !table(all[1]) || table(all[2])) return;
  const double first = valueShare(text, all[0].candidate.Delimiter[0]);
  const double second = valueShare(text, all[1].candidate.Delimiter[0]);
  if (first - second >= kLeastValueLead) {
    detection.confirmed = true;
  } else if (second - first >= kLeastValueLead) {
    std::swap(all[0], all[1]);
    detection.confirmed = true;
  }
}

}  // namespace

Detection DetectDelimiter(std::string_view text) {
  std::array<StrictRun, kCandidates> runs;
  runStrict(text, runs);

  // A strict parse that failed only after its sample was complete gives the
  // sample the recovering parse would: the records before the failing one
  // are read alike.
  std::array<Measured, kCandidates> all;
  for (std::size_t i = 0; i < kCandidates; ++i) {
    const StrictRun& r = runs[i];
    if (r.settled) {
      all[i] = measured(kDelimiters[i], r.sample);
      all[i].candidate = *r.settled;
    } else if (r.alive || r.sample.full()) {
      all[i] = measured(kDelimiters[i], r.sample);
    } else {
      all[i] = recoveringSample(text, kDelimiters[i]);
    }
  }

  Detection detection;
  decide(all, detection);
  if (!detection.confirmed && detection.pending == Pending::None) settleDecimalCommas(text, all, detection);
  if (!detection.confirmed && detection.pending == Pending::None) settleByValues(text, all, detection);
  for (const Measured& m : all) detection.candidates.push_back(m.candidate);
  detection.delimiter = detection.candidates[0].Delimiter;
  return detection;
}

void confirmParsed(Detection& detection, std::string_view text, const ParseResult& parsed) {
  if (detection.confirmed || detection.pending == Pending::None) return;
  if (!parsed.ok() || !parsed.malformed.empty()) return;
  if (detection.pending == Pending::OneColumn) {
    for (const Row& row : parsed.rows) {
      if (row.Cells.size() != 1) return;
    }
    for (char d : kDelimiters) {
      if (d != detection.delimiter[0] && text.find(d) != std::string_view::npos) return;
    }
  }
  detection.confirmed = true;
  detection.pending = Pending::None;
}

namespace {

// Below this size a second thread costs more than the detection it hides.
constexpr std::size_t kDetectBesideBytes = 1 << 20;

// The delimiter that the literal samples of the first 200 records rank
// first: what the detection chooses on all but unusual texts, at the cost of
// reading those records once per delimiter.
char likelyDelimiter(std::string_view text) {
  std::array<Candidate, kCandidates> ranked;
  for (std::size_t i = 0; i < kCandidates; ++i) {
    ranked[i] = measure(kDelimiters[i], literalSample(text, kDelimiters[i]));
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const Candidate& a, const Candidate& b) {
    return a.Consistency > b.Consistency;
  });
  return ranked[0].Delimiter[0];
}

}  // namespace

DetectedParse DetectAndParse(std::string_view text, std::string_view quoteMode, TextArena& arena,
                             Progress* progress) {
  DetectedParse out;
  const bool strict = quoteMode == "strict";
  auto parse = [&](std::string_view delimiter, TextArena& into) {
    return Parse(text, delimiter, quoteMode, into, OnMalformed::Recover, 0, progress);
  };
  auto settle = [&] {
    if (strict) confirmParsed(out.detection, text, out.parsed);
  };
  if (text.size() < kDetectBesideBytes) {
    out.detection = DetectDelimiter(text);
    out.parsed = parse(out.detection.delimiter, arena);
    settle();
    return out;
  }
  // The detection runs on a thread of its own and the parse here: the parse
  // allocates every record's cells, and this thread's heap is the one
  // prepared for that (memory.h).
  const char likely[1] = {likelyDelimiter(text)};
  const std::string_view guess(likely, 1);
  TextArena cells;
  runBeside(
      true, [&] { out.detection = DetectDelimiter(text); },
      [&] { out.parsed = parse(guess, cells); });
  if (out.detection.delimiter == guess) {
    arena.adopt(std::move(cells));
  } else if (!cancelledNow(progress)) {
    if (progress != nullptr) progress->begin(Step::Parse, text.size());
    out.parsed = parse(out.detection.delimiter, arena);
  }
  settle();
  return out;
}

}  // namespace tabulix
