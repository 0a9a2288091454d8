// Polluted copies of the example files, each beside the table it must still
// read as: one quote added at every position of every record, a delimiter
// missing or added, a record with spaces for delimiters, lines above the
// header, the header repeated, and files in legacy code pages. For each one
// the records that were not touched must be exactly the clean file's, under
// the same delimiter, and the damage must be named by a finding at the
// damaged record: no polluted file may load a wrong table without a word.
//
// TABULIX_POLLUTED_OUT=DIR writes every polluted file into DIR, to look at
// or to run tabulix-cli on.
#include "engine/codepage.h"
#include "engine/decode.h"
#include "engine/document.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace tabulix {
namespace {

using Cells = std::vector<std::string>;
using Table = std::vector<Cells>;
// A record that the pollution changed is not compared (nullopt).
using Expected = std::vector<std::optional<Cells>>;

const std::string kExamples = std::string(TABULIX_TESTDATA) + "/../../examples";
constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Document analyze(const std::string& bytes) {
  return Analyze(bytes, "polluted.csv", ParseOptions{"auto", "auto", true, "strict"});
}

Table tableOf(const Document& d) {
  Table t;
  for (const Row& row : d.Rows) {
    Cells cells;
    for (std::string_view c : row.Cells) cells.emplace_back(c);
    t.push_back(std::move(cells));
  }
  return t;
}

// One example as UTF-8 text (a byte-order mark kept where it had one), its
// clean diagnosis, and where each record stands in the text (without its
// line break).
struct Example {
  std::string name;
  std::string prefix;  // the byte-order mark, or nothing
  std::string text;
  std::string lineBreak;
  Document clean;
  Table table;
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  std::vector<bool> malformed;

  std::string bytes(const std::string& t) const { return prefix + t; }
  char delimiter() const { return clean.Delimiter[0]; }
};

Example load(const std::string& file) {
  Example e;
  e.name = file;
  const std::string raw = readAll(kExamples + "/" + file);
  const Decoded decoded = Decode(raw, "auto");
  e.text = std::string(decoded.text);
  if (decoded.encoding == "utf8bom") e.prefix = std::string(kBom);
  e.clean = analyze(e.bytes(e.text));
  e.table = tableOf(e.clean);
  const std::size_t crlf = e.text.find("\r\n");
  const std::size_t lf = e.text.find('\n');
  e.lineBreak = crlf != std::string::npos && crlf < lf ? "\r\n" : "\n";

  std::vector<std::size_t> lineStarts{0};
  for (std::size_t i = 0; i < e.text.size(); ++i) {
    if (e.text[i] == '\r' && i + 1 < e.text.size() && e.text[i + 1] == '\n') ++i;
    if (e.text[i] == '\r' || e.text[i] == '\n') lineStarts.push_back(i + 1);
  }
  const Records& rows = e.clean.Rows;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const std::size_t begin = lineStarts[static_cast<std::size_t>(rows[r].Line) - 1];
    std::size_t end = r + 1 < rows.size()
                          ? lineStarts[static_cast<std::size_t>(rows[r + 1].Line) - 1]
                          : e.text.size();
    if (end > begin && e.text[end - 1] == '\n') --end;
    if (end > begin && e.text[end - 1] == '\r') --end;
    e.spans.emplace_back(begin, end);
  }
  e.malformed.assign(rows.size(), false);
  for (int64_t m : e.clean.MalformedRows) e.malformed[static_cast<std::size_t>(m)] = true;
  return e;
}

// The positions of the delimiters outside quotes in record r.
std::vector<std::size_t> delimitersOf(const Example& e, std::size_t r) {
  std::vector<std::size_t> out;
  bool quoted = false;
  for (std::size_t i = e.spans[r].first; i < e.spans[r].second; ++i) {
    if (e.text[i] == '"') quoted = !quoted;
    if (!quoted && e.text[i] == e.delimiter()) out.push_back(i);
  }
  return out;
}

struct Case {
  std::string what;
  std::string text;
  Expected expected;
  // 1-based record numbers of the damage in the polluted file, each with
  // the record number the clean file has there (0: none).
  std::vector<std::pair<int64_t, int64_t>> damaged;
  // The header's field count changed: the records measured against it say
  // so (each a field count the clean file did not raise) rather than the
  // header itself.
  bool headerWidth = false;
};

Expected sameAs(const Table& t) { return Expected(t.begin(), t.end()); }

// The record r of the example replaced by `record` (its text without the
// line break).
Case replaced(const Example& e, std::size_t r, std::string what, const std::string& record) {
  Case c;
  c.what = std::move(what);
  c.text = e.text.substr(0, e.spans[r].first) + record + e.text.substr(e.spans[r].second);
  c.expected = sameAs(e.table);
  c.expected[r] = std::nullopt;
  c.damaged = {{static_cast<int64_t>(r) + 1, static_cast<int64_t>(r) + 1}};
  return c;
}

