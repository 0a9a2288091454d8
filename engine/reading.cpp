#include "reading.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "text.h"

namespace tabulix {

namespace {

// What the findings say, one sentence per outcome, each naming what the two
// readers do.
constexpr std::string_view kExcelDate = "Excel opens this cell as a date; LibreOffice keeps it as text.";
constexpr std::string_view kExcelDateTime =
    "Excel opens this cell as a date and time; LibreOffice keeps it as text.";
constexpr std::string_view kExcelTime = "Excel opens this cell as a time; LibreOffice keeps it as text.";
constexpr std::string_view kBothDate =
    "Excel and LibreOffice open this cell as a date; Excel shows and saves it in its own date "
    "format.";
constexpr std::string_view kLibreOfficeDateTime =
    "LibreOffice opens this cell as a date and time; Excel keeps it as text.";
constexpr std::string_view kBothLoseDigits =
    "Excel and LibreOffice keep only the first 15 significant digits of this number; the rest "
    "are lost.";
constexpr std::string_view kExcelLosesDigits =
    "Excel keeps only the first 15 significant digits of this number; LibreOffice keeps them "
    "all.";
constexpr std::string_view kExcelLosesDigitsOfText =
    "Excel keeps only the first 15 significant digits of this number; LibreOffice keeps it as "
    "text.";
constexpr std::string_view kExcelScientific =
    "Excel shows and saves this number in scientific form, such as 1.23457E+11; LibreOffice "
    "keeps its digits.";
constexpr std::string_view kBothExponent =
    "Excel and LibreOffice open this code as a number in E-notation, such as 2.31E+19; its text "
    "is lost.";

constexpr bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::string_view trimSpaces(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && s[b] == ' ') ++b;
  while (e > b && s[e - 1] == ' ') --e;
  return s.substr(b, e - b);
}

// ---------------------------------------------------------------- numbers

// A number in Excel's grammar, the wider of the two: [sign] [$] whole part
// with commas between digits, [. fraction], [E [sign] digits], [%]; or the
// same without a sign in parentheses.
struct Number {
  bool ok = false;
  bool sign = false, parens = false, currency = false, percent = false;
  bool commas = false, groupedByThree = true;
  bool point = false, exponent = false;
  bool inRange = true;
  int whole = 0;        // digits of the whole part from its first nonzero digit
  int significant = 0;  // digits from the first nonzero one to the last one written
  char digits16[17] = {};  // the whole part's digits when `whole` is 16 (for the 2^53 test)
};

Number parseNumber(std::string_view s) {
  Number n;
  std::size_t i = 0, end = s.size();
  if (end == 0) return n;
  if (s[0] == '(') {
    if (s[end - 1] != ')') return n;
    n.parens = true;
    ++i;
    --end;
  }
  if (i < end && (s[i] == '+' || s[i] == '-')) {
    if (n.parens) return n;
    n.sign = true;
    ++i;
  }
  if (i < end && s[i] == '$') {
    n.currency = true;
    ++i;
  }
  const std::size_t mantissa = i;
  int wholeAll = 0, group = 0, fraction = 0;
  bool firstGroup = true, nonzero = false;
  int leadingFractionZeros = 0;
  for (; i < end; ++i) {
    const char c = s[i];
    if (isDigit(static_cast<unsigned char>(c))) {
      ++wholeAll;
      ++group;
      if (c != '0') nonzero = true;
      if (nonzero) {
        if (n.whole < 16) n.digits16[n.whole] = c;
        ++n.whole;
        ++n.significant;
      }
    } else if (c == ',' && group > 0 && i + 1 < end && isDigit(static_cast<unsigned char>(s[i + 1]))) {
      if (firstGroup ? group > 3 : group != 3) n.groupedByThree = false;
      n.commas = true;
      firstGroup = false;
      group = 0;
    } else {
      break;
    }
  }
  if (n.commas && group != 3) n.groupedByThree = false;
  if (i < end && s[i] == '.') {
    n.point = true;
    for (++i; i < end && isDigit(static_cast<unsigned char>(s[i])); ++i) {
      ++fraction;
      if (s[i] != '0') nonzero = true;
      if (nonzero) {
        ++n.significant;
      } else {
        ++leadingFractionZeros;
      }
    }
  }
  if (wholeAll + fraction == 0) return n;
  long exponentValue = 0;
  if (i < end && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    bool negative = false;
    if (j < end && (s[j] == '+' || s[j] == '-')) negative = s[j++] == '-';
    if (j == end || !isDigit(static_cast<unsigned char>(s[j]))) return n;
    for (; j < end && isDigit(static_cast<unsigned char>(s[j])); ++j) {
      if (exponentValue < 100000) exponentValue = exponentValue * 10 + (s[j] - '0');
    }
    if (negative) exponentValue = -exponentValue;
    n.exponent = true;
    i = j;
  }
  if (i < end && s[i] == '%') {
    n.percent = true;
    ++i;
  }
  if (i != end) return n;
  if (n.exponent && (n.commas || n.percent || n.currency)) return n;
  n.ok = true;
  if (n.significant > 0) {
    // The power of ten of the first significant digit, and beyond the
    // largest double (about 1.8E+308) neither reader has a number.
    const long magnitude = (n.whole > 0 ? n.whole - 1 : -(leadingFractionZeros + 1)) + exponentValue;
    if (magnitude > 308) {
      n.inRange = false;
    } else if (magnitude == 308) {
      std::string plain;
      for (std::size_t k = mantissa; k < end; ++k) {
        if (s[k] != ',' && s[k] != '%') plain.push_back(s[k]);
      }
      n.inRange = std::isfinite(std::strtod(plain.c_str(), nullptr));
    }
  }
  return n;
}

// A fraction after a whole number, which Excel opens as a number: 1 1/2.
bool wholeAndFraction(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  const std::size_t a = i;
  while (i < s.size() && isDigit(static_cast<unsigned char>(s[i]))) ++i;
  if (i == a || i == s.size() || s[i] != ' ') return false;
  const std::size_t b = ++i;
  while (i < s.size() && isDigit(static_cast<unsigned char>(s[i]))) ++i;
  if (i == b || i == s.size() || s[i] != '/') return false;
  const std::size_t c = ++i;
  bool nonzero = false;
  for (; i < s.size() && isDigit(static_cast<unsigned char>(s[i])); ++i) nonzero |= s[i] != '0';
  return i == s.size() && i > c && nonzero;
}

// ---------------------------------------------------------------- dates and times

constexpr int kDaysIn[13] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

bool validDay(int year, int month, int day) {
  if (month < 1 || month > 12 || day < 1 || day > kDaysIn[month]) return false;
  return month != 2 || day < 29 || leap(year);
}

// A run of ASCII digits at `i`: its length and value (capped).
struct Digits {
  int length = 0;
  int value = 0;
};

Digits digitsAt(std::string_view s, std::size_t& i) {
  Digits d;
  for (; i < s.size() && isDigit(static_cast<unsigned char>(s[i])); ++i) {
    ++d.length;
    if (d.value < 100000) d.value = d.value * 10 + (s[i] - '0');
  }
  return d;
}

// The month an English month name (full, three letters, or "Sept") names, or 0.
int monthNamed(std::string_view word) {
  static constexpr std::string_view kNames[12] = {
      "january", "february", "march",     "april",   "may",      "june",
      "july",    "august",   "september", "october", "november", "december"};
  if (word.size() < 3 || word.size() > 9) return 0;
  char w[9];
  for (std::size_t k = 0; k < word.size(); ++k) w[k] = lower(word[k]);
  const std::string_view lw(w, word.size());
  for (int m = 0; m < 12; ++m) {
    if (lw == kNames[m] || lw == kNames[m].substr(0, 3)) return m + 1;
  }
  return lw == "sept" ? 9 : 0;
}

// A time of day in Excel's forms: H:MM, H:MM:SS, H:MM:SS.f, each with an
// optional AM or PM (or A, P), and H followed by a space and AM or PM.
bool timeOfDay(std::string_view s) {
  std::size_t i = 0;
  const Digits h = digitsAt(s, i);
  if (h.length == 0 || h.length > 2) return false;
  bool clock = false;
  if (i < s.size() && s[i] == ':') {
    ++i;
    const Digits m = digitsAt(s, i);
    if (m.length != 2 || m.value > 59) return false;
    clock = true;
    if (i < s.size() && s[i] == ':') {
      ++i;
      const Digits sec = digitsAt(s, i);
      if (sec.length != 2 || sec.value > 59) return false;
      if (i < s.size() && s[i] == '.') {
        ++i;
        if (digitsAt(s, i).length == 0) return false;
      }
    }
  }
  if (i == s.size()) return clock && h.value <= 23;
  if (s[i] == ' ') ++i;
  const std::string_view rest = s.substr(i);
  const bool meridiem = rest.size() <= 2 && !rest.empty() &&
                        (lower(rest[0]) == 'a' || lower(rest[0]) == 'p') &&
                        (rest.size() == 1 || lower(rest[1]) == 'm');
  if (!meridiem) return false;
  if (!clock && i == static_cast<std::size_t>(h.length)) return false;  // "10p": the space is needed without a colon
  return h.value <= 12;
}

// LibreOffice's ISO 8601 time after the T: hh:mm:ss with an optional fraction.
bool isoTime(std::string_view s) {
  std::size_t i = 0;
  const Digits h = digitsAt(s, i);
  if (h.length != 2 || h.value > 23 || i == s.size() || s[i++] != ':') return false;
  const Digits m = digitsAt(s, i);
  if (m.length != 2 || m.value > 59 || i == s.size() || s[i++] != ':') return false;
  const Digits sec = digitsAt(s, i);
  if (sec.length != 2 || sec.value > 59) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (digitsAt(s, i).length == 0) return false;
  }
  return i == s.size();
}

