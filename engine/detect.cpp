#include "detect.h"

#include <algorithm>
#include <array>

#include "parse.h"
#include "special_bytes.h"

namespace tabulix {

namespace {

constexpr std::size_t kCandidates = 4;
constexpr std::array<char, kCandidates> kDelimiters = {',', ';', '\t', '|'};
constexpr std::size_t kSampleRecords = 200;
constexpr double kLeastConsistency = 0.8;
constexpr double kLeastLead = 0.15;
constexpr int64_t kLeastColumns = 2;

constexpr char kQuote = '"';
constexpr char kCR = '\r';
constexpr char kLF = '\n';

// The field counts of the first 200 non-blank records of one parse.
struct Sample {
  std::array<uint16_t, kMaxFields + 1> records{};  // records by number of fields
  std::size_t counted = 0;

  bool full() const { return counted == kSampleRecords; }
  void add(std::size_t fields) {
    ++records[fields];
    ++counted;
  }
};

// One candidate's strict parse, reduced to what detection needs: where its
// fields and records end, its sample, and whether it fails anywhere. It sees
// only its own delimiter, the quote, CR and LF; every other byte is ordinary
// and can change nothing but what the look-ahead after a closing quote sees.
struct StrictRun {
  char delimiter = ',';
  bool alive = true;
  bool quoted = false;
  std::size_t next = 0;  // first byte not yet consumed
  std::size_t fieldStart = 0;
  std::size_t recordStart = 0;
  std::size_t fields = 0;  // fields ended in the current record
  std::size_t cells = 0;
  std::size_t records = 0;
  Sample sample;