std::vector<Case> pollutions(const Example& e) {
  std::vector<Case> out;
  const char d = e.delimiter();
  for (std::size_t r = 0; r < e.table.size(); ++r) {
    if (e.malformed[r] || e.spans[r].first == e.spans[r].second) continue;
    const auto [begin, end] = e.spans[r];
    const std::string record = e.text.substr(begin, end - begin);
    const std::string at = " in record " + std::to_string(r + 1);
    // One quote at each character boundary of the record.
    for (std::size_t k = 0; k <= record.size(); ++k) {
      if (k < record.size() && (static_cast<unsigned char>(record[k]) & 0xC0) == 0x80) continue;
      out.push_back(replaced(e, r, "a quote at byte " + std::to_string(k) + at,
                             record.substr(0, k) + '"' + record.substr(k)));
    }
    const std::vector<std::size_t> delimiters = delimitersOf(e, r);
    if (!delimiters.empty()) {
      const std::size_t gone = delimiters[delimiters.size() / 2] - begin;
      out.push_back(replaced(e, r, "a delimiter missing" + at,
                             record.substr(0, gone) + record.substr(gone + 1)));
      out.back().headerWidth = r == 0;
    }
    // A delimiter inside the first unquoted field of two bytes or more, else
    // at the end.
    std::size_t split = record.size();
    std::size_t fieldStart = 0;
    for (std::size_t k = 0; k <= delimiters.size(); ++k) {
      const std::size_t fieldEnd = k < delimiters.size() ? delimiters[k] - begin : record.size();
      if (fieldEnd - fieldStart >= 2 && record[fieldStart] != '"') {
        split = fieldStart + (fieldEnd - fieldStart) / 2;
        while ((static_cast<unsigned char>(record[split]) & 0xC0) == 0x80) --split;
        break;
      }
      fieldStart = fieldEnd + 1;
    }
    out.push_back(replaced(e, r, "an extra delimiter" + at,
                           record.substr(0, split) + d + record.substr(split)));
    out.back().headerWidth = r == 0;
    if (r > 0 && !delimiters.empty()) {
      std::string spaced = record;
      for (std::size_t p : delimiters) spaced[p - begin] = ' ';
      out.push_back(replaced(e, r, "spaces for delimiters" + at, spaced));
    }
  }

  // Lines above the header.
  const std::string header = e.text.substr(e.spans[0].first, e.spans[0].second - e.spans[0].first);
  const std::string nl = e.lineBreak;
  const std::vector<std::vector<std::string>> preambles = {
      {"Customer export 2026-12-31"},
      {"Customer export 2026-12-31", ""},
      {"# exported 2026-12-31", "# by the billing system"},
      {"Customer export" + std::string(e.table[0].size() - 1, d)},
      {std::string("sep=") + d},
  };
  for (const auto& lines : preambles) {
    Case c;
    c.what = "a preamble of " + std::to_string(lines.size()) + " line(s) starting \"" + lines[0] + "\"";
    for (const std::string& line : lines) {
      c.text += line + nl;
      c.expected.push_back(std::nullopt);
      c.damaged.push_back({static_cast<int64_t>(c.damaged.size()) + 1, 0});
    }
    c.text += e.text;
    for (const Cells& row : e.table) c.expected.push_back(row);
    out.push_back(std::move(c));
  }

  // The header again before the middle record.
  if (e.table.size() >= 3) {
    const std::size_t m = e.table.size() / 2;
    Case c;
    c.what = "the header repeated before record " + std::to_string(m + 1);
    c.text = e.text.substr(0, e.spans[m].first) + header + nl + e.text.substr(e.spans[m].first);
    c.expected = sameAs(e.table);
    c.expected.insert(c.expected.begin() + static_cast<std::ptrdiff_t>(m), std::nullopt);
    c.damaged = {{static_cast<int64_t>(m) + 1, 0}};
    out.push_back(std::move(c));
  }
  return out;
}

// A finding at `row` of the polluted file that the clean file does not have
// at `cleanRow`.
bool namedAt(const Document& polluted, const Document& clean, int64_t row, int64_t cleanRow) {
  for (const Issue& i : polluted.Issues) {
    if (i.Row != row) continue;
    bool before = false;
    for (const Issue& j : clean.Issues) {
      before = before || (cleanRow > 0 && j.Row == cleanRow && j.Code == i.Code &&
                          j.Message == i.Message && j.Column == i.Column);
    }
    if (!before) return true;
  }
  return false;
}

bool namedOnTheRecords(const Document& polluted, const Document& clean) {
  for (std::size_t row = 2; row <= polluted.Rows.size(); ++row) {
    for (const Issue& i : polluted.Issues) {
      if ((i.Code == "uneven-row" || i.Code == "long-row") && i.Row == static_cast<int64_t>(row) &&
          namedAt(polluted, clean, i.Row, i.Row)) {
        return true;
      }
    }
  }
  return false;
}