// A year as Excel reads it after a day and a month: 1, 2 or 4 digits.
int yearOf(const Digits& y) {
  if (y.length == 4) return y.value;
  if (y.length >= 1 && y.length <= 2) return y.value < 30 ? 2000 + y.value : 1900 + y.value;
  return -1;
}

// Dates made of numbers: m-d, m/d, m-yy, yyyy-mm-dd, m/d/yyyy, each of the
// full ones optionally followed by a time.
Form numericDate(std::string_view s) {
  std::size_t i = 0;
  const Digits a = digitsAt(s, i);
  if (a.length == 0 || i == s.size() || (s[i] != '-' && s[i] != '/')) return Form::Text;
  const char sep = s[i++];
  const Digits b = digitsAt(s, i);
  if (b.length == 0) return Form::Text;
  if (i == s.size()) {
    // Two numbers: a month and a day (no year), or a month and a year, which
    // is a date with its year like any full one.
    if (a.length > 2 || a.value < 1 || a.value > 12) return Form::Text;
    if (b.length <= 2 && b.value >= 1 && b.value <= kDaysIn[a.value]) return Form::PartialDate;
    if (b.length == 2 || (b.length == 4 && b.value >= 1900)) return Form::FullDate;
    return Form::Text;
  }
  if (s[i] != sep) return Form::Text;
  ++i;
  const Digits c = digitsAt(s, i);
  bool iso = false;
  if (a.length == 4) {
    if (b.length > 2 || c.length == 0 || c.length > 2 || !validDay(a.value, b.value, c.value)) {
      return Form::Text;
    }
    iso = sep == '-' && b.length == 2 && c.length == 2;
  } else if (a.length <= 2) {
    const int year = yearOf(c);
    if (b.length > 2 || year < 0 || !validDay(year, a.value, b.value)) return Form::Text;
  } else {
    return Form::Text;
  }
  if (i == s.size()) return iso ? Form::IsoDate : Form::FullDate;
  if (iso && s[i] == 'T') return isoTime(s.substr(i + 1)) ? Form::IsoDateTime : Form::Text;
  if (s[i] == ' ' && timeOfDay(s.substr(i + 1))) return Form::DateTime;
  return Form::Text;
}

