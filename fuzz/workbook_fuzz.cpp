// The workbook writer on records whose every cell comes from the input: the
// package opens as a plain reader opens it (central directory, inflate,
// CRC-32), and its sheet, read back by the escapes a spreadsheet undoes
// (written here a second time, plainly), holds every cell exactly: the same
// text in a text cell, the same digits in a number cell, no cell for an
// empty field, one row per record in order.
#include <zlib.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/workbook.h"
#include "fuzz/fuzz_support.h"

namespace {

uint32_t le32(const std::string& s, std::size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}
uint16_t le16(const std::string& s, std::size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) |
                               (static_cast<unsigned char>(s[at + 1]) << 8));
}

// The sheet's XML, through the central directory as a reader finds it.
std::string sheetOf(const std::string& zip) {
  const std::size_t end = zip.rfind(std::string("PK\x05\x06", 4));
  FUZZ_CHECK(end != std::string::npos, "no end of central directory");
  std::size_t at = le32(zip, end + 16);
  for (uint16_t e = 0, n = le16(zip, end + 10); e < n; ++e) {
    FUZZ_CHECK(le32(zip, at) == 0x02014b50u, "central header expected");
    const uint32_t crc = le32(zip, at + 16), compressed = le32(zip, at + 20), size = le32(zip, at + 24);
    const uint16_t nameLength = le16(zip, at + 28);
    const std::string name = zip.substr(at + 46, nameLength);
    const std::size_t local = le32(zip, at + 42);
    at += 46 + nameLength + le16(zip, at + 30);
    if (name != "xl/worksheets/sheet1.xml") continue;
    const std::size_t data = local + 30 + le16(zip, local + 26) + le16(zip, local + 28);
    std::string out(size, '\0');
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zip.data() + data));
    z.avail_in = compressed;
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = size;
    const int rc = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    FUZZ_CHECK(rc == Z_STREAM_END && z.avail_out == 0, "the sheet does not inflate whole");
    FUZZ_CHECK(crc32(0, reinterpret_cast<const Bytef*>(out.data()), size) == crc, "sheet CRC-32");
    return out;
  }
  FUZZ_CHECK(false, "no sheet in the package");
  return {};
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// What a spreadsheet reads from the content of <t> or <v>: XML's entities,
// then every _xHHHH_ as the character of that code (UTF-16 units here are
// at most U+FFFF and never surrogates, as the writer uses them).
std::string readBack(std::string_view xml) {
  std::string text;
  for (std::size_t i = 0; i < xml.size(); ++i) {
    if (xml[i] != '&') {
      text += xml[i];
      continue;
    }
    const std::size_t semi = xml.find(';', i);
    const std::string_view entity = xml.substr(i, semi - i + 1);
    if (entity == "&amp;") text += '&';
    else if (entity == "&lt;") text += '<';
    else if (entity == "&gt;") text += '>';
    else if (entity == "&#13;") text += '\r';
    else FUZZ_CHECK(false, "unknown entity " + std::string(entity));
    i = semi;
  }
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '_' && i + 6 < text.size() && text[i + 1] == 'x' && text[i + 6] == '_' &&
        hexValue(text[i + 2]) >= 0 && hexValue(text[i + 3]) >= 0 && hexValue(text[i + 4]) >= 0 &&
        hexValue(text[i + 5]) >= 0) {
      const unsigned unit = (hexValue(text[i + 2]) << 12) | (hexValue(text[i + 3]) << 8) |
                            (hexValue(text[i + 4]) << 4) | hexValue(text[i + 5]);
      if (unit < 0x80) {
        out += static_cast<char>(unit);
      } else {
        FUZZ_CHECK(unit == 0xFFFE || unit == 0xFFFF, "an escape the writer does not use");
        out += "\xEF\xBF";
        out += static_cast<char>(unit == 0xFFFE ? 0xBE : 0xBF);
      }
      i += 6;
      continue;
    }
    out += text[i];
  }
  return out;
}