// What is wrong with the polluted file's diagnosis; empty when nothing. A
// delimiter that is a question (delimiter-choice) is no silent load: the
// table is then checked as the user's answer, the clean file's delimiter,
// reads it.
std::string fault(const Example& e, const Case& c, bool& asked) {
  Document p = analyze(e.bytes(c.text));
  asked = !p.DelimiterConfirmed;
  if (asked) {
    if (!p.Counts.contains("delimiter-choice")) return "delimiter not confirmed, and not said";
    p = Analyze(e.bytes(c.text), "polluted.csv", ParseOptions{"auto", e.clean.Delimiter, true, "strict"});
  } else if (p.Delimiter != e.clean.Delimiter) {
    return "delimiter " + p.Delimiter + " confirmed";
  }
  const Table t = tableOf(p);
  if (t.size() != c.expected.size()) {
    return std::to_string(t.size()) + " records, not " + std::to_string(c.expected.size());
  }
  for (std::size_t r = 0; r < t.size(); ++r) {
    if (c.expected[r] && t[r] != *c.expected[r]) return "record " + std::to_string(r + 1) + " differs";
  }
  if (c.headerWidth) {
    return namedOnTheRecords(p, e.clean) ? "" : "no record says the header's width changed";
  }
  for (auto [row, cleanRow] : c.damaged) {
    if (!namedAt(p, e.clean, row, cleanRow)) return "no finding at record " + std::to_string(row);
  }
  return {};
}

const char* const kFiles[] = {"broken-quote.csv",     "crm-duplicate-headers.csv",
                              "excel-semicolon-bom.csv", "gene-list.csv",
                              "utf16-tab-export.tsv",  "windows1252-comma.csv"};

TEST(PollutedExamples, EveryPollutionIsNamedAndTheRestReadsAsTheCleanFile) {
  const char* out = std::getenv("TABULIX_POLLUTED_OUT");
  std::size_t cases = 0;
  std::size_t asked = 0;
  std::vector<std::string> faults;
  for (const char* file : kFiles) {
    const Example e = load(file);
    ASSERT_FALSE(e.table.empty()) << file;
    ASSERT_TRUE(e.clean.DelimiterConfirmed) << file;
    for (const Case& c : pollutions(e)) {
      ++cases;
      if (out) {
        std::ofstream(std::string(out) + "/" + std::to_string(cases) + "-" + file,
                      std::ios::binary)
            << e.bytes(c.text);
      }
      bool question = false;
      const std::string f = fault(e, c, question);
      asked += question ? 1 : 0;
      if (!f.empty()) faults.push_back("#" + std::to_string(cases) + " " + file + ", " + c.what + ": " + f);
    }
  }
  EXPECT_GT(cases, 1000u);
  std::string listed;
  for (std::size_t i = 0; i < faults.size() && i < 40; ++i) listed += faults[i] + "\n";
  EXPECT_TRUE(faults.empty()) << faults.size() << " of " << cases << " polluted files:\n" << listed;
  std::printf("%zu polluted files, %zu with the delimiter asked\n", cases, asked);
}

// A file in a legacy code page either reads as its UTF-8 original or says
// that its encoding is in doubt; it never loads as other characters. Chosen
// by name, the page reads it as the original (where this build reads the
// page at all; else the encoding is refused).
TEST(PollutedExamples, CodePageFilesReadAsTheirOriginalOrAreFlagged) {
  const std::string dir = std::string(TABULIX_TESTDATA) + "/codepages/";
  const std::pair<const char*, CodePage> pages[] = {
      {"windows1250", CodePage::Windows1250}, {"windows1251", CodePage::Windows1251},
      {"macroman", CodePage::MacRoman},       {"shiftjis", CodePage::ShiftJIS},
      {"gb18030", CodePage::GB18030},
  };
  for (const auto& [name, page] : pages) {
    const Document original = analyze(readAll(dir + name + ".utf8.csv"));
    const std::string bytes = readAll(dir + name + ".csv");
    ASSERT_GE(original.Rows.size(), 4u) << name;
    const Document d = analyze(bytes);
    const bool flagged = d.Counts.contains("encoding-choice") || d.Counts.contains("encoding-error");
    EXPECT_TRUE(flagged || (d.EncodingConfirmed && tableOf(d) == tableOf(original) &&
                            d.Delimiter == original.Delimiter))
        << name << " read as " << d.Encoding;

    const Document chosen = Analyze(bytes, "chosen.csv", ParseOptions{name, "auto", true, "strict"});
    if (canDecodeCodePage(page)) {
      EXPECT_EQ(chosen.Encoding, name);
      EXPECT_EQ(tableOf(chosen), tableOf(original)) << name;
      EXPECT_EQ(chosen.Delimiter, original.Delimiter) << name;
      EXPECT_TRUE(chosen.DelimiterConfirmed) << name;
    } else {
      EXPECT_TRUE(chosen.Counts.contains("encoding-error")) << name;
    }
  }
}

}  // namespace
}  // namespace tabulix
