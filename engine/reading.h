// What a spreadsheet makes of one cell's text when it opens the file with its
// defaults, for the two readers users meet: Excel (en-US, a double-click on
// the file) and LibreOffice Calc (en-US, the import dialog's defaults). The
// one place these rules live: formula risk, identifier risk, date risk and
// number risk all ask it. ARCHITECTURE.md lists the rules with an example
// and a source each.
#pragma once

#include <cstdint>
#include <string_view>

namespace tabulix {

// What a reader opens a cell as.
enum class Opens : unsigned char { Text, Number, Date, Time, DateTime, Boolean, Formula };

// The form a reader recognises in the text; the findings key on it.
enum class Form : unsigned char {
  Text,          // nothing that either reader converts, or a number whose digits stay
  Number,        // a number either reader keeps digit for digit: 123, -.42, 1,234, 1.5E-3, 5%
  LongInteger,   // an integer of 12 to 15 digits: 123456789012
  ManyDigits,    // a number of more than 15 significant digits: 0.12345678901234567
  CodeExponent,  // digits, an E and digits: 2310009E13
  PartialDate,   // a day and a month without a year: 1-2, Mar-2, 2-Mar, SEPT2
  FullDate,      // a date with its year in a form Excel reads: 5/7/2020, 7-May-2020, Jun-92, Dec 32
  IsoDate,       // 2020-05-07
  IsoDateTime,   // 2020-05-07T10:30:00
  DateTime,      // a date and a time: 2020-05-07 10:30, 5/7/2020 10:30
  Time,          // 1:30, 10:30:15, 10 p
  Boolean,       // TRUE, false
  Formula,       // a formula for Excel: =A1, -Always, @name
};

struct Reading {
  Form form = Form::Text;
  Opens excel = Opens::Text;
  Opens libreOffice = Opens::Text;
  // For a number that LibreOffice opens: whether the number it shows and
  // saves holds every significant digit of the text (a 16-digit integer
  // below 2^53 does; 0.12345678901234567 does not).
  bool libreOfficeKeepsDigits = true;
};

// What each reader opens `cell` as.
Reading readCell(std::string_view cell);

namespace reading_detail {
// For the first two letters of a word (a-z each), the third letters that
// begin a month name or TRUE or FALSE, one bit each.
struct WordStarts {
  uint32_t third[26 * 26] = {};
  constexpr WordStarts() {
    const char* const words[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul",
                                 "aug", "sep", "oct", "nov", "dec", "tru", "fal"};
    for (const char* w : words) third[(w[0] - 'a') * 26 + (w[1] - 'a')] |= 1u << (w[2] - 'a');
  }
};
inline constexpr WordStarts kWordStarts;

constexpr bool asciiLetter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
}  // namespace reading_detail

// Whether readCell can find more than text in `cell`: it begins with a
// digit, a sign, a point, a space, a parenthesis or a dollar sign, or with
// the first three letters of a month name or of TRUE or FALSE (either case).
// Most cells of a file are ruled out here, without a call.
inline bool worthReading(std::string_view cell) {
  using namespace reading_detail;
  if (cell.empty()) return false;
  const auto c = static_cast<unsigned char>(cell[0]);
  if (!asciiLetter(c)) {
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == ' ' || c == '(' ||
           c == '$';
  }
  if (cell.size() < 3) return false;
  const auto b = static_cast<unsigned char>(cell[1]), t = static_cast<unsigned char>(cell[2]);
  if (!asciiLetter(b) || !asciiLetter(t)) return false;
  return (kWordStarts.third[((c | 0x20) - 'a') * 26 + ((b | 0x20) - 'a')] >> ((t | 0x20) - 'a')) & 1;
}

// The bytes a formula-risk cell can begin with: the leading white space the
// rule looks past, its four signs and the lead byte of their fullwidth forms.
// Most cells are ruled out by this test alone, before any call.
constexpr bool mayBeginFormula(unsigned char first) {
  return first == '=' || first == '+' || first == '-' || first == '@' || first == ' ' ||
         first == '\t' || first == '\n' || first == '\r' || first == 0xEF;
}

// A spreadsheet may evaluate the cell as a formula: it begins with = + - @
// (after leading spaces, tabs and line breaks; or it begins with a tab or a
// line break), and no reader opens it as a number (-.42, -34.16%, -1,234,
// -6.4E-05 are numbers) and it holds something a formula could compute (a
// lone -, --, or a rule such as +----+ holds nothing; Excel keeps it as text).
bool FormulaRisk(std::string_view cell);

// A spreadsheet may turn the digit string into a number: after surrounding
// white space only ASCII digits remain, and either more than 15 of them or
// 2 to 15 beginning with 0.
bool IdentifierRisk(std::string_view cell);

// What a date-risk or number-risk finding says, and whether it stands only
// where the cell's column is not wholly of its kind.
struct CellRisk {
  enum Kind : unsigned char { None, Date, Number } kind = None;
  // Raised only where the column is not wholly dates (for a date) or wholly
  // numbers (for an E-notation code).
  bool dependsOnColumn = false;
  std::string_view message;  // names the readers and what each does
};

// The date or number risk of a cell read as `reading`. A cell that raises
// identifier-risk is not asked: it does not also raise number-risk.
CellRisk cellRisk(const Reading& reading);

// For the column rules: a reading that makes its cell part of a date column
// (any date or time) or of a number column (any number).
constexpr bool datesColumnForm(const Reading& r) {
  return r.excel == Opens::Date || r.excel == Opens::Time || r.excel == Opens::DateTime ||
         r.libreOffice == Opens::Date || r.libreOffice == Opens::DateTime;
}
constexpr bool numbersColumnForm(const Reading& r) {
  return r.excel == Opens::Number || r.libreOffice == Opens::Number;
}

}  // namespace tabulix
