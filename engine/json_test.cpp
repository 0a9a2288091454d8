/*
 * Pins the text the JSON writer produces, down to single bytes, because the page and the report
 * file both depend on it. The report tests fill one sample report, serialize it in indented form
 * and compare it with a golden file or search it for fragments. The writer tests drive the begin,
 * key, value and end calls by hand in both modes, and a table covers the string escaping alone.
 * The document and plan tests fill records with data that must not be sent and check that it does
 * not appear in the output. Changing a key, the order of keys or an escape therefore means
 * changing the expected text here, and for the report the golden file too.
 */
#include "json.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "document.h"
#include "review.h"

namespace tabulix {
namespace {

// Binary mode keeps line endings as they are on disk, which a byte-for-byte comparison needs. A
// file that cannot be opened gives an empty string rather than an error, so the caller has to
// check for that.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Starts from an empty string, so the result is the whole literal with its surrounding quotation
// marks: empty text gives two characters, not none.
std::string jsonString(std::string_view text) {
  std::string out;
  appendJsonString(out, text);
  return out;
}

// A report as a review of a semicolon file with a BOM writes it.
RepairReport sampleReport() {
  RepairReport r;
  r.CreatedUTC = "2024-06-11T08:15:42Z";
  // The name holds <, > and &, so the report's text exercises the escapes for these as well as
  // plain characters.
  r.SourceName = "Q2 <sales> & returns.csv";
  r.SourceSHA256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  r.SourceEncoding = "utf8bom";
  r.SourceDelimiter = ";";
  r.SourceLineEnding = "CRLF";
  r.QuoteMode = "strict";
  r.Header = true;
  r.OutputSHA256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  // Encoding, delimiter and line ending, in that order. The tab and the CR LF are the real
  // characters, so the writer has to escape them.
  r.Output = {"utf8", "\t", "\r\n"};
  r.InputRows = 5;
  r.OutputRows = 5;
  // Inserted out of order: the file lists them by code.
  r.Findings["uneven-row"] = 1;
  r.Findings["formula-risk"] = 2;
  r.Findings["identifier-risk"] = 3;
  r.Findings["duplicate-header"] = 1;
  r.Changes = {
      {"pad-rows", 1,
       "Adds empty fields to short records up to the widest row. No existing cell, record or "
       "extra column is removed."},
      {"formula-prefix", 2,
       "Prefixes formula-risk cells with an apostrophe. This changes the text; behavior varies "
       "by spreadsheet and may not survive resaving. It is not a universal security guarantee."},
      {"serialization", 1,
       "Writes valid escaped CSV quoting and terminated records with the selected line endings. "
       "Blank records and line breaks inside cells are preserved."},
  };
  // Only the findings that no change above deals with are left: the one uneven row was padded and
  // the two formula-risk cells were prefixed.
  r.Remaining["identifier-risk"] = 3;
  r.Remaining["duplicate-header"] = 1;
  r.Notes = {
      "Reports contain counts and file basenames, not cell contents or full source paths.",
      "Export is a copy, not a claim that every spreadsheet-import problem or security risk has "
      "been resolved.",
      "CSV has no cell types. Import identifier columns as Text to prevent Excel number/date "
      "conversion.",
      "UTF-8 BOM helps encoding compatibility, not formula safety or identifier preservation in "
      "Excel.",
  };
  return r;
}

TEST(ReportJson, MatchesTheGoldenFileByteForByte) {
  const std::string golden = readText(TABULIX_TESTDATA "/report.golden.json");
  // A missing golden file reads as empty; stopping here reports that instead of a long mismatch.
  ASSERT_FALSE(golden.empty());
  // The file on disk is the text plus one final LF.
  EXPECT_EQ(reportJson(sampleReport()) + "\n", golden);
}

TEST(ReportJson, WritesEmptyMapsInlineAfterTheirKey) {
  RepairReport r = sampleReport();
  // Both maps are emptied because each is followed by another key: the searches below also pin the
  // comma, the line break and the indentation after the inline {}.
  r.Findings.clear();
  r.Remaining.clear();
  const std::string json = reportJson(r);
  EXPECT_NE(json.find("\n  \"findings\": {},\n  \"changes\": [\n"), std::string::npos) << json;
  EXPECT_NE(json.find("\n  \"remaining\": {},\n  \"notes\": [\n"), std::string::npos) << json;
  EXPECT_EQ(json.back(), '}');
  // The sample's output line ending contains a CR, so finding none shows that it was escaped and
  // that the writer breaks its own lines with LF alone.
  EXPECT_EQ(json.find('\r'), std::string::npos);
}

TEST(JsonWriter, IndentsByTwoSpacesAndKeepsEmptyContainersInline) {
  JsonWriter w(JsonWriter::Mode::Indented);
  w.beginObject();
  w.key("a").beginArray().endArray();
  w.key("b").beginObject().endObject();
  w.key("c").beginArray();
  // Inside an array there is no key before a container, so the element itself must bring the
  // comma, the line break and the indentation: four spaces here, at depth two.
  w.beginArray().endArray();
  w.beginObject().key("d").value(int64_t{-7}).endObject();
  w.value(true);
  w.endArray();
  w.key("e").beginObject().key("f").beginObject().key("g").value(false).endObject().endObject();
  w.endObject();
  EXPECT_EQ(w.str(),
            "{\n"
            "  \"a\": [],\n"
            "  \"b\": {},\n"
            "  \"c\": [\n"
            "    [],\n"
            "    {\n"
            "      \"d\": -7\n"
            "    },\n"
            "    true\n"
            "  ],\n"
            "  \"e\": {\n"
            "    \"f\": {\n"
            "      \"g\": false\n"
            "    }\n"
            "  }\n"
            "}");
}

TEST(JsonWriter, CompactModeWritesNoWhiteSpace) {
  JsonWriter w;
  w.beginObject();
  // The number is the largest int64_t; a double cannot hold it exactly, so a detour through one
  // would change its digits. "x" relies on the const char* overload, since a pointer would
  // otherwise convert to bool before string_view.
  w.key("a").beginArray().value("x").value(int64_t{9223372036854775807}).null().endArray();
  w.key("b").beginObject().endObject();
  w.key("c").value(0.5);
  // A plain 1 needs the int overload: without it the call would be ambiguous between int64_t, bool
  // and double.
  w.key("d").beginArray().value(1).endArray();
  w.endObject();
  EXPECT_EQ(w.str(), R"({"a":["x",9223372036854775807,null],"b":{},"c":0.5,"d":[1]})");
  JsonWriter empty;
  empty.beginArray().endArray();
  EXPECT_EQ(empty.str(), "[]");
}

TEST(JsonString, EscapesExactlyTheListedCharacters) {
  struct Case {
    std::string text;
    std::string json;
  };
  // The NUL case is built with a count because a literal would end at its first NUL. Some literals
  // are split, as in "\xC3" "a", because a hex escape takes in all hex digits that follow it. Raw
  // strings on the right show the JSON as written: R"("\n")" is four characters, with a backslash
  // and an n.
  const Case cases[] = {
      {"", R"("")"},
      {"plain text 123 /", R"("plain text 123 /")"},
      {"\"", R"("\"")"},
      {"\\", R"("\\")"},
      {"\n", R"("\n")"},
      {"\r\n", R"("\r\n")"},
      {"\t", R"("\t")"},
      {"\b", R"("\b")"},
      {"\f", R"("\f")"},
      {std::string(1, '\0'), R"("\u0000")"},
      {"\x01", R"("\u0001")"},
      {"\x0b", R"("\u000b")"},
      {"\x1f", R"("\u001f")"},
      {"\x7f", "\"\x7f\""},  // DEL is not below SPACE
      {"<", R"("\u003c")"},
      {">", R"("\u003e")"},
      {"&", R"("\u0026")"},
      {"</script>", R"("\u003c/script\u003e")"},
      {"\xE2\x80\xA8", R"("\u2028")"},
      {"\xE2\x80\xA9", R"("\u2029")"},
      {"a\xE2\x80\xA8" "b\xE2\x80\xA9" "c", R"("a\u2028b\u2029c")"},
      // Valid UTF-8 passes unchanged: 2-, 3- and 4-byte forms, U+2027 and
      // U+202A beside the two separators.
      {"\xC3\xA9", "\"\xC3\xA9\""},
      {"\xE2\x82\xAC", "\"\xE2\x82\xAC\""},
      {"\xE2\x80\xA7\xE2\x80\xAA", "\"\xE2\x80\xA7\xE2\x80\xAA\""},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},
      {"\xF4\x8F\xBF\xBF", "\"\xF4\x8F\xBF\xBF\""},
      // Each byte that is not part of valid UTF-8 is one \ufffd.
      {"\x80", R"("\ufffd")"},
      {"\xFF", R"("\ufffd")"},
      {"a\xC3", R"("a\ufffd")"},
      {"\xC3" "a", R"("\ufffda")"},
      {"\xE2\x82", R"("\ufffd\ufffd")"},
      {"\xE2\x82" "x", R"("\ufffd\ufffdx")"},
      {"\xC0\xAF", R"("\ufffd\ufffd")"},            // overlong
      {"\xE0\x80\xAF", R"("\ufffd\ufffd\ufffd")"},  // overlong
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},  // encoded surrogate
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"\xF5\x80", R"("\ufffd\ufffd")"},
      {"\xF0\x9F\x98", R"("\ufffd\ufffd\ufffd")"},
      {"\xC3\xA9\x80\xC3\xA9", "\"\xC3\xA9\\ufffd\xC3\xA9\""},
  };
  for (const Case& c : cases) {
    // The input is printed with its unprintable bytes escaped, so a failing case can be told from
    // the others.
    EXPECT_EQ(jsonString(c.text), c.json) << testing::PrintToString(c.text);
  }
}

