/*
 * Checks the workbook encoder, the export review and the ZIP writer from the outside, by reading
 * back what they produce. A small archive reader walks the central directory, inflates the entries
 * and compares sizes and CRCs, so the sheet tests look at XML that has already passed through a
 * real unzip. Review tests parse CSV text into a document, run ReviewExport on it and inspect the
 * plan; one plan is then written to a temporary folder and read back. Apart from that folder and
 * one frontend source file, the tests work in memory and share no state. The last test gives the
 * ZIP writer a stated size it never has to hold, to reach the 64-bit headers.
 */
#include "workbook.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <map>
#include <string>
#include <vector>

#include "encode.h"
#include "export.h"
#include "review.h"
#include "text.h"
#include "zip.h"

namespace tabulix {
namespace {

// ZIP fields are little-endian and may start at any byte, so the value is copied out rather than
// read through a cast pointer. The copy keeps the host's byte order, which therefore has to be
// little-endian too. The caller must make sure that four bytes exist at `at`.
uint32_t le32(const std::string& s, std::size_t at) {
  uint32_t v;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}
uint16_t le16(const std::string& s, std::size_t at) {
  uint16_t v;
  std::memcpy(&v, s.data() + at, 2);
  return v;
}

// One file of the archive as its central header describes it; date and time stay the raw MS-DOS
// words, so they compare directly with the writer's constants.
struct Entry {
  std::string name;
  std::string content;  // inflated
  uint16_t date = 0;
  uint16_t time = 0;
};

// Reads the archive as a reader does, from its central directory, and
// inflates each entry, checking its size and CRC-32 against the headers.
std::vector<Entry> unzip(const std::string& zip) {
  std::vector<Entry> out;
  // Searched from the back because the end record comes last, and compressed data earlier on could
  // hold the same four bytes by chance.
  const std::size_t end = zip.rfind(std::string("PK\x05\x06", 4));
  EXPECT_NE(end, std::string::npos);
  if (end == std::string::npos) return out;
  // In the end record the total entry count is at offset 10 and the directory's position at offset
  // 16. Both are the short fields, so this reader suits archives without the 64-bit extension.
  const uint16_t entries = le16(zip, end + 10);
  std::size_t at = le32(zip, end + 16);
  for (uint16_t e = 0; e < entries; ++e) {
    EXPECT_EQ(le32(zip, at), 0x02014b50u);
    Entry entry;
    entry.time = le16(zip, at + 12);
    entry.date = le16(zip, at + 14);
    const uint32_t crc = le32(zip, at + 16);
    const uint32_t compressed = le32(zip, at + 20);
    const uint32_t size = le32(zip, at + 24);
    const uint16_t nameLength = le16(zip, at + 28);
    const uint16_t extra = le16(zip, at + 30);
    const uint32_t offset = le32(zip, at + 42);
    entry.name = zip.substr(at + 46, nameLength);
    // A central header is 46 fixed bytes, then the name and the extra field. A comment could
    // follow, but the writer states a length of zero for it, so none is skipped.
    at += 46 + nameLength + extra;

    EXPECT_EQ(le32(zip, offset), 0x04034b50u) << entry.name;
    EXPECT_EQ(le32(zip, offset + 14), crc) << entry.name;
    // The two lengths come from the local header, not from the central one just read: the extra
    // fields may differ in size, since only the central one can also carry an offset.
    const std::size_t data = offset + 30 + le16(zip, offset + 26) + le16(zip, offset + 28);
    entry.content.resize(size);
    z_stream z{};
    // Negative window bits mean raw deflate, without the zlib header and checksum, which is how
    // ZIP stores its data.
    inflateInit2(&z, -15);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zip.data() + data));
    z.avail_in = compressed;
    z.next_out = reinterpret_cast<Bytef*>(entry.content.data());
    z.avail_out = size;
    // The output buffer has exactly the stated size, so the stream end is reached only if the
    // content is no longer than stated, and no room left over shows that it is no shorter. For
    // data joined from several pieces it also shows that they form one stream.
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END) << entry.name;
    EXPECT_EQ(z.avail_out, 0u) << entry.name;
    inflateEnd(&z);
    EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(entry.content.data()), size), crc)
        << entry.name;
    out.push_back(std::move(entry));
  }
  return out;
}

std::string sheetOf(const std::string& zip) {
  for (Entry& e : unzip(zip)) {
    if (e.name == "xl/worksheets/sheet1.xml") return e.content;
  }
  return {};
}

Records rowsOf(const std::vector<std::vector<std::string_view>>& cells) {
  Records rows;
  for (const auto& r : cells) rows.add(r, 0);
  return rows;
}