// Dates with a month name: Mar-2, 2-Mar, SEPT2, Dec 32, 7-May-2020, May 7, 2020.
Form namedDate(std::string_view s) {
  std::size_t i = 0;
  if (isDigit(static_cast<unsigned char>(s[0]))) {
    const Digits d = digitsAt(s, i);
    if (d.length > 2 || i == s.size()) return Form::Text;
    const char sep = s[i];
    if (sep != '-' && sep != '/' && sep != ' ') return Form::Text;
    const std::size_t w = ++i;
    while (i < s.size() && ((s[i] | 0x20) >= 'a' && (s[i] | 0x20) <= 'z')) ++i;
    const int month = monthNamed(s.substr(w, i - w));
    if (month == 0 || d.value < 1 || d.value > kDaysIn[month]) return Form::Text;
    if (i == s.size()) return Form::PartialDate;
    if (s[i] != sep) return Form::Text;
    ++i;
    const Digits y = digitsAt(s, i);
    const int year = yearOf(y);
    return i == s.size() && year >= 0 && validDay(year, month, d.value) ? Form::FullDate
                                                                         : Form::Text;
  }
  while (i < s.size() && ((s[i] | 0x20) >= 'a' && (s[i] | 0x20) <= 'z')) ++i;
  const int month = monthNamed(s.substr(0, i));
  if (month == 0 || i == s.size()) return Form::Text;
  char sep = 0;
  if (s[i] == '-' || s[i] == '/' || s[i] == ' ') sep = s[i++];
  const Digits d = digitsAt(s, i);
  if (d.length == 0) return Form::Text;
  if (i == s.size()) {
    // A day of the month (no year), or else a year: Dec 32 is December 1932,
    // Jun-92 June 1992, dates with their year like any full one.
    if (d.length <= 2 && d.value >= 1 && d.value <= kDaysIn[month]) return Form::PartialDate;
    return d.length == 2 || d.length == 4 ? Form::FullDate : Form::Text;
  }
  // A full date: May 7, 2020 / May 7 2020 / May-7-2020.
  if (sep == 0 || d.length > 2) return Form::Text;
  if (sep == ' ' && s[i] == ',') ++i;
  if (i == s.size() || s[i] != sep) return Form::Text;
  ++i;
  const Digits y = digitsAt(s, i);
  const int year = yearOf(y);
  return i == s.size() && year >= 0 && validDay(year, month, d.value) ? Form::FullDate
                                                                       : Form::Text;
}