TEST(DocumentJson, WritesThePageKeysInOrderWithoutRows) {
  auto storage = std::make_shared<TextStorage>();
  Document d;
  d.Name = "a.csv";
  d.Bytes = 12;
  d.SHA256 = "ab";
  d.Encoding = "utf8";
  d.EncodingConfirmed = true;
  // The sample mixes Cyrillic letters, which pass through as UTF-8, with a line break and
  // quotation marks, which are escaped.
  d.EncodingCandidates = {{"windows1251", "\u0422\u0438\u043F\n\"x\""}};
  d.Delimiter = ",";
  d.DelimiterConfirmed = true;
  // The consistencies 1 and 0.5 show that a whole number is written without a decimal part.
  d.Candidates = {{",", 2, 1}, {";", 1, 0.5}};
  d.LineEnding = "LF";
  d.Parsed = true;
  d.Header = true;
  d.QuoteMode = "strict";
  d.RowCount = 2;
  d.Columns = 2;
  d.MaxColumns = 2;
  // Added in the reverse of the code order; the expected text lists blank-row first. The field
  // counts below do the same.
  d.Counts["identifier-risk"] = 1;
  d.Counts["blank-row"] = 3;
  d.Issues = {{"identifier-risk", "warning", "m", 2, 1}};
  d.Preview.add({"id", "x"}, 1);
  d.Preview.add({"007", ""}, 2);
  d.RawPreview = "id,x\n007,\n";
  // These cells differ from those of the preview, so they would show in the comparison if the
  // records were written.
  d.Rows.add({"never", "sent"}, 1);
  d.FieldCounts["identifier-risk"] = {{1, 1}};
  d.FieldCounts["empty-header"] = {{2, 1}};
  d.PreviewFindings = {{2, 1, Finding::IdentifierRisk}};
  d.Storage = storage;
  // Comparing the whole text also pins what is absent, such as Rows and Storage. The multiline
  // count was never set and appears as 0, and the preview finding's enum value appears as its
  // code.
  EXPECT_EQ(documentJson(d),
            R"({"name":"a.csv","bytes":12,"sha256":"ab","encoding":"utf8","encodingConfirmed":true,)"
            R"("encodingCandidates":[{"encoding":"windows1251","sample":"Тип\n\"x\""}],)"
            R"("delimiter":",","delimiterConfirmed":true,"candidates":[{"delimiter":",","columns":2,)"
            R"("consistency":1},{"delimiter":";","columns":1,"consistency":0.5}],"lineEnding":"LF",)"
            R"("parsed":true,"header":true,"quoteMode":"strict","rowCount":2,"columns":2,)"
            R"("maxColumns":2,"multilineRecords":0,"counts":{"blank-row":3,"identifier-risk":1},"issues":[{"code":)"
            R"("identifier-risk","severity":"warning","message":"m","row":2,"column":1}],)"
            R"("preview":[{"cells":["id","x"],"line":1,"blank":false},{"cells":["007",""],)"
            R"("line":2,"blank":false}],"rawPreview":"id,x\n007,\n",)"
            R"("fieldCounts":{"empty-header":[{"column":2,"count":1}],"identifier-risk":[{"column":1,)"
            R"("count":1}]},"previewFindings":[{"row":2,"column":1,"code":"identifier-risk"}]})");

  // Empty lists stay arrays and counts an object.
  Document empty;
  const std::string json = documentJson(empty);
  EXPECT_NE(json.find(R"("candidates":[])"), std::string::npos);
  EXPECT_NE(json.find(R"("counts":{})"), std::string::npos);
  EXPECT_NE(json.find(R"("issues":[],"preview":[])"), std::string::npos);
  // The closing brace in the searched text pins previewFindings as the last key.
  EXPECT_NE(json.find(R"("fieldCounts":{},"previewFindings":[]})"), std::string::npos);
}