// What one text cell's <is> holds.
std::string inlineText(std::string_view text) {
  const Records rows = rowsOf({{text}});
  const std::string sheet = sheetOf(EncodeWorkbook(rows, false, {ColumnType::Text}));
  const std::size_t from = sheet.find("<is>");
  const std::size_t to = sheet.find("</is>");
  // Reached for an empty text, for example, as an empty cell is written as no cell at all.
  if (from == std::string::npos || to == std::string::npos) return "(no cell)";
  return sheet.substr(from + 4, to - from - 4);
}

TEST(PlainDecimal, OnlyTextsThatReadBackAsThemselves) {
  // The edges are here: 12345678901 has the full 11 digits and 0.0001 is the smallest size
  // allowed. Below, 1234567890.12 fails because digits on both sides of the point count together,
  // 12 in all.
  for (std::string_view yes : {"0", "7", "-2.5", "0.125", "12345678901", "-0.5", "0.0001", "1000"}) {
    EXPECT_TRUE(plainDecimal(yes)) << yes;
  }
  for (std::string_view no :
       {"", "-", "00123", "01", "1.", ".5", "1.50", "1e5", "1E5", "1,000", "1 000", "-0", "+1",
        " 1", "1 ", "123456789012", "1234567890.12", "0.00001", "-0.00009", "0x1F", "1.2.3",
        "١٢", "٣"}) {
    EXPECT_FALSE(plainDecimal(no)) << no;
  }
}

TEST(WorkbookColumns, NumbersOnlyWhereEveryValueBelowTheHeaderIsAPlainDecimal) {
  const Records rows = rowsOf({
      {"id", "amount", "code", "empty", "short"},
      {"1", "2.5", "00123", "", "9"},
      {"2", "", "7", ""},
      {"3", "-4", "8", "", "10"},
  });
  // One leading zero, in 00123, turns the whole third column to text although 7 and 8 are plain.
  // The fourth has no value to make it a number; the fifth stays a number because a missing field
  // counts as little as an empty one.
  EXPECT_EQ(workbookColumns(rows, true),
            (std::vector<ColumnType>{ColumnType::Number, ColumnType::Number, ColumnType::Text,
                                     ColumnType::Text, ColumnType::Number}));
  // Without a header row its names are values like any other.
  EXPECT_EQ(workbookColumns(rows, false), std::vector<ColumnType>(5, ColumnType::Text));
}

TEST(WorkbookText, EveryCharacterIsWrittenSoThatItReadsBackAsItIs) {
  // Where a case has an explicit length, it makes that length certain even with a zero byte
  // inside. A carriage return needs a character reference since XML parsers turn a literal one
  // into a line feed. An underscore before x or X is itself escaped, because spreadsheets decode
  // _x0041_ to A.
  const struct {
    std::string_view text;
    std::string_view written;
  } cases[] = {
      {"plain", "<t>plain</t>"},
      {" a ", "<t xml:space=\"preserve\"> a </t>"},
      {"a\tb", "<t xml:space=\"preserve\">a\tb</t>"},
      {"a\r\nb\rc\n", "<t xml:space=\"preserve\">a&#13;\nb&#13;c\n</t>"},
      {"<b> & </b>", "<t>&lt;b&gt; &amp; &lt;/b&gt;</t>"},
      {"]]>\"'", "<t>]]&gt;\"'</t>"},
      {std::string_view("\x01\x1f\x0b\x00z", 5), "<t>_x0001__x001F__x000B__x0000_z</t>"},
      {"_x0041_", "<t>_x005F_x0041_</t>"},
      {"_X00e9_ and _x12_ and _x_ and _xZZ_ and _", "<t>_x005F_X00e9_ and _x005F_x12_ and _x005F_x_ and _x005F_xZZ_ and _</t>"},
      // The escape of the control would complete the one before it.
      {std::string_view("_x0041\x01", 7), "<t>_x005F_x0041_x0001_</t>"},
      {"\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD", "<t>_xFFFE__xFFFF_\xEF\xBF\xBD</t>"},
      {"=1+2", "<t>=1+2</t>"},
  };
  for (const auto& c : cases) EXPECT_EQ(inlineText(c.text), c.written) << c.text;
}

