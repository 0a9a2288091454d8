#include "scan.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "parallel.h"
#include "text.h"

namespace tabulix {

namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

// Bytes that can begin a Unicode white-space character (ASCII ones and the
// lead bytes of U+0085, U+00A0, U+1680, U+2000..U+205F, U+3000).
constexpr bool mayStartWhiteSpace(unsigned char c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0xC2 || c == 0xE1 || c == 0xE2 || c == 0xE3;
}

}  // namespace

std::string headerKey(std::string_view name) { return simpleLower(trimWhiteSpace(name)); }

Records preview(const Records& rows, TextArena& arena) {
  const std::size_t n = std::min(rows.size(), kPreviewRecords);
  Records out;
  std::vector<std::string_view> cells;
  for (std::size_t r = 0; r < n; ++r) {
    const Row row = rows[r];
    cells.clear();
    for (std::string_view cell : row.Cells) {
      if (cell.size() > kPreviewCellBytes) {
        const std::size_t k = cutPoint(cell, kPreviewCellBytes);
        cells.push_back(arena.store(cell.substr(0, k), kEllipsis));
      } else {
        cells.push_back(cell);
      }
    }
    out.add(cells, row.Line, row.Blank);
  }
  return out;
}

namespace {

// What the first byte of a cell allows; most cells start with a letter and
// need nothing more than this one lookup.
constexpr unsigned char kMayBeFormula = 1;
constexpr unsigned char kMayBeIdentifier = 2;

constexpr bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

struct FirstByteTable {
  unsigned char kind[256] = {};
  constexpr FirstByteTable() {
    for (int c = 0; c < 256; ++c) {
      const auto b = static_cast<unsigned char>(c);
      if (mayBeginFormula(b)) kind[c] |= kMayBeFormula;
      if (isDigit(b) || mayStartWhiteSpace(b)) kind[c] |= kMayBeIdentifier;
    }
  }
};
constexpr FirstByteTable kFirstByte;

// U+FEFF in UTF-8: the byte-order mark, once decoding has taken the file's own.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Records the scan's findings through addIssue while issues are still being
// stored. Once the document holds its 200 issues a finding only adds to its
// count, so the recorder then bumps the count it already found instead of
// looking the code up (and building its message) for every finding.
// Findings that name a field are also counted by field, and the cell risks
// of the preview records are kept for the page's table.
class Recorder {
 public:
  explicit Recorder(Document& doc) : doc_(doc) {}

  // Kept small enough to inline into the cell loop: past the stored limit a
  // finding costs two increments.
  template <class Message>
  void raise(Finding code, Message message, int64_t row, int64_t column) {
    const auto k = static_cast<std::size_t>(code);
    if (column > 0) countField(k, column);
    if (count_[k] != nullptr && doc_.Issues.size() >= kMaxStoredIssues) [[likely]] {
      ++*count_[k];
      return;
    }
    store(code, message(), row, column);
  }

  void raise(Finding code, int64_t row, int64_t column) {
    raise(code, [] { return std::string_view(); }, row, column);
  }

  // A cell risk: recorded, and kept as a mark when it lies in the preview.
  void raiseCell(Finding code, int64_t row, int64_t column, std::string_view message = {}) {
    if (row <= static_cast<int64_t>(kPreviewRecords)) {
      doc_.PreviewFindings.push_back(PreviewFinding{row, column, code});
    }
    raise(code, [message] { return message; }, row, column);
  }

  // Findings that are only counted (beyond the stored issues and the
  // preview): `count` of `code` in field `column`.
  void count(Finding code, int64_t column, int64_t count) {
    const auto k = static_cast<std::size_t>(code);
    std::vector<int64_t>& tally = fields_[k];
    const auto c = static_cast<std::size_t>(column);
    if (c >= tally.size()) widen(tally, c);
    tally[c] += count;
    if (count_[k] == nullptr) count_[k] = &doc_.Counts.try_emplace(std::string(findingKind(code).code), 0).first->second;
    *count_[k] += count;
  }

