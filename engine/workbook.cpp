#include "workbook.h"

#include <array>
#include <algorithm>
#include <cstring>
#include <utility>

#include "parallel.h"
#include "zip.h"

namespace tabulix {

std::string_view columnTypeName(ColumnType type) {
  return type == ColumnType::Number ? "number" : "text";
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Digits in all, leading zero included: 11 is what the General format shows
// unrounded in a column wide enough.
constexpr std::size_t kMaxDigits = 11;
constexpr std::string_view kSmallZeros = "0000";

}  // namespace

bool plainDecimal(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  const bool negative = n > 0 && s[0] == '-';
  if (negative) i = 1;
  if (i == n || !isDigit(s[i])) return false;
  std::size_t digits = 0;
  if (s[i] == '0') {
    ++i;
    ++digits;
    if (i < n && isDigit(s[i])) return false;  // a leading zero
  } else {
    while (i < n && isDigit(s[i])) ++i, ++digits;
  }
  if (i == n) return digits <= kMaxDigits && !(negative && s[n - 1] == '0' && n == 2);
  if (s[i] != '.') return false;
  ++i;
  // Below 0.0001 the General format turns to scientific form.
  const bool belowOne = s[i - 2] == '0';
  if (belowOne && s.substr(i, kSmallZeros.size()) == kSmallZeros) return false;
  std::size_t fraction = 0;
  while (i < n && isDigit(s[i])) ++i, ++digits, ++fraction;
  return i == n && fraction > 0 && s[n - 1] != '0' && digits <= kMaxDigits;
}

std::vector<ColumnType> workbookColumns(const Records& rows, bool header) {
  std::size_t width = 0;
  for (const Row& row : rows) width = std::max(width, row.Cells.size());
  // Unknown until a value is seen; text as soon as one is not a plain decimal.
  enum class Seen : unsigned char { Nothing, Numbers, Text };
  std::vector<Seen> seen(width, Seen::Nothing);
  std::size_t undecided = width;
  for (std::size_t r = header ? 1 : 0; r < rows.size() && undecided > 0; ++r) {
    const CellList& cells = rows[r].Cells;
    for (std::size_t c = 0; c < cells.size(); ++c) {
      if (cells[c].empty() || seen[c] == Seen::Text) continue;
      if (plainDecimal(cells[c])) {
        seen[c] = Seen::Numbers;
      } else {
        seen[c] = Seen::Text;
        --undecided;
      }
    }
  }
  std::vector<ColumnType> types(width, ColumnType::Text);
  for (std::size_t c = 0; c < width; ++c) {
    if (seen[c] == Seen::Numbers) types[c] = ColumnType::Number;
  }
  return types;
}

int64_t workbookChars(std::string_view cell) {
  int64_t chars = 0;
  for (char ch : cell) {
    const auto b = static_cast<unsigned char>(ch);
    if ((b & 0xC0) != 0x80) ++chars;  // a character begins
    if (b >= 0xF0) ++chars;           // beyond U+FFFF: two UTF-16 units
  }
  return chars;
}

std::optional<LongCell> firstLongCell(const Records& rows) {
  std::optional<LongCell> first;
  int64_t count = 0;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const CellList& cells = rows[r].Cells;
    for (std::size_t c = 0; c < cells.size(); ++c) {
      // No character takes less than a byte.
      if (static_cast<int64_t>(cells[c].size()) <= kMaxWorkbookCellChars) continue;
      const int64_t chars = workbookChars(cells[c]);
      if (chars <= kMaxWorkbookCellChars) continue;
      ++count;
      if (!first) {
        first = LongCell{static_cast<int64_t>(r) + 1, static_cast<int64_t>(c) + 1, chars, 0};
      }
    }
  }
  if (first) first->count = count;
  return first;
}