TEST(EncodeWorkbook, ThePackageAPlainReaderOpens) {
  const Records rows = rowsOf({{"id", "n"}, {"00123", "5"}, {"", "6"}, {}, {"x"}});
  const std::string zip = EncodeWorkbook(rows, true, {ColumnType::Text, ColumnType::Number});
  const std::vector<Entry> entries = unzip(zip);
  std::vector<std::string> names;
  for (const Entry& e : entries) {
    names.push_back(e.name);
    EXPECT_EQ(e.date, kZipDosDate) << e.name;
    EXPECT_EQ(e.time, kZipDosTime) << e.name;
    // With a start position of 0, rfind can match only at the very beginning, so this is a prefix
    // test.
    EXPECT_EQ(e.content.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n", 0), 0u);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml",
                                              "xl/_rels/workbook.xml.rels", "xl/styles.xml",
                                              "xl/worksheets/sheet1.xml"}));
  const std::string sheet = entries.back().content;
  // The header in bold Text, a Text cell, a number, no cell for an empty
  // field, an empty record as an empty row; every row numbered, and a cell
  // only where it does not follow the one before (after an empty field).
  EXPECT_NE(sheet.find("<sheetData><row r=\"1\"><c s=\"2\" t=\"inlineStr\"><is><t>id</t></is></c>"
                       "<c s=\"2\" t=\"inlineStr\"><is><t>n</t></is></c></row>"
                       "<row r=\"2\"><c s=\"1\" t=\"inlineStr\"><is><t>00123</t></is></c>"
                       "<c><v>5</v></c></row>"
                       "<row r=\"3\"><c r=\"B3\"><v>6</v></c></row><row r=\"4\"></row>"
                       "<row r=\"5\"><c s=\"1\" t=\"inlineStr\"><is><t>x</t></is></c></row>"
                       "</sheetData></worksheet>"),
            std::string::npos)
      << sheet;
  // The range spans the widest record and all five records, the empty fourth included.
  EXPECT_NE(sheet.find("<dimension ref=\"A1:B5\"/>"), std::string::npos);
  EXPECT_NE(sheet.find("<col min=\"1\" max=\"1\" width=\"9.140625\" style=\"1\"/>"), std::string::npos);
}

