#include "scan.h"

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "text.h"

namespace tabulix {

namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

// Bytes that can begin a Unicode white-space character (ASCII ones and the
// lead bytes of U+0085, U+00A0, U+1680, U+2000..U+205F, U+3000).
constexpr bool mayStartWhiteSpace(unsigned char c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0xC2 || c == 0xE1 || c == 0xE2 || c == 0xE3;
}

inline bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool FormulaRisk(std::string_view cell) {
  if (cell.empty()) return false;
  const unsigned char first = static_cast<unsigned char>(cell[0]);
  if (first == '\t' || first == '\n' || first == '\r') return true;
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

std::vector<Row> preview(const std::vector<Row>& rows, TextArena& arena) {
  const std::size_t n = std::min(rows.size(), kPreviewRecords);
  std::vector<Row> out;
  out.reserve(n);
  for (std::size_t r = 0; r < n; ++r) {
    const Row& row = rows[r];
    Row copy;
    copy.Line = row.Line;
    copy.Blank = row.Blank;
    copy.Cells.reserve(row.Cells.size());
    for (std::string_view cell : row.Cells) {
      if (cell.size() > kPreviewCellBytes) {
        const std::size_t k = cutPoint(cell, kPreviewCellBytes);
        copy.Cells.push_back(arena.store(cell.substr(0, k), kEllipsis));
      } else {
        copy.Cells.push_back(cell);
      }
    }
    out.push_back(std::move(copy));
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
    for (unsigned char c : {'=', '+', '-', '@', '\t', '\n', '\r', ' '}) kind[c] |= kMayBeFormula;
    kind[0xEF] |= kMayBeFormula;  // fullwidth = + - @
    for (int c = '0'; c <= '9'; ++c) kind[c] |= kMayBeIdentifier;
    for (int c = 0; c < 256; ++c) {
      if (mayStartWhiteSpace(static_cast<unsigned char>(c))) kind[c] |= kMayBeIdentifier;
    }
  }
};
constexpr FirstByteTable kFirstByte;

enum ScanCode { kBlank, kUneven, kFormula, kIdentifier, kEmptyHeader, kDuplicateHeader, kCodes };

constexpr std::string_view kCodeNames[kCodes] = {"blank-row",     "uneven-row",
                                                 "formula-risk",  "identifier-risk",
                                                 "empty-header",  "duplicate-header"};

// Records the scan's findings through addIssue while issues are still being
// stored. Once the document holds its 200 issues a finding only adds to its
// count, so the recorder then bumps the count it already found instead of
// looking the code up (and building its message) for every finding.
class Recorder {
 public:
  explicit Recorder(Document& doc) : doc_(doc) {}

  template <class Message>
  void raise(ScanCode code, std::string_view severity, Message message, int64_t row,
             int64_t column) {
    if (count_[code] != nullptr && doc_.Issues.size() >= kMaxStoredIssues) {
      ++*count_[code];
      return;
    }
    doc_.addIssue(kCodeNames[code], severity, message(), row, column);
    if (count_[code] == nullptr) count_[code] = &doc_.Counts.find(kCodeNames[code])->second;
  }

 private:
  Document& doc_;
  int64_t* count_[kCodes] = {};  // map entries stay put while the map grows
};

std::string_view fixed(std::string_view text) { return text; }

}  // namespace

void Document::scan(const std::vector<Row>& rows) {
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
    if (allEmpty) {
      record.raise(
          kBlank, "info",
          [] { return fixed("Blank record is preserved; it is never deleted automatically."); }, n,
          0);
    }
    if (fields != Columns) {
      record.raise(
          kUneven, "warning",
          [&] {
            return "Expected " + std::to_string(Columns) + " fields, found " +
                   std::to_string(fields) + ". No extra fields will be removed.";
          },
          n, 0);
    }
    int64_t c = 0;
    for (std::string_view cell : row.Cells) {
      ++c;
      if (cell.empty()) continue;
      const unsigned char kind = kFirstByte.kind[static_cast<unsigned char>(cell[0])];
      if (kind == 0) continue;
      if ((kind & kMayBeFormula) && FormulaRisk(cell)) {
        record.raise(
            kFormula, "warning",
            [] {
              return fixed(
                  "Spreadsheet software may interpret this cell as a formula. Protection is "
                  "optional and changes cell text.");
            },
            n, c);
      }
      if ((kind & kMayBeIdentifier) && IdentifierRisk(cell)) {
        record.raise(
            kIdentifier, "warning",
            [] {
              return fixed(
                  "Excel may reinterpret this identifier. Import its column as Text; CSV quoting "
                  "or a BOM does not prevent type conversion.");
            },
            n, c);
      }
    }
  }

  if (Header) {
    std::unordered_set<std::string> seen;
    int64_t c = 0;
    for (std::string_view cell : rows.front().Cells) {
      ++c;
      std::string key = headerKey(cell);
      if (key.empty()) {
        record.raise(
            kEmptyHeader, "warning",
            [] { return fixed("Header is empty. Giving it a name is an explicit content change."); },
            1, c);
      } else if (seen.count(key) != 0) {
        record.raise(
            kDuplicateHeader, "warning",
            [] {
              return fixed(
                  "Header repeats another name (ignoring case and surrounding spaces). Renaming "
                  "is optional.");
            },
            1, c);
      }
      seen.insert(std::move(key));
    }
  }
}

}  // namespace tabulix