bool isBoolean(std::string_view s) {
  if (s.size() != 4 && s.size() != 5) return false;
  char w[5];
  for (std::size_t k = 0; k < s.size(); ++k) w[k] = lower(s[k]);
  const std::string_view lw(w, s.size());
  return lw == "true" || lw == "false";
}

// The four signs that start a formula, and their fullwidth forms.
std::size_t signLength(std::string_view s) {
  if (s.empty()) return 0;
  const char c = s[0];
  if (c == '=' || c == '+' || c == '-' || c == '@') return 1;
  if (s.size() >= 3 && static_cast<unsigned char>(c) == 0xEF &&
      static_cast<unsigned char>(s[1]) == 0xBC) {
    const auto t = static_cast<unsigned char>(s[2]);
    if (t == 0x9D || t == 0x8B || t == 0x8D || t == 0xA0) return 3;
  }
  return 0;
}

// Text that holds nothing a formula could compute: only signs, operators,
// points, colons, bars, underscores and spaces (-, --, +----+, =====, -/-).
// Excel refuses such a formula as incomplete and keeps the text.
bool inert(std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '-': case '+': case '=': case '*': case '/': case '_': case '~': case '.':
      case ':': case '|': case '<': case '>': case ' ':
        break;
      default:
        return false;
    }
  }
  return true;
}