TEST(EncodeWorkbook, ALargeSheetDeflatedInRunsSideBySideIsOneStreamAndAlwaysTheSameBytes) {
  // Enough cells for several runs of records, each deflated on its own.
  std::vector<std::string> texts;
  // 7919 and 100,003 share no factor, so the 100,000 texts all differ; the largest product, about
  // 792 million, still fits an int. The vector is complete before records are built from it, since
  // growing it would move the strings under any view of them.
  for (int i = 0; i < 100'000; ++i) texts.push_back("cell " + std::to_string(i * 7919 % 100'003));
  Records rows;
  for (int r = 0; r < 50'000; ++r) rows.add({texts[2 * r], texts[2 * r + 1]}, 0);
  const std::vector<ColumnType> types(2, ColumnType::Text);
  const std::string zip = EncodeWorkbook(rows, false, types);
  EXPECT_EQ(EncodeWorkbook(rows, false, types), zip);
  const std::string sheet = sheetOf(zip);
  // Record r takes texts 2r and 2r+1, so the last one, r = 49,999, starts with text 99,998 and is
  // row 50,000.
  EXPECT_NE(sheet.find("<row r=\"50000\"><c s=\"1\" t=\"inlineStr\"><is><t>" + texts[99'998] +
                       "</t></is></c>"),
            std::string::npos);
  EXPECT_EQ(sheet.substr(sheet.size() - 24), "</sheetData></worksheet>");
}

// The review of a workbook copy.
Document analyzed(std::string text) {
  return Analyze(std::move(text), "in.csv", ParseOptions{"utf8", ",", true, "strict"});
}

ExportOptions workbook() {
  ExportOptions o{"utf8bom", ",", "\r\n"};
  o.Format = "xlsx";
  return o;
}

TEST(WorkbookReview, FormulaRiskCellsAreTextCellsWithoutAnApostrophe) {
  const Document doc = analyzed("id,amount,note\n00123,2.5,=1+2\n7,3,@x\n");
  Repairs repairs;
  repairs.FormulaProtection = true;
  const Plan plan = ReviewExport(doc, repairs, workbook(), "2024-01-01T00:00:00Z");
  // Blockers[0] is evaluated only when the assertion fails, and relies on a refused plan naming at
  // least one blocker.
  ASSERT_TRUE(plan.CanExport) << plan.Blockers[0];
  std::vector<std::string> kinds;
  // The kinds are compared in order and with their counts: =1+2 and @x make two formula texts, and
  // amount is the one number column, as 00123 makes id text.
  for (const Change& c : plan.Changes) kinds.push_back(c.Kind + " " + std::to_string(c.Count));
  // No apostrophe, no encoding or delimiter change: neither applies.
  EXPECT_EQ(kinds, (std::vector<std::string>{"formula-text 2", "serialization 1", "number-columns 1"}));
  EXPECT_EQ(plan.After[1].Cells[2], "=1+2");
  const RepairReport& r = plan.Report;
  EXPECT_EQ(r.OutputFormat, "xlsx");
  EXPECT_EQ(r.OutputColumns, (std::vector<std::string>{"text", "number", "text"}));
  EXPECT_EQ(r.Output.Encoding + r.Output.Delimiter + r.Output.LineEnding, "");
  EXPECT_EQ(r.OutputSHA256, sha256Hex(plan.Data));
  // What typed cells settle no longer remains.
  EXPECT_EQ(r.Remaining.count("formula-risk") + r.Remaining.count("identifier-risk"), 0u);
  EXPECT_EQ(ReviewExport(doc, repairs, workbook(), "2024-01-01T00:00:00Z").Data, plan.Data);
  // The encoder writes an apostrophe in a text as it is, so one added for protection would show up
  // in this search.
  EXPECT_EQ(sheetOf(plan.Data).find("'"), std::string::npos);
}

TEST(WorkbookReview, WhatASpreadsheetWouldConvertRemainsInACsvCopyOnly) {
  const Document doc = analyzed("gene,id\nSEPT2,00123\nMARCH1,00124\n");
  const std::vector<std::string> settled = {"date-risk", "identifier-risk"};
  const Plan csv = ReviewExport(doc, {}, ExportOptions{"utf8", ",", "\n"});
  const Plan xlsx = ReviewExport(doc, {}, workbook());
  // The report, the counts per field and the issue list each state what remains, so a settled risk
  // has to be gone from all three.
  for (const std::string& code : settled) {
    EXPECT_GT(csv.Report.Remaining.count(code), 0u) << code;
    EXPECT_EQ(xlsx.Report.Remaining.count(code), 0u) << code;
    EXPECT_EQ(xlsx.RemainingFieldCounts.count(code), 0u) << code;
  }
  for (const Issue& issue : xlsx.RemainingIssues) EXPECT_NE(issue.Code, "date-risk");
}

TEST(WorkbookReview, ACellBeyondWhatAWorkbookCellHoldsBlocksAndTheCsvCopyStaysPossible) {
  const std::string fits(32'767, 'a');
  const std::string over(32'768, 'b');
  // 16,384 characters beyond U+FFFF: two units each, one over the limit.
  std::string emoji;
  // Counted as code points these would be 16,384 and pass, counted as bytes 65,536; only UTF-16
  // units give 32,768.
  for (int i = 0; i < 16'384; ++i) emoji += "\xF0\x9F\x98\x80";

  EXPECT_TRUE(ReviewExport(analyzed("h\n" + fits + "\n"), {}, workbook()).CanExport);
  // The header is record 1, so the cell of exactly 32,767 in record 2 is passed over, record 3 is
  // the first too long and the emoji in record 4 is the one more.
  const Plan blocked = ReviewExport(analyzed("h,i\n" + fits + ",x\ny," + over + "\n" + emoji + ",z\n"),
                                    {}, workbook());
  EXPECT_FALSE(blocked.CanExport);
  EXPECT_TRUE(blocked.Data.empty());
  EXPECT_EQ(blocked.Blockers,
            (std::vector<std::string>{"Record 3, field 2 holds 32,768 characters; a workbook cell "
                                      "holds at most 32,767. One more cell is too long as well."}));
  EXPECT_TRUE(ReviewExport(analyzed("h,i\ny," + over + "\n"), {},
                           ExportOptions{"utf8", ",", "\n"})
                  .CanExport);
}

// The page finds the blocker's way out by these words.
TEST(WorkbookReview, ThePageQuotesTheLongCellBlockersWords) {
  std::ifstream in(std::string(TABULIX_TESTDATA) + "/../../frontend/src/actions.ts");
  const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The match is on the literal source line, quotes and semicolon included, so the wording in the
  // frontend and kWorkbookCellLimit must change together. A page that cannot be opened reads as
  // empty and fails here as well.
  EXPECT_NE(page.find("export const WORKBOOK_CELL_LIMIT = '" + std::string(kWorkbookCellLimit) + "';"),
            std::string::npos);
  EXPECT_NE(workbookCellBlocker(1, 2, 40'000, 0).find(kWorkbookCellLimit), std::string::npos);
}

TEST(WorkbookExport, TheCopyIsPublishedAsAnyOtherUnderAnXlsxName) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / ("tabulix-workbook-" + std::to_string(std::random_device{}()));
  // create_directory returns false for a folder that already exists, so the test goes on only in
  // one it made itself.
  ASSERT_TRUE(fs::create_directory(folder));
  // Forward slashes on every system keep the path comparison below a plain string concatenation.
  const std::string dir = folder.generic_string();
  const Plan plan = ReviewExport(analyzed("a,b\n1,x\n"), {}, workbook());
  ASSERT_TRUE(plan.CanExport);
  Result<std::string> refused = ExportCopy(dir + "/in.csv", dir + "/out.csv", plan);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.message(), "Choose a .xlsx output filename for a workbook");
  // The upper-case name shows that the extension is matched without regard to case. What comes
  // back is the path of the report, not of the workbook.
  Result<std::string> written = ExportCopy(dir + "/in.csv", dir + "/OUT.XLSX", plan);
  ASSERT_TRUE(written) << written.message();
  EXPECT_EQ(*written, dir + "/OUT.XLSX.report.json");
  std::ifstream in(folder / "OUT.XLSX", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, plan.Data);
  // Windows does not delete a file that is still open, so the stream is closed before the folder
  // is removed.
  in.close();
  fs::remove_all(folder);
}

TEST(WorkbookOptions, AnUnknownFormatIsRefusedAndAWorkbookNeedsNoTextOptions) {
  // The text options are those the CSV tests use, which leaves the format as the reason for the
  // refusal.
  ExportOptions ods{"utf8", ",", "\n"};
  ods.Format = "ods";
  EXPECT_EQ(ValidateExport(ods).message(), kChooseOutputFormat);
  ExportOptions none;
  none.Format = "xlsx";
  EXPECT_TRUE(ValidateExport(none));
}

}  // namespace
}  // namespace tabulix

namespace tabulix {
namespace {

// An entry past 4 GiB (its size as stated; the bytes here are a stand-in)
// takes the 64-bit extension in both headers and the archive's end.
TEST(ZipWriter, AnEntryPastFourGibibytesTakesTheSixtyFourBitExtension) {
  std::string zip;
  ZipWriter writer(zip);
  writer.add("small.xml", "<a/>");
  std::vector<PageBuffer> pieces(1);
  std::memcpy(pieces[0].room(3), "\x03\x00\x00", 3);  // an empty final block
  // The block takes ten bits, so two bytes count as output; the third lies in the room but is not
  // part of the piece.
  pieces[0].wrote(2);
  // 5,368,709,127 is beyond 32 bits and would be cut to 1,073,741,831 there. The writer takes size
  // and CRC as given, so the two bytes need not match them.
  const uint64_t size = (uint64_t{5} << 30) + 7;
  writer.addDeflated("big.xml", std::move(pieces), 0x12345678u, size);
  writer.finish();

  const std::size_t end = zip.rfind(std::string("PK\x05\x06", 4));
  ASSERT_NE(end, std::string::npos);
  // The archive itself is tiny: the 64-bit end record and its locator are written on account of
  // this one entry's size.
  const std::size_t locator = zip.rfind(std::string("PK\x06\x07", 4));
  ASSERT_NE(locator, std::string::npos);
  uint64_t record = 0;
  // The locator holds the record's position at offset 8; in the record, the total entry count is
  // at offset 32.
  std::memcpy(&record, zip.data() + locator + 8, 8);
  EXPECT_EQ(zip.substr(record, 4), std::string("PK\x06\x06", 4));
  uint64_t entries = 0;
  std::memcpy(&entries, zip.data() + record + 32, 8);
  EXPECT_EQ(entries, 2u);

  // The big entry's central header: sizes 0xFFFFFFFF, the real ones in its
  // extra field; the small one stays plain.
  const std::size_t at = zip.find(std::string("big.xml"), zip.rfind(std::string("PK\x01\x02", 4)));
  ASSERT_NE(at, std::string::npos);
  // `at` is the name's position in the central header, 46 bytes after its start, and the
  // uncompressed size is at offset 24 from there.
  EXPECT_EQ(le32(zip, at - 46 + 24), 0xFFFFFFFFu);
  EXPECT_EQ(le16(zip, at + 7), 0x0001);
  uint64_t stated = 0;
  // The name has 7 characters and the extra field starts with two bytes of id and two of length;
  // the uncompressed size comes first after them.
  std::memcpy(&stated, zip.data() + at + 7 + 4, 8);
  EXPECT_EQ(stated, size);
  // The first entry is read as before.
  EXPECT_EQ(le16(zip, 4), 20);
}

}  // namespace
}  // namespace tabulix