TEST(PlanJson, SendsArraysForEmptyListsAndNeverTheData) {
  Plan p;
  p.CanExport = false;
  // A marker that occurs nowhere else in the plan, so the search for it below can only hit if the
  // data was written.
  p.Data = "SECRET-CELL-TEXT";
  p.Changes = {{"serialization", 1, "d"}};
  p.Report = sampleReport();
  const std::string json = planJson(p);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // check. Before and After are left unset and must still appear as [].
  EXPECT_EQ(json.rfind(R"({"canExport":false,"blockers":[],"changes":[{"kind":"serialization",)"
                       R"("count":1,"description":"d"}],"before":[],"after":[],"report":{)"
                       R"("application":"Tabulix","version":"1.0.0",)",
                       0),
            0u)
      << json;
  EXPECT_EQ(json.find("SECRET"), std::string::npos);
  // The report nested in a plan follows the plan's compact mode, unlike the indented report file.
  // The CR LF inside it appears only as the escapes matched next.
  EXPECT_EQ(json.find('\n'), std::string::npos);
  EXPECT_NE(json.find(R"("output":{"encoding":"utf8","delimiter":"\t","lineEnding":"\r\n"})"),
            std::string::npos);
  EXPECT_EQ(json.back(), '}');
}

}  // namespace
}  // namespace tabulix
