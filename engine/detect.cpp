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

// Runs the four strict parses side by side in one pass over the text. A run
// drops out at its first failure (a syntax error or a limit); what it sampled
// is then worthless, since a failed strict parse is measured literally.
void runStrict(std::string_view text, std::array<StrictRun, kCandidates>& runs) {
  const std::size_t size = text.size();
  const detail::ByteSet<7> special({',', ';', '\t', '|', kQuote, kCR, kLF});
  unsigned alive = (1u << kCandidates) - 1;
  for (std::size_t i = 0; i < kCandidates; ++i) runs[i].delimiter = kDelimiters[i];

  auto fail = [&](std::size_t i) {
    runs[i].alive = false;
    alive &= ~(1u << i);
  };

  for (std::size_t base = 0; base < size && alive != 0; base += detail::kBlockBytes) {
    uint64_t mask = special.maskAt(text, base);
    while (mask != 0 && alive != 0) {
      const std::size_t p = base + detail::lowestBit(mask);
      mask &= mask - 1;
      const char c = text[p];

      if (c == kQuote) {
        for (std::size_t i = 0; i < kCandidates; ++i) {
          StrictRun& r = runs[i];
          if (!r.alive || p < r.next) continue;
          if (!r.quoted) {
            if (p != r.fieldStart) {
              fail(i);  // a quote inside an unquoted field
              continue;
            }
            r.quoted = true;
            r.next = p + 1;
          } else if (p + 1 < size && text[p + 1] == kQuote) {
            r.next = p + 2;  // a doubled quote
          } else {
            r.quoted = false;
            r.next = p + 1;
            if (p + 1 < size) {
              const char after = text[p + 1];
              if (after != r.delimiter && after != kCR && after != kLF) fail(i);
            }
          }
        }
      } else if (c == kCR || c == kLF) {
        const std::size_t after = (c == kCR && p + 1 < size && text[p + 1] == kLF) ? p + 2 : p + 1;
        for (std::size_t i = 0; i < kCandidates; ++i) {
          StrictRun& r = runs[i];
          if (!r.alive || r.quoted || p < r.next) continue;
          if (!r.endField() || !r.endRecord(p == r.recordStart)) {
            fail(i);
            continue;
          }
          r.next = r.fieldStart = r.recordStart = after;
        }
      } else {
        const std::size_t i = c == ',' ? 0 : c == ';' ? 1 : c == '\t' ? 2 : 3;
        StrictRun& r = runs[i];
        if (!r.alive || r.quoted || p < r.next) continue;
        if (!r.endField()) {
          fail(i);
          continue;
        }
        r.next = r.fieldStart = p + 1;
      }
    }
  }

  for (std::size_t i = 0; i < kCandidates; ++i) {
    StrictRun& r = runs[i];
    if (!r.alive) continue;
    if (r.quoted) {
      fail(i);  // an unclosed quoted field
    } else if (r.recordStart < size) {
      if (!r.endField() || !r.endRecord(false)) fail(i);
    } else if (r.records == 0) {
      fail(i);  // no rows: measured literally (which gives none either)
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