  // Findings of whole records past the listed ones: only counted.
  void countRecords(Finding code, int64_t count) {
    const auto k = static_cast<std::size_t>(code);
    if (count_[k] == nullptr) count_[k] = &doc_.Counts.try_emplace(std::string(findingKind(code).code), 0).first->second;
    *count_[k] += count;
  }

  // Adds the field tallies to the document's, most affected field first.
  void finish() {
    for (std::size_t k = 0; k < kFindingKinds; ++k) {
      const std::vector<int64_t>& tally = fields_[k];
      if (tally.empty()) continue;
      std::vector<FieldCount>& into = doc_.FieldCounts[std::string(kFindingCatalogue[k].code)];
      for (std::size_t c = 1; c < tally.size(); ++c) {
        if (tally[c] == 0) continue;
        const auto column = static_cast<int64_t>(c);
        auto it = std::find_if(into.begin(), into.end(),
                               [&](const FieldCount& x) { return x.Column == column; });
        if (it == into.end()) {
          into.push_back(FieldCount{column, tally[c]});
        } else {
          it->Count += tally[c];
        }
      }
      std::sort(into.begin(), into.end(), [](const FieldCount& a, const FieldCount& b) {
        return a.Count != b.Count ? a.Count > b.Count : a.Column < b.Column;
      });
    }
  }

 private:
  [[gnu::noinline]] void store(Finding code, std::string_view message, int64_t row,
                               int64_t column) {
    const auto k = static_cast<std::size_t>(code);
    doc_.addIssue(code, row, column, message);
    if (count_[k] == nullptr) count_[k] = &doc_.Counts.find(findingKind(code).code)->second;
  }

  void countField(std::size_t k, int64_t column) {
    std::vector<int64_t>& tally = fields_[k];
    const auto c = static_cast<std::size_t>(column);
    if (c >= tally.size()) [[unlikely]] {
      widen(tally, c);
    }
    ++tally[c];
  }

  [[gnu::noinline]] static void widen(std::vector<int64_t>& tally, std::size_t column) {
    tally.resize(column + 1, 0);
  }

  Document& doc_;
  int64_t* count_[kFindingKinds] = {};  // map entries stay put while the map grows
  std::vector<int64_t> fields_[kFindingKinds];  // per code: findings by field number
};


Finding findingOf(const CellRisk& risk) {
  return risk.kind == CellRisk::Date ? Finding::DateRisk : Finding::NumberRisk;
}

// The cell findings of some records, in the order the scan raises them
// (record by record, cell by cell: formula-risk, identifier-risk, then date-
// or number-risk), and for every column whether its cells are all dates or
// all numbers and how many risks it holds that depend on that. A large
// file's records are read in a few parts side by side, each touching only
// its own cells; the scan then records the findings in order.
struct CellReadings {
  static constexpr unsigned char kNotDates = 1, kNotNumbers = 2, kNeither = 3;
  struct Risk {
    int64_t row;
    int64_t column;
    Finding code;
    std::string_view message;  // empty: the catalogue's
  };
  // A part lists its first findings and those of the preview records, all
  // that can be stored or marked; the rest it only counts, by field.
  static constexpr std::size_t kListed = kMaxStoredIssues;
  struct Column {
    unsigned char mixed = 0;         // kNotDates, kNotNumbers
    int64_t dates = 0, numbers = 0;  // risks that stand only in a mixed column
  };
  std::vector<Risk> risks;
  std::vector<int64_t> unlisted[kFindingKinds];  // by code, then field number
  std::vector<Column> columns;  // by field number

  // The findings of whole records (blank, of another length, a repeated
  // header), listed and counted like the cell risks, and what the scan
  // sums over the records.
  struct RecordFinding {
    int64_t row;
    Finding code;
    int64_t fields;
  };
  std::vector<RecordFinding> recordFindings;
  int64_t unlistedRecords[kFindingKinds] = {};
  int64_t maxColumns = 0;
  int64_t multiline = 0;

