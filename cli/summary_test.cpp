/*
 * Checks the findings and code page parts of documentSummary by analyzing small texts held in
 * memory and comparing the output literally. Spacing, wording and order are all part of what is
 * expected, so a change to the summary's layout has to be made here as well.
 */
#include "cli/summary.h"

#include <gtest/gtest.h>

#include <string>

namespace tabulix {
namespace {

// Encoding, delimiter and quote mode are fixed, so these tests do not depend on detection; only
// the header setting varies.
Document analyzed(const std::string& text, bool header) {
  return Analyze(text, "cards.csv", ParseOptions{"utf8", ",", header, "strict"});
}

// Each line of the summary that follows the one beginning with `code`.
std::string linesUnder(const std::string& summary, const std::string& code) {
  // The two spaces and the " (" tie the match to a code's own line; a code that is absent gives an
  // empty string.
  const std::size_t at = summary.find("  " + code + " (");
  if (at == std::string::npos) return {};
  const std::size_t from = summary.find('\n', at) + 1;
  // Moves on a line at a time while the indent is six spaces, and the next code's line has only
  // two. Each line must end in a line break: without one, find gives npos and adding 1 would start
  // again at 0.
  std::size_t to = from;
  while (to < summary.size() && summary.compare(to, 6, "      ") == 0) to = summary.find('\n', to) + 1;
  return summary.substr(from, to - from);
}

TEST(DocumentSummary, NamesTheColumnsOfEachFieldFinding) {
  std::string text = "card_number,zip,name,,zip\n";
  for (int i = 0; i < 30; ++i) text += "0041" + std::to_string(i) + ",0" + std::to_string(1000 + i) + ",=x,,\n";
  // Adds a formula cell but no leading zeros, so formula-risk reaches 31 while identifier-risk
  // stays at 30 per field.
  text += "1,2,@y,,\n";
  const std::string summary = cli::documentSummary(analyzed(text, true));
  EXPECT_EQ(linesUnder(summary, "identifier-risk"),
            "      in \"card_number\" (30), \"zip\" (30)\n"
            "      at record 2 field 1, record 2 field 2, record 3 field 1, record 3 field 2, "
            "record 4 field 1, ...\n");
  // The 21 characters are exactly the first line, which leaves the locations out of the
  // comparison.
  EXPECT_EQ(linesUnder(summary, "formula-risk").substr(0, 21), "      in \"name\" (31)\n");
  EXPECT_EQ(linesUnder(summary, "empty-header"), "      in field 4\n      at record 1 field 4\n");
  // Field 2 is listed as the first holder of the name, yet only the repeat in field 5 has a
  // location.
  EXPECT_EQ(linesUnder(summary, "duplicate-header"),
            "      in \"zip\" (field 2), \"zip\" (field 5)\n      at record 1 field 5\n");
}

TEST(DocumentSummary, WithoutAHeaderNamesFieldNumbersAndCutsTheList) {
  std::string row;
  for (int c = 0; c < 11; ++c) {
    if (c > 0) row += ',';
    row += "=1";
  }
  // The last record has one field, so field 1 counts 3 and the others 2; of 11 fields 8 are named,
  // leaving 3.
  const std::string summary = cli::documentSummary(analyzed(row + "\n" + row + "\n=3\n", false));
  EXPECT_NE(summary.find("      in field 1 (3), field 2 (2), field 3 (2), field 4 (2), field 5 (2), "
                         "field 6 (2), field 7 (2), field 8 (2), +3 more columns\n"),
            std::string::npos)
      << summary;
}

// A code whose findings say different things names each sentence once, the
// first on the code's line.
TEST(DocumentSummary, NamesEachOutcomeOfADateRiskOnce) {
  const std::string summary = cli::documentSummary(
      analyzed("gene,when\nSEPT2,2020-05-07\nDEC1,unknown\nTP53,2021-01-31\n", true));
  EXPECT_NE(summary.find("  date-risk (warning) x4: Excel opens this cell as a date; LibreOffice keeps "
                         "it as text.\n"),
            std::string::npos)
      << summary;
  // The locations run through the first field before the second. All four findings are listed, so
  // no "..." follows.
  EXPECT_EQ(linesUnder(summary, "date-risk"),
            "      also: Excel and LibreOffice open this cell as a date; Excel shows and saves it in "
            "its own date format.\n"
            "      in \"gene\" (2), \"when\" (2)\n"
            "      at record 2 field 1, record 3 field 1, record 2 field 2, record 4 field 2\n");
}

// Bytes only a code page reads: each page's reading of the same lines stands
// under the encoding, likeliest first, until one is chosen. A control in a
// sample is escaped like any text from the file.
TEST(DocumentSummary, ShowsEachCodePagesReadingUntilOneIsChosen) {
  // Windows-1251 text that is not valid UTF-8: D2 would need a continuation byte after it, and E8
  // is not one. The 1B is the control character that must appear escaped.
  const std::string bytes = "\xD2\xE8\xEF;\xCD\xEE\xEC\xE5\xF0\n\xCF\xB8\xF2\xF0\x1B;1\n";
  const std::string guessed = cli::documentSummary(Analyze(bytes, "a.csv", ParseOptions{"auto", "", true, ""}));
  EXPECT_NE(guessed.find("  Encoding      windows1252 (not confirmed)\n"
                         "  Code pages    windows1251, Windows-1251 (Cyrillic), the likeliest:\n"
                         "                  Тип;Номер\n"
                         "                  Пётр\\x1b;1\n"),
            std::string::npos)
      << guessed;
  const std::string chosen =
      cli::documentSummary(Analyze(bytes, "a.csv", ParseOptions{"windows1251", "", true, ""}));
  // Delimiter directly after Encoding shows that the code page lines are gone.
  EXPECT_NE(chosen.find("  Encoding      windows1251 (confirmed)\n  Delimiter"), std::string::npos) << chosen;
}

}  // namespace
}  // namespace tabulix