Reading numberReading(const Number& n) {
  Reading r;
  if (!n.ok || !n.inRange) return r;
  r.excel = Opens::Number;
  const bool libreOffice =
      !n.parens && !n.currency && !n.percent && (!n.commas || n.groupedByThree);
  if (libreOffice) r.libreOffice = Opens::Number;
  const bool plainInteger = !n.point && !n.exponent && !n.percent && !n.currency && !n.parens;
  if (n.exponent && !n.sign && !n.point && !n.commas) {
    r.form = Form::CodeExponent;
  } else if (n.significant > 15) {
    r.form = Form::ManyDigits;
    // LibreOffice shows an integer below 2^53 whole.
    r.libreOfficeKeepsDigits = libreOffice && plainInteger && n.whole == 16 &&
                               std::string_view(n.digits16, 16) < "9007199254740992";
  } else if (plainInteger && !n.commas && n.whole >= 12) {
    r.form = Form::LongInteger;
  } else {
    r.form = Form::Number;
  }
  return r;
}

}  // namespace

Reading readCell(std::string_view cell) {
  const std::string_view s = trimSpaces(cell);
  Reading r;
  if (s.empty()) return r;
  const auto first = static_cast<unsigned char>(s[0]);
  if (isDigit(first)) {
    // What follows the first run of digits decides which forms can match.
    std::size_t i = 1;
    while (i < s.size() && isDigit(static_cast<unsigned char>(s[i]))) ++i;
    // The commonest numbers, an integer or a decimal of at most 15 digits,
    // need no more than this.
    if (i == s.size() && i <= 11) {
      r.form = Form::Number;
      r.excel = r.libreOffice = Opens::Number;
      return r;
    }
    if (i < s.size() && s[i] == '.') {
      std::size_t j = i + 1;
      while (j < s.size() && isDigit(static_cast<unsigned char>(s[j]))) ++j;
      if (j == s.size() && j - 1 <= 15) {
        r.form = Form::Number;
        r.excel = r.libreOffice = Opens::Number;
        return r;
      }
    }
    // An ISO date, the commonest date of all.
    if (i == 4 && s.size() == 10 && s[4] == '-' && s[7] == '-' && isDigit(s[5]) && isDigit(s[6]) &&
        isDigit(s[8]) && isDigit(s[9])) {
      const int year = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
      if (validDay(year, (s[5] - '0') * 10 + (s[6] - '0'), (s[8] - '0') * 10 + (s[9] - '0'))) {
        r.form = Form::IsoDate;
        r.excel = r.libreOffice = Opens::Date;
      }
      return r;
    }
    const char next = i < s.size() ? s[i] : '\0';
    const char after = i + 1 < s.size() ? s[i + 1] : '\0';
    const bool letterAfter = (after | 0x20) >= 'a' && (after | 0x20) <= 'z';
    switch (next) {
      case '\0': case '.': case ',': case 'e': case 'E': case '%': {
        const Number n = parseNumber(s);
        if (n.ok && n.inRange) return numberReading(n);
        break;
      }
      case '-': case '/':
        r.form = numericDate(s);
        if (r.form == Form::Text && letterAfter) r.form = namedDate(s);
        break;
      case ' ':
        if (isDigit(static_cast<unsigned char>(after))) {
          // A fraction needs its slash after the next digits (1 1/2), which
          // rules out a phone number's parts.
          std::size_t j = i + 1;
          while (j < s.size() && isDigit(static_cast<unsigned char>(s[j]))) ++j;
          if (j < s.size() && s[j] == '/' && wholeAndFraction(s)) r.excel = Opens::Number;
          return r;
        }
        if (letterAfter) {
          r.form = namedDate(s);
          if (r.form == Form::Text && timeOfDay(s)) r.form = Form::Time;
        }
        break;
      case ':':
        if (timeOfDay(s)) r.form = Form::Time;
        break;
      default:
        break;
    }
  } else if ((first | 0x20) >= 'a' && (first | 0x20) <= 'z') {
    if (!worthReading(s)) return r;
    if (isBoolean(s)) {
      r.form = Form::Boolean;
      r.excel = Opens::Boolean;
      return r;
    }
    r.form = namedDate(s);
  } else {
    if (first == '.' || first == '+' || first == '-' || first == '(' || first == '$') {
      const Number n = parseNumber(s);
      if (n.ok && n.inRange) return numberReading(n);
    }
    if (signLength(s) == 0) return r;
    if (wholeAndFraction(s)) {
      r.excel = Opens::Number;
      return r;
    }
    if (inert(s)) return r;
    r.form = Form::Formula;
    r.excel = Opens::Formula;
    // LibreOffice opens a minus before an ISO date as a date of a year
    // before the common era.
    if (s[0] == '-' && numericDate(s.substr(1)) == Form::IsoDate) r.libreOffice = Opens::Date;
    return r;
  }
  switch (r.form) {
    case Form::PartialDate:
    case Form::FullDate:
      r.excel = Opens::Date;
      break;
    case Form::IsoDate:
      r.excel = Opens::Date;
      r.libreOffice = Opens::Date;
      break;
    case Form::IsoDateTime:
      r.libreOffice = Opens::DateTime;
      break;
    case Form::DateTime:
      r.excel = Opens::DateTime;
      break;
    case Form::Time:
      r.excel = Opens::Time;
      break;
    default:
      break;
  }
  return r;
}