  bool endField() {
    ++cells;
    return ++fields <= kMaxFields && cells <= kMaxCells;
  }
  bool endRecord(bool blank) {
    if (!blank && !sample.full()) sample.add(fields);
    fields = 0;
    return ++records <= kMaxRecords;
  }
};

// One byte of interest (its delimiter, the quote, CR or LF) for one run;
// false when the run fails on it.
inline bool step(StrictRun& r, std::string_view text, std::size_t p, char c) {
  if (p < r.next) return true;  // the LF of a CR LF, or the second quote of a pair
  const std::size_t size = text.size();
  if (c == kQuote) {
    if (!r.quoted) {
      if (p != r.fieldStart) return false;  // a quote inside an unquoted field
      r.quoted = true;
      r.next = p + 1;
    } else if (p + 1 < size && text[p + 1] == kQuote) {
      r.next = p + 2;  // a doubled quote
    } else {
      r.quoted = false;
      r.next = p + 1;
      // After a closing quote only the delimiter or a line break may follow.
      if (p + 1 < size) {
        const char after = text[p + 1];
        if (after != r.delimiter && after != kCR && after != kLF) return false;
      }
    }
    return true;
  }
  if (r.quoted) return true;
  if (c == r.delimiter) {
    r.next = r.fieldStart = p + 1;
    return r.endField();
  }
  // CR or LF
  if (!r.endField() || !r.endRecord(p == r.recordStart)) return false;
  r.next = r.fieldStart = r.recordStart = (c == kCR && p + 1 < size && text[p + 1] == kLF) ? p + 2 : p + 1;
  return true;
}

// Calls `visit(p)` for each position p >= from whose byte is in `set`, in
// order, until it returns false; returns where to resume (the text's size
// when every byte was visited).
template <std::size_t N, class Visit>
std::size_t forEachByte(std::string_view text, std::size_t from, const detail::ByteSet<N>& set, Visit visit) {
  const std::size_t size = text.size();
  for (std::size_t base = from - from % detail::kBlockBytes; base < size; base += detail::kBlockBytes) {
    uint64_t mask = set.maskAt(text, base);
    if (base < from) mask &= ~uint64_t{0} << (from - base);
    while (mask != 0) {
      const std::size_t p = base + detail::lowestBit(mask);
      mask &= mask - 1;
      if (!visit(p)) return p + 1;
    }
  }
  return size;
}

// Runs the four strict parses side by side in one pass over the text. A run
// drops out at its first failure (a syntax error or a limit); what it sampled
// is then worthless, since a failed strict parse is measured literally. Each
// time a run drops out the pass goes on looking only at the bytes that the
// remaining runs care about; the last one left runs on its own.
void runStrict(std::string_view text, std::array<StrictRun, kCandidates>& runs) {
  const std::size_t size = text.size();
  for (std::size_t i = 0; i < kCandidates; ++i) runs[i].delimiter = kDelimiters[i];

  std::size_t from = 0;
  while (from < size) {
    std::array<char, 7> bytes = {kQuote, kCR, kLF, kLF, kLF, kLF, kLF};
    std::size_t alive = 0;
    std::size_t last = 0;
    for (std::size_t i = 0; i < kCandidates; ++i) {
      if (!runs[i].alive) continue;
      bytes[3 + alive++] = kDelimiters[i];
      last = i;
    }
    if (alive == 0) return;

    if (alive == 1) {
      StrictRun& r = runs[last];
      const detail::ByteSet<4> set({r.delimiter, kQuote, kCR, kLF});
      from = forEachByte(text, from, set, [&](std::size_t p) { return r.alive = step(r, text, p, text[p]); });
      continue;
    }

    const detail::ByteSet<7> set(bytes);
    from = forEachByte(text, from, set, [&](std::size_t p) {
      const char c = text[p];
      bool dropped = false;
      if (c == kQuote || c == kCR || c == kLF) {
        for (StrictRun& r : runs) {
          if (r.alive && !step(r, text, p, c)) r.alive = false, dropped = true;
        }
      } else {
        StrictRun& r = runs[c == ',' ? 0 : c == ';' ? 1 : c == '\t' ? 2 : 3];
        if (r.alive && !step(r, text, p, c)) r.alive = false, dropped = true;
      }
      return !dropped;
    });
  }

  for (std::size_t i = 0; i < kCandidates; ++i) {
    StrictRun& r = runs[i];
    if (!r.alive) continue;
    if (r.quoted) {
      r.alive = false;  // an unclosed quoted field
    } else if (r.recordStart < size) {
      r.alive = r.endField() && r.endRecord(false);
    } else if (r.records == 0) {
      r.alive = false;  // no rows: measured literally (which gives none either)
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
  const detail::ByteSet<3> special({delimiter, kCR, kLF});
  std::size_t next = 0;
  std::size_t recordStart = 0;
  std::size_t fields = 0;
  std::size_t cells = 0;
  std::size_t records = 0;

  for (std::size_t base = 0; base < size; base += detail::kBlockBytes) {
    uint64_t mask = special.maskAt(text, base);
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
  candidate.Columns = mode;
  candidate.Consistency =
      (sample.counted > 0 && mode >= 2) ? static_cast<double>(best) / static_cast<double>(sample.counted) : 0.0;
  return candidate;
}

}  // namespace

Detection DetectDelimiter(std::string_view text) {
  std::array<StrictRun, kCandidates> runs;
  runStrict(text, runs);

  Detection detection;
  for (std::size_t i = 0; i < kCandidates; ++i) {
    if (runs[i].alive) {
      detection.candidates.push_back(measure(kDelimiters[i], runs[i].sample));
    } else {
      detection.candidates.push_back(measure(kDelimiters[i], literalSample(text, kDelimiters[i])));
    }
  }

  std::stable_sort(detection.candidates.begin(), detection.candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.Consistency > b.Consistency; });
  const Candidate& first = detection.candidates[0];
  const Candidate& second = detection.candidates[1];
  detection.delimiter = first.Delimiter;
  detection.confirmed = first.Columns >= kLeastColumns && first.Consistency >= kLeastConsistency &&
                        first.Consistency - second.Consistency >= kLeastLead;
  return detection;
}

}  // namespace tabulix