namespace {

constexpr std::string_view kXmlHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

constexpr std::string_view kContentTypes =
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" "
    "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Override PartName=\"/xl/workbook.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
    "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
    "<Override PartName=\"/xl/styles.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
    "</Types>";

constexpr std::string_view kPackageRelations =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"xl/workbook.xml\"/>"
    "</Relationships>";

constexpr std::string_view kWorkbook =
    "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
    "<sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/></sheets>"
    "</workbook>";

constexpr std::string_view kWorkbookRelations =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
    "Target=\"worksheets/sheet1.xml\"/>"
    "<Relationship Id=\"rId2\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
    "Target=\"styles.xml\"/>"
    "</Relationships>";

// Three cell formats: 0 General (numbers), 1 the built-in Text format
// (numFmtId 49), 2 Text in bold for the header row.
constexpr std::string_view kStyles =
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
    "<fonts count=\"2\">"
    "<font><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font>"
    "<font><b/><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font>"
    "</fonts>"
    "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
    "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
    "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
    "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
    "</cellStyleXfs>"
    "<cellXfs count=\"3\">"
    "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
    "<xf numFmtId=\"49\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
    "applyNumberFormat=\"1\"/>"
    "<xf numFmtId=\"49\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
    "applyNumberFormat=\"1\" applyFont=\"1\"/>"
    "</cellXfs>"
    "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
    "</styleSheet>";

std::string part(std::string_view body) {
  std::string out(kXmlHead);
  out += body;
  return out;
}

// Column letters of the 1-based column `n`: A .. Z, AA ...
std::string columnName(std::size_t n) {
  std::string name;
  while (n > 0) {
    const std::size_t d = (n - 1) % 26;
    name.insert(name.begin(), static_cast<char>('A' + d));
    n = (n - 1) / 26;
  }
  return name;
}

// Sheet XML in pieces of about this size go to the deflater.
constexpr std::size_t kPieceBytes = std::size_t{1} << 16;

// Writes XML into a fixed buffer and hands it on to the deflater when full.
class Sink {
 public:
  explicit Sink(Deflater& deflater) : deflater_(deflater), buf_(new char[kCapacity]) {}
  ~Sink() { delete[] buf_; }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  void put(std::string_view text) {
    if (used_ + text.size() > kCapacity) {
      flush();
      if (text.size() > kPieceBytes) {
        deflater_.write(text);
        return;
      }
    }
    std::memcpy(buf_ + used_, text.data(), text.size());
    used_ += text.size();
  }
  void put(char c) {
    if (used_ == kCapacity) flush();
    buf_[used_++] = c;
  }
  void putNumber(uint64_t n) {
    char digits[24];
    char* end = digits + sizeof digits;
    char* p = end;
    do {
      *--p = static_cast<char>('0' + n % 10);
      n /= 10;
    } while (n > 0);
    put(std::string_view(p, static_cast<std::size_t>(end - p)));
  }
  // Sends what is buffered once a piece is full.
  void maybeFlush() {
    if (used_ >= kPieceBytes) flush();
  }
  void flush() {
    if (used_ > 0) deflater_.write(std::string_view(buf_, used_));
    used_ = 0;
  }

 private:
  static constexpr std::size_t kCapacity = kPieceBytes * 2;
  Deflater& deflater_;
  char* buf_;
  std::size_t used_ = 0;
};

// What each byte of a cell's text asks for: kSpecial, not written as it is;
// kSpace, white space that the text keeps only when it says so.
constexpr unsigned char kSpecial = 1;
constexpr unsigned char kSpace = 2;
struct ByteKinds {
  std::array<unsigned char, 256> table{};
  constexpr ByteKinds() {
    for (int c = 0; c < 0x20; ++c) table[c] = (c != '\t' && c != '\n') ? kSpecial : 0;
    table['&'] = table['<'] = table['>'] = kSpecial;
    table['_'] = kSpecial;
    table[0xEF] = kSpecial;  // may begin U+FFFE or U+FFFF, which XML cannot hold
    table['\t'] |= kSpace;
    table['\n'] |= kSpace;
    table['\r'] |= kSpace;
  }
};
constexpr ByteKinds kKinds;

// The kinds of all bytes of `s` together, eight bytes to a step.
unsigned kindsIn(std::string_view s) {
  unsigned kinds = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size();
  for (; n >= 8; p += 8, n -= 8) {
    kinds |= kKinds.table[p[0]] | kKinds.table[p[1]] | kKinds.table[p[2]] | kKinds.table[p[3]] |
             kKinds.table[p[4]] | kKinds.table[p[5]] | kKinds.table[p[6]] | kKinds.table[p[7]];
  }
  for (; n > 0; ++p, --n) kinds |= kKinds.table[*p];
  return kinds;
}

// An underscore followed by x, which a reader could take for the start of
// an escaped character: with hexadecimal digits and an underscore after it
// (four in the standard, any number for some readers), or once the next
// character is itself written escaped (_x0041 and a control make
// _x0041_x0001_). Every such underscore is written escaped, whatever follows.
bool escapeLike(std::string_view s, std::size_t i) {
  return i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X');
}

void putEscapedUnit(Sink& sink, unsigned unit) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  char text[7] = {'_', 'x', kHex[(unit >> 12) & 15], kHex[(unit >> 8) & 15], kHex[(unit >> 4) & 15],
                  kHex[unit & 15], '_'};
  sink.put(std::string_view(text, sizeof text));
}