// Column letters back to a 0-based index.
std::size_t columnIndex(std::string_view ref) {
  std::size_t n = 0;
  for (char c : ref) {
    if (c < 'A' || c > 'Z') break;
    n = n * 26 + static_cast<std::size_t>(c - 'A' + 1);
  }
  return n - 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const bool header = in.ConsumeBool();
  // Records: cells cut from the input at the byte 0x1E, records at 0x1D.
  const std::string bytes = in.ConsumeRemainingBytesAsString();
  std::vector<std::string> texts;
  std::vector<std::vector<std::size_t>> shape(1);
  std::string cell;
  for (char c : bytes) {
    if (c == '\x1e' || c == '\x1d') {
      texts.push_back(cell);
      shape.back().push_back(texts.size() - 1);
      cell.clear();
      if (c == '\x1d') shape.emplace_back();
    } else {
      cell += c;
    }
  }
  texts.push_back(cell);
  shape.back().push_back(texts.size() - 1);
  // Text a workbook holds: valid UTF-8 (the decoder's output always is).
  for (const std::string& t : texts) {
    if (!ref::validUtf8(t)) return 0;
  }
  tabulix::Records rows;
  for (const auto& record : shape) {
    std::vector<std::string_view> cells;
    for (std::size_t k : record) cells.push_back(texts[k]);
    rows.add(cells, 0);
  }

  const std::vector<tabulix::ColumnType> columns = tabulix::workbookColumns(rows, header);
  const std::string zip = tabulix::EncodeWorkbook(rows, header, columns);
  FUZZ_CHECK(tabulix::EncodeWorkbook(rows, header, columns) == zip, "two encodings differ");
  const std::string sheet = sheetOf(zip);

  std::size_t at = sheet.find("<sheetData>");
  FUZZ_CHECK(at != std::string::npos, "no sheetData");
  at += 11;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const std::string open = "<row r=\"" + std::to_string(r + 1) + "\">";
    FUZZ_CHECK(sheet.compare(at, open.size(), open) == 0, "row " + std::to_string(r + 1) + " expected");
    at += open.size();
    std::size_t next = 0;  // the column a cell without a reference takes
    std::vector<std::string> got(rows[r].Cells.size());
    std::vector<bool> present(rows[r].Cells.size(), false);
    while (sheet.compare(at, 6, "</row>") != 0) {
      FUZZ_CHECK(sheet.compare(at, 2, "<c") == 0, "a cell expected in row " + std::to_string(r + 1));
      const std::size_t tagEnd = sheet.find('>', at);
      const std::string_view tag(sheet.data() + at, tagEnd - at);
      std::size_t column = next;
      if (const std::size_t ref = tag.find(" r=\""); ref != std::string_view::npos) {
        column = columnIndex(tag.substr(ref + 4));
      }
      FUZZ_CHECK(column < present.size() && !present[column], "a cell outside its record");
      const bool text = tag.find("t=\"inlineStr\"") != std::string_view::npos;
      const std::string close = text ? "</t></is></c>" : "</v></c>";
      std::size_t content = tagEnd + 1;
      if (text) {
        FUZZ_CHECK(sheet.compare(content, 4, "<is>") == 0, "inline string expected");
        content = sheet.find('>', content + 4) + 1;
      } else {
        FUZZ_CHECK(sheet.compare(content, 3, "<v>") == 0, "value expected");
        content += 3;
        FUZZ_CHECK(!(header && r == 0) && columns[column] == tabulix::ColumnType::Number,
                   "a number outside a number column");
      }
      const std::size_t stop = sheet.find(close, content);
      got[column] = readBack(std::string_view(sheet).substr(content, stop - content));
      present[column] = true;
      next = column + 1;
      at = stop + close.size();
    }
    at += 6;
    for (std::size_t c = 0; c < rows[r].Cells.size(); ++c) {
      const std::string_view want = rows[r].Cells[c];
      FUZZ_CHECK(present[c] == !want.empty(), "cell presence in row " + std::to_string(r + 1));
      FUZZ_CHECK(got[c] == want, "row " + std::to_string(r + 1) + " field " + std::to_string(c + 1) +
                                     " reads back as " + fuzz::show(got[c]) + "\nexpected " + fuzz::show(want));
    }
  }
  FUZZ_CHECK(sheet.compare(at, std::string::npos, "</sheetData></worksheet>") == 0, "the sheet's end");
  return 0;
}