bool FormulaRisk(std::string_view cell) {
  if (cell.empty()) return false;
  const auto first = static_cast<unsigned char>(cell[0]);
  if (!mayBeginFormula(first)) return false;
  if (first == '\t' || first == '\n' || first == '\r') return true;
  std::size_t i = 0;
  while (i < cell.size() && (cell[i] == ' ' || cell[i] == '\t' || cell[i] == '\r' || cell[i] == '\n')) {
    ++i;
  }
  const std::string_view rest = cell.substr(i);
  if (signLength(rest) == 0) return false;
  if ((rest[0] == '-' || rest[0] == '+') && numbersColumnForm(readCell(rest))) return false;
  return !inert(trimSpaces(rest));
}

bool IdentifierRisk(std::string_view cell) {
  if (cell.empty()) return false;
  const auto first = static_cast<unsigned char>(cell[0]);
  const std::string_view core = isDigit(first) && isDigit(static_cast<unsigned char>(cell.back()))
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

CellRisk cellRisk(const Reading& r) {
  switch (r.form) {
    case Form::PartialDate:
      return {CellRisk::Date, false, kExcelDate};
    case Form::FullDate:
      return {CellRisk::Date, true, kExcelDate};
    case Form::IsoDate:
      return {CellRisk::Date, true, kBothDate};
    case Form::IsoDateTime:
      return {CellRisk::Date, true, kLibreOfficeDateTime};
    case Form::DateTime:
      return {CellRisk::Date, true, kExcelDateTime};
    case Form::Time:
      return {CellRisk::Date, true, kExcelTime};
    case Form::ManyDigits:
      if (r.libreOffice != Opens::Number) return {CellRisk::Number, false, kExcelLosesDigitsOfText};
      return {CellRisk::Number, false, r.libreOfficeKeepsDigits ? kExcelLosesDigits : kBothLoseDigits};
    case Form::LongInteger:
      return {CellRisk::Number, false, kExcelScientific};
    case Form::CodeExponent:
      return {CellRisk::Number, true, kBothExponent};
    default:
      return {};
  }
}

}  // namespace tabulix