// A cell's text as the content of <t>: XML's own escapes for & < > and CR
// (a bare CR would be read as a line feed), the _xHHHH_ form for the
// controls XML cannot hold and for U+FFFE and U+FFFF, and an underscore
// written _x005F_ where the text itself looks like such an escape
// (_x0041_ stays _x0041_ and never becomes A).
void putText(Sink& sink, std::string_view s) {
  std::size_t run = 0;  // start of the bytes not yet written
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((kKinds.table[b] & kSpecial) == 0) continue;
    std::string_view replacement;
    std::size_t skip = 1;
    switch (b) {
      case '&':
        replacement = "&amp;";
        break;
      case '<':
        replacement = "&lt;";
        break;
      case '>':
        replacement = "&gt;";
        break;
      case '\r':
        replacement = "&#13;";
        break;
      case '_':
        if (!escapeLike(s, i)) continue;
        replacement = "_x005F_";
        break;
      case 0xEF:
        if (i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xBF &&
            (static_cast<unsigned char>(s[i + 2]) == 0xBE ||
             static_cast<unsigned char>(s[i + 2]) == 0xBF)) {
          sink.put(s.substr(run, i - run));
          putEscapedUnit(sink, static_cast<unsigned char>(s[i + 2]) == 0xBE ? 0xFFFE : 0xFFFF);
          i += 2;
          run = i + 1;
        }
        continue;
      default:  // a control XML cannot hold
        sink.put(s.substr(run, i - run));
        putEscapedUnit(sink, b);
        run = i + 1;
        continue;
    }
    sink.put(s.substr(run, i - run));
    sink.put(replacement);
    run = i + skip;
  }
  sink.put(s.substr(run));
}

// Leading or trailing white space, or a line break or tab anywhere, is kept
// only when the text says so.
bool needsPreserve(std::string_view s, unsigned kinds) {
  return (kinds & kSpace) != 0 || s.front() == ' ' || s.back() == ' ';
}

struct SheetLayout {
  const Records& rows;
  bool header;
  const std::vector<ColumnType>& columns;
  std::vector<std::string> names;  // column letters
};

void putRows(Sink& sink, const SheetLayout& layout, std::size_t begin, std::size_t end) {
  for (std::size_t r = begin; r < end; ++r) {
    const CellList& cells = layout.rows[r].Cells;
    const bool headerRow = layout.header && r == 0;
    sink.put("<row r=\"");
    sink.putNumber(r + 1);
    sink.put("\">");
    // A cell without a reference is the one after the cell before it (the
    // first of a row is in column A): only a cell after an empty field, which
    // is written as no cell, names its place. A quarter less markup to
    // compress on a typical sheet.
    bool follows = true;
    for (std::size_t c = 0; c < cells.size(); ++c) {
      const std::string_view cell = cells[c];
      if (cell.empty()) {
        follows = false;
        continue;
      }
      if (follows) {
        sink.put("<c");
      } else {
        sink.put("<c r=\"");
        sink.put(layout.names[c]);
        sink.putNumber(r + 1);
        sink.put("\"");
        follows = true;
      }
      if (!headerRow && layout.columns[c] == ColumnType::Number) {
        sink.put("><v>");
        sink.put(cell);  // a plain decimal: digits, a minus, a point
        sink.put("</v></c>");
        continue;
      }
      sink.put(headerRow ? " s=\"2\" t=\"inlineStr\"><is>" : " s=\"1\" t=\"inlineStr\"><is>");
      const unsigned kinds = kindsIn(cell);
      sink.put(needsPreserve(cell, kinds) ? "<t xml:space=\"preserve\">" : "<t>");
      if ((kinds & kSpecial) != 0) {
        putText(sink, cell);
      } else {
        sink.put(cell);
      }
      sink.put("</t></is></c>");
    }
    sink.put("</row>");
    sink.maybeFlush();
  }
}

