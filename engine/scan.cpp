#include "scan.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "text.h"

namespace tabulix {

namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

// Bytes that can begin a Unicode white-space character (ASCII ones and the
// lead bytes of U+0085, U+00A0, U+1680, U+2000..U+205F, U+3000).
constexpr bool mayStartWhiteSpace(unsigned char c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0xC2 || c == 0xE1 || c == 0xE2 || c == 0xE3;
}

constexpr bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// A hyphen-minus followed by a plain decimal number and nothing else: 0 or a
// digit 1-9 followed by any digits, then optionally one '.' or ',' and one or
// more digits (-86.362829, -3, -0.25, -3,5). A spreadsheet reads such a cell
// back as that same negative number and never evaluates it, so prefixing it
// would only turn a number into text.
bool plainNegativeNumber(std::string_view cell) {
  const std::size_t n = cell.size();
  std::size_t i = 1;
  if (i == n || !isDigit(static_cast<unsigned char>(cell[i]))) return false;
  if (cell[i++] != '0') {
    while (i < n && isDigit(static_cast<unsigned char>(cell[i]))) ++i;
  }
  if (i == n) return true;
  if (cell[i] != '.' && cell[i] != ',') return false;
  const std::size_t fraction = ++i;
  while (i < n && isDigit(static_cast<unsigned char>(cell[i]))) ++i;
  return i == n && i > fraction;
}

}  // namespace

bool FormulaRisk(std::string_view cell) {
  if (cell.empty()) return false;
  const unsigned char first = static_cast<unsigned char>(cell[0]);
  if (!mayBeginFormula(first)) return false;
  if (first == '\t' || first == '\n' || first == '\r') return true;
  if (first == '-') return !plainNegativeNumber(cell);
  std::size_t i = 0;
  if (first == ' ') {
    while (i < cell.size() &&
           (cell[i] == ' ' || cell[i] == '\t' || cell[i] == '\r' || cell[i] == '\n')) {
      ++i;
    }
    if (i == cell.size()) return false;
  }
  const unsigned char c = static_cast<unsigned char>(cell[i]);
  if (c == '=' || c == '+' || c == '-' || c == '@') return true;
  // Fullwidth forms: U+FF1D, U+FF0B, U+FF0D, U+FF20 (EF BC 9D / 8B / 8D / A0).
  if (c == 0xEF && i + 2 < cell.size() && static_cast<unsigned char>(cell[i + 1]) == 0xBC) {
    const unsigned char t = static_cast<unsigned char>(cell[i + 2]);
    return t == 0x9D || t == 0x8B || t == 0x8D || t == 0xA0;
  }
  return false;
}

bool IdentifierRisk(std::string_view cell) {
  if (cell.empty()) return false;
  const unsigned char first = static_cast<unsigned char>(cell[0]);
  if (!isDigit(first) && !mayStartWhiteSpace(first)) return false;
  std::string_view core = isDigit(first) && isDigit(static_cast<unsigned char>(cell.back()))
                              ? cell
                              : trimWhiteSpace(cell);
  if (core.empty()) return false;
  for (char ch : core) {
    if (!isDigit(static_cast<unsigned char>(ch))) return false;
  }
  if (core.size() > 15) return true;
  if (core.size() >= 2) return core[0] == '0';
  return false;
}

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
  void raiseCell(Finding code, int64_t row, int64_t column) {
    if (row <= static_cast<int64_t>(kPreviewRecords)) {
      doc_.PreviewFindings.push_back(PreviewFinding{row, column, code});
    }
    raise(code, row, column);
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

}  // namespace

void Document::scan(const Records& rows) {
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

  Recorder record(*this);
  // A byte-order mark after the one decoding took away (a file that got two)
  // stands at the start of the first field, where it hides in the name.
  const Row first = rows.front();
  if (first.Cells.size() > 0 && first.Cells[0].starts_with(kByteOrderMark)) {
    record.raise(Finding::ExtraBom, 1, 1);
  }
  int64_t n = 0;
  for (const Row& row : rows) {
    ++n;
    const int64_t fields = static_cast<int64_t>(row.Cells.size());
    if (fields > MaxColumns) MaxColumns = fields;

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
      record.raise(Finding::BlankRow, n, 0);
    } else if (fields != Columns) {
      const Finding length = fields < Columns ? Finding::UnevenRow : Finding::LongRow;
      record.raise(
          length, [&] { return fieldCountMessage(length, Columns, fields); }, n, 0);
    }
    int64_t c = 0;
    for (std::string_view cell : row.Cells) {
      ++c;
      if (cell.empty()) continue;
      const unsigned char kind = kFirstByte.kind[static_cast<unsigned char>(cell[0])];
      if (kind == 0) continue;
      if ((kind & kMayBeFormula) && FormulaRisk(cell)) record.raiseCell(Finding::FormulaRisk, n, c);
      if ((kind & kMayBeIdentifier) && IdentifierRisk(cell)) {
        record.raiseCell(Finding::IdentifierRisk, n, c);
      }
    }
  }

  // A record holds a line break inside a cell exactly when the next record
  // starts more than one line further on (the parser counts every CR, LF
  // and CR LF, quoted or not); the last record is looked at directly.
  for (std::size_t r = 0; r < rows.size(); ++r) {
    bool multiline = false;
    if (r + 1 < rows.size()) {
      multiline = rows[r + 1].Line > rows[r].Line + 1;
    } else {
      for (std::string_view cell : rows[r].Cells) {
        if (cell.find_first_of("\r\n") != std::string_view::npos) multiline = true;
      }
    }
    if (multiline) ++MultilineRecords;
  }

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