  void foundRecord(int64_t row, Finding code, int64_t fields) {
    if (recordFindings.size() < kListed) {
      recordFindings.push_back(RecordFinding{row, code, fields});
    } else {
      ++unlistedRecords[static_cast<std::size_t>(code)];
    }
  }

  void found(int64_t row, std::size_t column, Finding code, std::string_view message) {
    if (risks.size() < kListed || row <= static_cast<int64_t>(kPreviewRecords)) {
      risks.push_back(Risk{row, static_cast<int64_t>(column), code, message});
      return;
    }
    std::vector<int64_t>& tally = unlisted[static_cast<std::size_t>(code)];
    if (column >= tally.size()) tally.resize(column + 1, 0);
    ++tally[column];
  }

  void note(std::size_t column, unsigned char kinds) { columns[column].mixed |= kinds; }
  void note(std::size_t column, const Reading& reading) {
    note(column, static_cast<unsigned char>((datesColumnForm(reading) ? 0 : kNotDates) |
                                            (numbersColumnForm(reading) ? 0 : kNotNumbers)));
  }

  // Reads records [begin, end); the header record and blank records say
  // nothing of their columns' kind. A record's own findings come before its
  // cells' (RecordShape).
  template <class RecordShape>
  void read(const Records& rows, std::size_t begin, std::size_t end, bool header,
            const RecordShape& shape, Progress* progress) {
    ProgressTicker ticker(progress, kProgressRecords);
    for (std::size_t r = begin; r < end; ++r) {
      if (!ticker.tick()) return;
      const Row& row = rows[r];
      const bool tells = !(header && r == 0) && !row.Blank;
      if (row.Cells.size() >= columns.size()) columns.resize(row.Cells.size() + 1);
      const auto n = static_cast<int64_t>(r + 1);
      shape(*this, rows, r, row);
      std::size_t c = 0;
      for (std::string_view cell : row.Cells) {
        ++c;
        if (cell.empty()) continue;
        const unsigned char kind = kFirstByte.kind[static_cast<unsigned char>(cell[0])];
        if ((kind & kMayBeFormula) && FormulaRisk(cell)) {
          found(n, c, Finding::FormulaRisk, {});
        }
        const bool identifier = (kind & kMayBeIdentifier) && IdentifierRisk(cell);
        if (identifier) found(n, c, Finding::IdentifierRisk, {});
        if (!worthReading(cell)) {
          if (tells) note(c, kNeither);
          continue;
        }
        const Reading reading = readCell(cell);
        if (tells) note(c, reading);
        const CellRisk risk = cellRisk(reading);
        // An identifier risk is never also a number risk.
        if (risk.kind == CellRisk::None || (risk.kind == CellRisk::Number && identifier)) continue;
        if (!risk.dependsOnColumn) {
          found(n, c, findingOf(risk), risk.message);
        } else {
          ++(risk.kind == CellRisk::Date ? columns[c].dates : columns[c].numbers);
        }
      }
    }
  }

  // Adds what a later part found.
  void add(CellReadings&& later) {
    risks.insert(risks.end(), later.risks.begin(), later.risks.end());
    for (std::size_t k = 0; k < kFindingKinds; ++k) {
      std::vector<int64_t>& tally = unlisted[k];
      const std::vector<int64_t>& more = later.unlisted[k];
      if (more.size() > tally.size()) tally.resize(more.size(), 0);
      for (std::size_t c = 0; c < more.size(); ++c) tally[c] += more[c];
    }
    recordFindings.insert(recordFindings.end(), later.recordFindings.begin(),
                          later.recordFindings.end());
    for (std::size_t k = 0; k < kFindingKinds; ++k) unlistedRecords[k] += later.unlistedRecords[k];
    maxColumns = std::max(maxColumns, later.maxColumns);
    multiline += later.multiline;
    if (later.columns.size() > columns.size()) columns.resize(later.columns.size());
    for (std::size_t c = 0; c < later.columns.size(); ++c) {
      columns[c].mixed |= later.columns[c].mixed;
      columns[c].dates += later.columns[c].dates;
      columns[c].numbers += later.columns[c].numbers;
    }
  }