std::string sheetHead(const SheetLayout& layout) {
  std::string head(kXmlHead);
  head += "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
  const std::size_t width = layout.columns.size();
  head += "<dimension ref=\"A1";
  if (width > 0 && !layout.rows.empty() && (width > 1 || layout.rows.size() > 1)) {
    head += ':';
    head += layout.names[width - 1];
    head += std::to_string(layout.rows.size());
  }
  head += "\"/>";
  if (layout.header && layout.rows.size() > 1) {
    // The header row stays in view while the records scroll.
    head +=
        "<sheetViews><sheetView workbookViewId=\"0\"><pane ySplit=\"1\" topLeftCell=\"A2\" "
        "activePane=\"bottomLeft\" state=\"frozen\"/></sheetView></sheetViews>";
  }
  if (width > 0) {
    // Text columns carry the Text format, so that a value typed in later
    // stays text; number columns are wide enough for their widest value,
    // which the General format would otherwise show rounded.
    std::vector<std::size_t> widest(width, 0);
    for (std::size_t r = layout.header ? 1 : 0; r < layout.rows.size(); ++r) {
      const CellList& cells = layout.rows[r].Cells;
      for (std::size_t c = 0; c < cells.size(); ++c) {
        if (layout.columns[c] == ColumnType::Number) widest[c] = std::max(widest[c], cells[c].size());
      }
    }
    head += "<cols>";
    for (std::size_t c = 0; c < width; ++c) {
      const std::string n = std::to_string(c + 1);
      head += "<col min=\"" + n + "\" max=\"" + n + "\"";
      if (layout.columns[c] == ColumnType::Number && widest[c] + 2 > 9) {
        head += " width=\"" + std::to_string(widest[c] + 2) + "\" customWidth=\"1\"/>";
      } else if (layout.columns[c] == ColumnType::Number) {
        head += " width=\"9.140625\"/>";
      } else {
        head += " width=\"9.140625\" style=\"1\"/>";
      }
    }
    head += "</cols>";
  }
  head += "<sheetData>";
  return head;
}

constexpr std::string_view kSheetTail = "</sheetData></worksheet>";

// The sheet is deflated in runs of records of about this many cells each,
// side by side. Where the runs begin depends on the records alone, never on
// the number of threads, so the bytes are always the same.
constexpr std::size_t kCellsPerRun = std::size_t{1} << 14;

}  // namespace

std::string EncodeWorkbook(const Records& rows, bool header,
                           const std::vector<ColumnType>& columns) {
  SheetLayout layout{rows, header, columns, {}};
  layout.names.reserve(columns.size());
  for (std::size_t c = 0; c < columns.size(); ++c) layout.names.push_back(columnName(c + 1));

  // The runs of records: each begins at a record, after about kCellsPerRun
  // cells of the one before.
  std::vector<std::size_t> runStart{0};
  std::size_t cells = 0;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (cells >= kCellsPerRun) {
      runStart.push_back(r);
      cells = 0;
    }
    cells += rows[r].Cells.size() + 1;
  }
  runStart.push_back(rows.size());
  const std::size_t runs = runStart.size() - 1;

  std::vector<PageBuffer> deflated(runs);
  std::vector<uint32_t> crcs(runs);
  std::vector<uint64_t> sizes(runs);
  const std::size_t parts = partsFor(runs, 2);
  runParts(parts, [&](std::size_t part) {
    for (std::size_t run = part; run < runs; run += parts) {
      Deflater deflater(deflated[run], run + 1 == runs);
      {
        Sink sink(deflater);
        if (run == 0) sink.put(sheetHead(layout));
        putRows(sink, layout, runStart[run], runStart[run + 1]);
        if (run + 1 == runs) sink.put(kSheetTail);
        sink.flush();
      }
      deflater.finish();
      crcs[run] = deflater.crc();
      sizes[run] = deflater.size();
    }
  });
  uint32_t crc = crcs[0];
  uint64_t size = sizes[0];
  for (std::size_t run = 1; run < runs; ++run) {
    crc = combineCrc(crc, crcs[run], sizes[run]);
    size += sizes[run];
  }

  std::string out;
  ZipWriter zip(out);
  zip.add("[Content_Types].xml", part(kContentTypes));
  zip.add("_rels/.rels", part(kPackageRelations));
  zip.add("xl/workbook.xml", part(kWorkbook));
  zip.add("xl/_rels/workbook.xml.rels", part(kWorkbookRelations));
  zip.add("xl/styles.xml", part(kStyles));
  zip.addDeflated("xl/worksheets/sheet1.xml", std::move(deflated), crc, size);
  zip.finish();
  return out;
}

}  // namespace tabulix
