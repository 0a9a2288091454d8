#include "engine/reading.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/reading_test_support.h"

namespace tabulix {
namespace {

const char* name(Opens o) {
  static const char* const kNames[] = {"text", "number", "date", "time", "date-time", "boolean",
                                       "formula"};
  return kNames[static_cast<int>(o)];
}

TEST(ReadCell, EveryExampleOfTheRuleTable) {
  for (const ReadingExample& e : kReadingExamples) {
    const Reading r = readCell(e.text);
    EXPECT_EQ(static_cast<int>(r.form), static_cast<int>(e.form)) << e.text;
    EXPECT_STREQ(name(r.excel), name(e.excel)) << "Excel, " << e.text;
    EXPECT_STREQ(name(r.libreOffice), name(e.libreOffice)) << "LibreOffice, " << e.text;
    if (r.libreOffice == Opens::Number) {
      EXPECT_EQ(r.libreOfficeKeepsDigits, e.libreOfficeKeepsDigits) << e.text;
    }
  }
}

TEST(FormulaRisk, Table) {
  const std::pair<std::string, bool> cases[] = {
      {"=A1", true},
      {" \t@x", true},
      {"\xEF\xBC\x8D" "1", true},  // fullwidth hyphen-minus: no reader's number
      {"\xEF\xBC\x9D" "SUM()", true},
      {"\xEF\xBC\x8B", true},
      {"\xEF\xBC\xA0" "user", true},
      {"\nanything", true},  // a leading line break or tab is a risk whatever follows
      {"\r", true},
      {"\t-3", true},
      {"a=b", false},
      {"", false},
      {"   ", false},
      {"\xC2\xA0=1", false},  // NO-BREAK SPACE is not stripped
      {"\x0B=1", false},      // nor is VT
      {"'=1", false},         // the apostrophe prefix neutralises
      {"\xEF\xBC\x8C", false},  // fullwidth comma
      // What Excel evaluates stays a risk.
      {"-Always", true},
      {"- item", true},
      {"@name", true},
      {"-A1", true},
      {"--3", true},
      {"-+3", true},
      {"-2+3", true},
      {"-3,", true},
      {"-1.5,2", true},
      {"-3\n", true},
      {"-1e400", true},  // beyond a double: no number, so a formula
      {"+41 44 668 18 00", true},
      {"=-3", true},
      {"-\xEF\xBC\x91", true},  // fullwidth digit one
      {"-\xD9\xA1", true},      // Arabic-Indic digit one
      {"-2020-05-07", true},
      // A number for either reader, in every form, is not.
      {"-86.362829", false},
      {"-3", false},
      {"-0", false},
      {"-.42", false},
      {"-3.", false},
      {"-01", false},
      {"-00", false},
      {"-1,234,567", false},
      {"-3,5", false},
      {"-1E5", false},
      {"-6.39651E-05", false},
      {"-34.16%", false},
      {"-$5", false},
      {"-1 1/2", false},
      {"-1234567890123456789", false},
      {"+1", false},
      {"+0123", false},
      {"  +1", false},
      {" -3", false},
      {"-3 ", false},
      // Signs with nothing to compute: Excel keeps the text.
      {"-", false},
      {"--", false},
      {"- - -", false},
      {"+----+", false},
      {"+====+", false},
      {"=", false},
      {"-/-", false},
      {"--:--", false},
      {"\xE2\x88\x92" "1", false},  // U+2212 MINUS SIGN was never a leading sign here
  };
  for (const auto& [cell, risk] : cases) EXPECT_EQ(FormulaRisk(cell), risk) << cell;
}

TEST(IdentifierRisk, Table) {
  const std::pair<std::string, bool> cases[] = {
      {"0123", true},
      {" 007 ", true},
      {"00", true},
      {"1234567890123456", true},  // 16 digits
      {"\xE3\x80\x80" "0012" "\xC2\xA0", true},  // IDEOGRAPHIC SPACE / NO-BREAK SPACE trimmed
      {"0", false},
      {"123", false},
      {"123456789012345", false},  // 15 digits not starting with 0
      {"012345678901234", true},   // 15 digits starting with 0
      {"0x12", false},
      {"+0123", false},
      {"012 345", false},
      {"\xEF\xBC\x90" "12", false},  // fullwidth digit zero
      {"", false},
      {"   ", false},
      {"\xE2\x80\x8B" "0123", false},  // ZERO WIDTH SPACE is not white space
  };
  for (const auto& [cell, risk] : cases) EXPECT_EQ(IdentifierRisk(cell), risk) << cell;
}

// Each outcome's sentence names what both readers do, and the column rules
// apply to exactly the full dates, times and E-notation codes.
TEST(CellRisk, NamesTheReadersAndWhichRisksDependOnTheColumn) {
  struct Case {
    const char* text;
    CellRisk::Kind kind;
    bool dependsOnColumn;
    const char* message;
  };
  const Case cases[] = {
      {"SEPT2", CellRisk::Date, false, "Excel opens this cell as a date; LibreOffice keeps it as text."},
      {"5/7/2020", CellRisk::Date, true, "Excel opens this cell as a date; LibreOffice keeps it as text."},
      {"2020-05-07", CellRisk::Date, true,
       "Excel and LibreOffice open this cell as a date; Excel shows and saves it in its own date "
       "format."},
      {"2020-05-07T10:30:00", CellRisk::Date, true,
       "LibreOffice opens this cell as a date and time; Excel keeps it as text."},
      {"2020-05-07 10:30", CellRisk::Date, true,
       "Excel opens this cell as a date and time; LibreOffice keeps it as text."},
      {"1:30", CellRisk::Date, true, "Excel opens this cell as a time; LibreOffice keeps it as text."},
      {"0.12345678901234567", CellRisk::Number, false,
       "Excel and LibreOffice keep only the first 15 significant digits of this number; the rest "
       "are lost."},
      {"-1234567890123456", CellRisk::Number, false,
       "Excel keeps only the first 15 significant digits of this number; LibreOffice keeps them "
       "all."},
      {"12345678901234567%", CellRisk::Number, false,
       "Excel keeps only the first 15 significant digits of this number; LibreOffice keeps it as "
       "text."},
      {"123456789012", CellRisk::Number, false,
       "Excel shows and saves this number in scientific form, such as 1.23457E+11; LibreOffice "
       "keeps its digits."},
      {"2310009E13", CellRisk::Number, true,
       "Excel and LibreOffice open this code as a number in E-notation, such as 2.31E+19; its "
       "text is lost."},
      {"12.5", CellRisk::None, false, ""},
      {"TRUE", CellRisk::None, false, ""},
      {"=1", CellRisk::None, false, ""},
  };
  for (const Case& c : cases) {
    const CellRisk risk = cellRisk(readCell(c.text));
    EXPECT_EQ(risk.kind, c.kind) << c.text;
    EXPECT_EQ(risk.dependsOnColumn, c.dependsOnColumn) << c.text;
    EXPECT_EQ(risk.message, c.message) << c.text;
  }
}

}  // namespace
}  // namespace tabulix