  // The risks that stand only in a mixed column (a full date where the
  // column is not all dates, an E-notation code where it is not all
  // numbers): only a mixed column that holds one is read again, to raise
  // them in record order. A column of dates is read once and holds nothing.
  void raiseWhereMixed(const Records& rows, Recorder& record) const {
    std::vector<std::size_t> mixed;
    for (std::size_t c = 1; c < columns.size(); ++c) {
      const Column& col = columns[c];
      if ((col.dates > 0 && (col.mixed & kNotDates)) ||
          (col.numbers > 0 && (col.mixed & kNotNumbers))) {
        mixed.push_back(c);
      }
    }
    if (mixed.empty()) return;
    int64_t n = 0;
    for (const Row& row : rows) {
      ++n;
      for (std::size_t c : mixed) {
        if (c > row.Cells.size()) continue;
        const std::string_view cell = row.Cells[c - 1];
        if (!worthReading(cell)) continue;
        const CellRisk risk = cellRisk(readCell(cell));
        if (risk.kind == CellRisk::None || !risk.dependsOnColumn) continue;
        if (risk.kind == CellRisk::Number && IdentifierRisk(cell)) continue;
        if (columns[c].mixed & (risk.kind == CellRisk::Date ? kNotDates : kNotNumbers)) {
          record.raiseCell(findingOf(risk), n, static_cast<int64_t>(c), risk.message);
        }
      }
    }
  }
};

// A part of at least this many records is worth a thread of its own.
constexpr std::size_t kRecordsPerPart = 4096;

template <class RecordShape>
CellReadings readCells(const Records& rows, bool header, const RecordShape& shape,
                       Progress* progress) {
  const std::size_t parts = partsFor(rows.size(), kRecordsPerPart);
  std::vector<CellReadings> found(parts);
  runParts(parts, [&](std::size_t p) {
    found[p].read(rows, rows.size() * p / parts, rows.size() * (p + 1) / parts, header, shape,
                  progress);
  });
  for (std::size_t p = 1; p < parts; ++p) found[0].add(std::move(found[p]));
  return std::move(found[0]);
}

// Whether `cell` has the header key `key`. Most cells are ASCII, whose key
// is the cell without its surrounding ASCII white space, lower-cased byte by
// byte; only other cells need the full key.
bool hasHeaderKey(std::string_view cell, const std::string& key) {
  auto space = [](unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); };
  std::size_t begin = 0;
  std::size_t end = cell.size();
  bool ascii = true;
  for (char ch : cell) {
    if (static_cast<unsigned char>(ch) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (!ascii) return headerKey(cell) == key;
  while (begin < end && space(static_cast<unsigned char>(cell[begin]))) ++begin;
  while (end > begin && space(static_cast<unsigned char>(cell[end - 1]))) --end;
  if (end - begin != key.size()) return false;
  for (std::size_t i = begin; i < end; ++i) {
    char c = cell[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != key[i - begin]) return false;
  }
  return true;
}

// How many records at the top of the file stand above the table rather than
// in it: records of at most one cell that is not empty (a title, padded with
// delimiters or not; a blank line), and comments (a first cell beginning
// with '#', of another width than the table's). The table's width is the most common field count of the first
// 200 records that are not blank (ties to the larger), and must be at least
// 2; the first record that is none of these must have exactly that width,
// and the lines above it must be fewer than the records from it on.
std::size_t preambleRecords(const Records& rows) {
  constexpr std::size_t kSample = 200;
  std::unordered_map<std::size_t, std::size_t> tally;
  std::size_t counted = 0;
  for (const Row& row : rows) {
    if (row.Blank) continue;
    ++tally[row.Cells.size()];
    if (++counted == kSample) break;
  }
  std::size_t width = 0;
  std::size_t most = 0;
  for (const auto& [fields, records] : tally) {
    if (records > most || (records == most && fields > width)) {
      most = records;
      width = fields;
    }
  }
  if (width < 2) return 0;
  std::size_t k = 0;
  for (; k < rows.size(); ++k) {
    const Row& row = rows[k];
    const std::size_t fields = row.Cells.size();
    const bool comment = !row.Cells.empty() && !row.Cells[0].empty() && row.Cells[0][0] == '#';
    std::size_t named = 0;
    for (std::string_view cell : row.Cells) named += cell.empty() ? 0 : 1;
    if (!(named <= 1 || (comment && fields != width))) break;
  }
  if (k == 0 || k == rows.size() || rows[k].Cells.size() != width) return 0;
  return k < rows.size() - k ? k : 0;
}

}  // namespace

void Document::scan(const Records& rows, Progress* progress) {
  if (rows.empty()) return;
  Columns = static_cast<int64_t>(rows.front().Cells.size());

  if (!Header) {
    // The most common field count among non-blank records; ties go to the larger count.
    std::unordered_map<std::size_t, int64_t> tally;
    for (const Row& row : rows) {
      if (!row.Blank) ++tally[row.Cells.size()];
    }
    int64_t best = 0;
    std::size_t bestCount = 0;
    for (const auto& [fields, records] : tally) {
      if (records > best || (records == best && fields > bestCount)) {
        best = records;
        bestCount = fields;
      }
    }
    if (best > 0) Columns = static_cast<int64_t>(bestCount);
  }

  // A record equal to the header row by the header key repeats it.
  std::vector<std::string> headerKeys;
  if (Header) {
    bool named = false;
    for (std::string_view cell : rows.front().Cells) {
      headerKeys.push_back(headerKey(cell));
      named = named || !headerKeys.back().empty();
    }
    if (!named) headerKeys.clear();
  }
  auto repeatsHeader = [&](const Row& row) {
    if (headerKeys.empty() || row.Cells.size() != headerKeys.size()) return false;
    for (std::size_t c = 0; c < headerKeys.size(); ++c) {
      if (!hasHeaderKey(row.Cells[c], headerKeys[c])) return false;
    }
    return true;
  };

  // Each record's own findings, read beside its cells. A record holds a line
  // break inside a cell exactly when the next record starts more than one
  // line further on (the parser counts every CR, LF and CR LF, quoted or
  // not); the last record is looked at directly.
  const int64_t columns = Columns;
  auto shape = [&](CellReadings& into, const Records& all, std::size_t r, const Row& row) {
    const auto n = static_cast<int64_t>(r + 1);
    const auto fields = static_cast<int64_t>(row.Cells.size());
    if (fields > into.maxColumns) into.maxColumns = fields;
    bool allEmpty = true;
    for (std::string_view cell : row.Cells) {
      if (!cell.empty()) {
        allEmpty = false;
        break;
      }
    }
    // A blank record is one finding: its field count says nothing about the
    // table's shape, and padding leaves it alone unless asked.
    if (allEmpty) {
      into.foundRecord(n, Finding::BlankRow, fields);
    } else if (fields != columns) {
      into.foundRecord(n, fields < columns ? Finding::UnevenRow : Finding::LongRow, fields);
    }
    if (n > 1 && repeatsHeader(row)) into.foundRecord(n, Finding::RepeatedHeader, fields);
    bool multiline = false;
    if (r + 1 < all.size()) {
      multiline = all.lineOf(r + 1) > row.Line + 1;
    } else {
      for (std::string_view cell : row.Cells) {
        if (cell.find_first_of("\r\n") != std::string_view::npos) multiline = true;
      }
    }
    if (multiline) ++into.multiline;
  };
  const CellReadings found = readCells(rows, Header, shape, progress);
  // A cancelled scan's findings are thrown away by whoever cancelled it.
  if (cancelledNow(progress)) return;
  MaxColumns = found.maxColumns;
  MultilineRecords = found.multiline;

  Recorder record(*this);
  // A byte-order mark after the one decoding took away (a file that got two)
  // stands at the start of the first field, where it hides in the name.
  const Row first = rows.front();
  if (first.Cells.size() > 0 && first.Cells[0].starts_with(kByteOrderMark)) {
    record.raiseCell(Finding::ExtraBom, 1, 1);
  }

  const std::size_t preamble = preambleRecords(rows);
  for (std::size_t i = 0; i < preamble; ++i) {
    record.raise(Finding::PreambleLine, static_cast<int64_t>(i) + 1, 0);
  }

  // The listed findings in record order, each record's own before its cells'.
  auto risk = found.risks.begin();
  auto own = found.recordFindings.begin();
  while (risk != found.risks.end() || own != found.recordFindings.end()) {
    const int64_t n = own != found.recordFindings.end() &&
                              (risk == found.risks.end() || own->row <= risk->row)
                          ? own->row
                          : risk->row;
    for (; own != found.recordFindings.end() && own->row == n; ++own) {
      const Finding code = own->code;
      const int64_t fields = own->fields;
      record.raise(
          code,
          [&] {
            return code == Finding::UnevenRow || code == Finding::LongRow
                       ? fieldCountMessage(code, columns, fields)
                       : std::string();
          },
          n, 0);
    }
    for (; risk != found.risks.end() && risk->row == n; ++risk) {
      record.raiseCell(risk->code, n, risk->column, risk->message);
    }
  }
  for (std::size_t k = 0; k < kFindingKinds; ++k) {
    if (found.unlistedRecords[k] > 0) {
      record.countRecords(static_cast<Finding>(k), found.unlistedRecords[k]);
    }
    const std::vector<int64_t>& tally = found.unlisted[k];
    for (std::size_t c = 1; c < tally.size(); ++c) {
      if (tally[c] > 0) record.count(static_cast<Finding>(k), static_cast<int64_t>(c), tally[c]);
    }
  }
  found.raiseWhereMixed(rows, record);

  // The first holder of a repeated name raises no finding, yet the page
  // names it beside the repeats ("email" in C4 and C6): it is placed among
  // the repeated name's fields with a count of 0.
  std::vector<int64_t> firstHolders;
  if (Header) {
    std::unordered_map<std::string, int64_t> seen;  // key -> field of its first holder
    int64_t c = 0;
    for (std::string_view cell : rows.front().Cells) {
      ++c;
      std::string key = headerKey(cell);
      if (key.empty()) {
        record.raise(Finding::EmptyHeader, 1, c);
        continue;
      }
      auto [it, first] = seen.try_emplace(std::move(key), c);
      if (first) continue;
      record.raise(Finding::DuplicateHeader, 1, c);
      if (it->second > 0) {
        firstHolders.push_back(it->second);
        it->second = 0;  // placed once
      }
    }
  }
  record.finish();
  if (!firstHolders.empty()) {
    std::vector<FieldCount>& into = FieldCounts[std::string(findingKind(Finding::DuplicateHeader).code)];
    for (int64_t column : firstHolders) {
      const bool placed = std::any_of(into.begin(), into.end(),
                                      [&](const FieldCount& x) { return x.Column == column; });
      if (!placed) into.push_back(FieldCount{column, 0});
    }
    std::sort(into.begin(), into.end(), [](const FieldCount& a, const FieldCount& b) {
      return a.Count != b.Count ? a.Count > b.Count : a.Column < b.Column;
    });
  }
}

}  // namespace tabulix
