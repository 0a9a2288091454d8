// A second, deliberately plain model of the diagnosis rules, written byte by
// byte and without any shortcut, against which the fuzz targets compare what
// the engine produces. It favours obviousness over speed: it is only ever run
// on small fuzz inputs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/codepage.h"
#include "engine/findings.h"
#include "engine/guess.h"
#include "engine/unicode.h"  // the properties themselves: ICU on Linux, its tables on Windows
#include "engine/reading.h"

namespace ref {

// ---------------------------------------------------------------- UTF-8

// Length of the well-formed UTF-8 sequence starting at `i`, or 0.
inline std::size_t sequenceLength(std::string_view s, std::size_t i) {
  // The caller must pass an i below s.size(), since the lead byte is read before any length check.
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const std::size_t left = s.size() - i;
  const unsigned char c = b(i);
  auto cont = [&](std::size_t k) { return (b(k) & 0xC0) == 0x80; };
  if (c < 0x80) return 1;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII. They fall
  // through to the 0 at the end, as stray continuation bytes do.
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    // The bytes left are tested first, so that cont never reads past the end of a text cut inside
    // a sequence.
    if (left < 3 || !cont(i + 1) || !cont(i + 2)) return 0;
    // The second byte is narrowed for two leads: under 0xE0 a value below 0xA0 would be an
    // overlong form, and under 0xED a value above 0x9F would encode a surrogate (U+D800 to
    // U+DFFF).
    if (c == 0xE0 && b(i + 1) < 0xA0) return 0;
    if (c == 0xED && b(i + 1) > 0x9F) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    // The same narrowing for four bytes: below 0x90 after 0xF0 is overlong, above 0x8F after 0xF4
    // lies beyond U+10FFFF.
    if (c == 0xF0 && b(i + 1) < 0x90) return 0;
    if (c == 0xF4 && b(i + 1) > 0x8F) return 0;
    return 4;
  }
  return 0;
}

inline bool validUtf8(std::string_view s) {
  // Steps by whole sequences, so a continuation byte is judged only with its lead. An empty text
  // is valid.
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = sequenceLength(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Every byte that is not part of a well-formed sequence becomes U+FFFD.
inline std::string replaceInvalid(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = sequenceLength(s, i);
    if (n == 0) {
      // Reading resumes at the very next byte, so a broken sequence gives one mark per byte: E2 82
      // followed by "A" becomes two U+FFFD and then "A".
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

// Code points of valid UTF-8.
inline std::vector<char32_t> codePoints(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = sequenceLength(s, i);
    const auto c = static_cast<unsigned char>(s[i]);
    if (n <= 1) {  // ASCII, or a stray byte of invalid input taken on its own
      out.push_back(c);
      ++i;
      continue;
    }
    // The mask keeps the payload bits of the lead byte, 5, 4 or 3 of them, and each further byte
    // adds 6. For E2 82 AC: 0x2, then 0x82, then 0x20AC.
    char32_t cp = c & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += n;
  }
  return out;
}

// Writes one code point as UTF-8, in the shortest form: U+00E9 becomes C3 A9. It checks nothing,
// so the caller has to pass a real character. The UTF-16 branch of decode therefore joins or
// rejects surrogates before it calls this.
inline void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The Unicode White_Space property, listed out.
inline bool whiteSpace(char32_t c) {
  // The zero-width characters U+200B and U+FEFF are not in the list, so trimming leaves a byte
  // order mark at the start of a cell in place.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Works on code points rather than bytes, because several of the spaces take two or three bytes in
// UTF-8. For a text of spaces alone the first loop reaches the end and the result is empty.
inline std::vector<char32_t> trimmed(std::string_view s) {
  std::vector<char32_t> cps = codePoints(s);
  std::size_t b = 0, e = cps.size();
  while (b < e && whiteSpace(cps[b])) ++b;
  while (e > b && whiteSpace(cps[e - 1])) --e;
  return {cps.begin() + static_cast<std::ptrdiff_t>(b), cps.begin() + static_cast<std::ptrdiff_t>(e)};
}

// The key under which header names count as equal: trimmed, then lowered one code point at a time,
// so " Name " and "NAME" share "name". A cell of white space alone gives an empty key, which scan
// reports as an empty header.
inline std::string headerKey(std::string_view s) {
  std::string out;
  for (char32_t c : trimmed(s)) append(out, tabulix::unicode::simpleLowerCase(c));
  return out;
}

inline bool asciiDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The reading model (engine/reading.h) is held to its own table and to
// LibreOffice Calc; here it only answers what a reader opens one text as.
inline bool readAsNumber(std::string_view s) {
  const tabulix::Reading r = tabulix::readCell(s);
  // One of the two readers is enough, so a signed text that either program opens as a number is
  // not called a formula.
  return r.excel == tabulix::Opens::Number || r.libreOffice == tabulix::Opens::Number;
}

// Signs, operators, points, bars and spaces only: nothing to compute.
inline bool nothingToCompute(std::string_view s) {
  // True for "---" or "+ -", and for an empty text as well, where nothing is found outside the
  // set.
  return s.find_first_not_of("-+=*/_~.:|<> ") == std::string_view::npos;
}

inline bool formulaRisk(std::string_view s) {
  if (s.empty()) return false;
  // A leading tab or line break is a risk by itself, whatever follows it. A leading space is not:
  // it is skipped below, and the first character after it decides.
  if (s[0] == '\t' || s[0] == '\n' || s[0] == '\r') return true;
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
  if (i == s.size()) return false;
  std::string_view rest = s.substr(i);
  bool sign = rest[0] == '=' || rest[0] == '+' || rest[0] == '-' || rest[0] == '@';
  // The fullwidth forms of =, +, - and @, three UTF-8 bytes each. substr shortens itself at the
  // end of the text, so a rest of one or two bytes simply does not match.
  for (std::string_view wide : {"\xEF\xBC\x9D", "\xEF\xBC\x8B", "\xEF\xBC\x8D", "\xEF\xBC\xA0"}) {
    if (rest.substr(0, 3) == wide) sign = true;
  }
  if (!sign) return false;
  // "-5" is a plain negative number and passes, while "-5+A1" goes on to the last test if neither
  // reader takes it as a number. The exemption is for ASCII plus and minus only, so "=5" stays a
  // risk.
  if ((rest[0] == '-' || rest[0] == '+') && readAsNumber(rest)) return false;
  return !nothingToCompute(rest);
}

// Looks for digit strings that a spreadsheet would alter when it reads them as numbers. More than
// 15 digits lose precision, and from 2 to 15 digits only a leading zero is lost: "007" is a risk,
// "10" and a single "0" are not.
inline bool identifierRisk(std::string_view s) {
  std::vector<char32_t> t = trimmed(s);
  if (t.empty()) return false;
  for (char32_t c : t) {
    if (c < '0' || c > '9') return false;
  }
  if (t.size() > 15) return true;
  if (t.size() >= 2) return t[0] == '0';
  return false;
}

// The prefix of at most `limit` bytes that ends on a character boundary,
// followed by "…", or the text whole when it is short enough.
inline std::string excerpt(std::string_view s, std::size_t limit) {
  // The text is longer than the limit from here on, so s[limit] can be read. The loop below steps
  // back while that byte continues a character: "abc" and a three-byte sign, cut at 4, gives "abc"
  // and the ellipsis. The result can thus be up to 3 bytes longer than the limit.
  if (s.size() <= limit) return std::string(s);
  std::size_t k = limit;
  while (k > 0 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
  return std::string(s.substr(0, k)) + "\xE2\x80\xA6";
}

// ---------------------------------------------------------------- records

struct Row {
  // line is the line on which the record starts, counted from 1. blank means a line without any
  // byte: a line holding just two quotes also gives one empty cell but is not blank, and the rules
  // below tell the two apart.
  std::vector<std::string> cells;
  int64_t line = 0;
  bool blank = false;
};

// error and rows can both be set: the records completed before a failure stay in the list, while
// the one being read is dropped.
struct Parsed {
  std::vector<Row> rows;
  std::optional<std::string> error;
};

inline bool supportedDelimiter(std::string_view d) {
  return d.size() == 1 && (d[0] == ',' || d[0] == ';' || d[0] == '\t' || d[0] == '|');
}

inline Parsed parse(std::string_view text, std::string_view delimiter, std::string_view mode) {
  Parsed out;
  if (!supportedDelimiter(delimiter)) {
    out.error = "Choose comma, semicolon, tab or pipe";
    return out;
  }
  if (mode != "strict" && mode != "literal") {
    out.error = "Choose strict or literal quote interpretation";
    return out;
  }
  // An empty text gives no records and no error. analyze then reports an empty file.
  if (text.empty()) return out;
  const bool strict = mode == "strict";
  const char delim = delimiter[0];
  // Start differs from Unquoted because a quote opens a quoted field only as its first byte. Under
  // literal quoting the two quoted states are never entered and a quote is text like any other.
  enum { Start, Unquoted, Quoted, AfterQuote } state = Start;
  std::string field;
  std::vector<std::string> cells;
  int64_t line = 1, recordLine = 1;
  std::size_t recordStart = 0, total = 0;
  const std::size_t n = text.size();

  // The column named in the message is the number of the field being read, counted from 1, not a
  // position in the line. cells holds just the finished fields, hence the + 1.
  auto syntax = [&](const char* reason) {
    out.error = "Line " + std::to_string(line) + ", column " + std::to_string(cells.size() + 1) +
                ": " + reason + ". No repaired export is available under strict parsing";
  };
  // Each limit is tested after the field is counted, so 16,384 fields pass and the next one fails.
  // total runs on over all records. A false return makes the caller stop with the error already
  // set.
  auto endField = [&]() {
    cells.push_back(field);
    field.clear();
    ++total;
    if (cells.size() > 16384) {
      out.error = "Tabulix supports at most 16,384 fields in a record";
      return false;
    }
    if (total > 50000000) {
      out.error = "Tabulix supports at most 50,000,000 cells";
      return false;
    }
    return true;
  };
  // The record is stored before the limit is tested, so the one that exceeds it is still in rows
  // when the error is returned.
  auto endRecord = [&](bool blank) {
    out.rows.push_back(Row{cells, recordLine, blank});
    cells.clear();
    if (out.rows.size() > 1048576) {
      out.error = "Tabulix supports at most 1,048,576 records";
      return false;
    }
    return true;
  };

  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (strict && state == Quoted) {
      if (c == '"') {
        // A doubled quote stands for one quote and must be taken as a pair, or its first half
        // would close the field: "a""b" in quotes reads as a"b.
        if (i + 1 < n && text[i + 1] == '"') {
          field += '"';
          ++i;
        } else {
          state = AfterQuote;
        }
      } else {
        field += c;
        // Both bytes of a CRLF are kept in the field but counted as one line: a CR directly before
        // LF is passed over and the LF counts.
        if (c == '\n' || (c == '\r' && !(i + 1 < n && text[i + 1] == '\n'))) ++line;
      }
      continue;
    }
    if (c == delim) {
      if (!endField()) return out;
      state = Start;
    } else if (c == '\r' || c == '\n') {
      if (!endField()) return out;
      // The record is blank when its line break is also its first byte. Testing for an empty field
      // instead would call a line of two quotes blank.
      if (!endRecord(i == recordStart)) return out;
      // The LF of a CRLF is skipped before recordStart is set from i. Otherwise it would be read
      // as a blank record of its own.
      if (c == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
      ++line;
      recordLine = line;
      recordStart = i + 1;
      state = Start;
    } else if (strict && state == AfterQuote) {
      // After a closing quote only a delimiter or a line break may follow, so even a space there
      // is an error.
      syntax("Unexpected text after a closing quote");
      return out;
    } else if (strict && c == '"' && state == Start) {
      state = Quoted;
    } else if (strict && c == '"' && state == Unquoted) {
      syntax("Quote inside an unquoted field");
      return out;
    } else {
      field += c;
      state = Unquoted;
    }
  }
  if (strict && state == Quoted) {
    syntax("Unclosed quoted field");
    return out;
  }
  // A line break at the end closes the last record and opens no new one: "a" with one LF is one
  // record, with two LFs it is two, the second blank.
  if (recordStart == n) return out;
  if (!endField()) return out;
  endRecord(false);
  return out;
}

// A record strict quoting cannot read, as the recovering parse names it.
struct Malformed {
  // record is an index into parsed.rows from 0, unlike line and column, which count from 1.
  // analyze adds 1 to it for the finding's row.
  std::size_t record = 0;
  int64_t line = 0;
  std::size_t column = 0;
  std::string reason;
};

// The unreadable records stay in parsed.rows as literally split lines, in their place, and
// malformed points at them in ascending order. So an unreadable record alone does not set
// parsed.error.
struct Recovered {
  Parsed parsed;
  std::vector<Malformed> malformed;
};

// The recovering strict parse, record by record: each record is read from
// its first byte under strict quoting; where that fails, the record is the
// first line alone, split at every delimiter, and reading starts again on
// the next line. When the bytes read twice (from the end of such a line to
// where reading failed) come to more than the text's length, the parse stops
// with the syntax error instead.
inline Recovered parseRecovering(std::string_view text, std::string_view delimiter) {
  Recovered out;
  if (!supportedDelimiter(delimiter)) {
    out.parsed.error = "Choose comma, semicolon, tab or pipe";
    return out;
  }
  const char delim = delimiter[0];
  const std::size_t n = text.size();
  // pos is the first byte of the record being tried and moves only when a record is stored, so a
  // failed attempt can start again from it. readAgain adds up the cost of those failures.
  std::size_t pos = 0, total = 0, readAgain = 0;
  int64_t line = 1;
  auto limitField = [&](std::size_t cells) -> bool {
    ++total;
    if (cells > 16384) {
      out.parsed.error = "Tabulix supports at most 16,384 fields in a record";
      return false;
    }
    if (total > 50000000) {
      out.parsed.error = "Tabulix supports at most 50,000,000 cells";
      return false;
    }
    return true;
  };
  auto push = [&](Row row) {
    out.parsed.rows.push_back(std::move(row));
    if (out.parsed.rows.size() > 1048576) {
      out.parsed.error = "Tabulix supports at most 1,048,576 records";
      return false;
    }
    return true;
  };
  while (pos < n) {
    // One record under strict quoting.
    enum { Start, Unquoted, Quoted, AfterQuote } state = Start;
    std::vector<std::string> cells;
    std::string field;
    // line stays at the record's first line until the record is accepted, while at follows the
    // line breaks inside quotes. Where they differ at a failure, the attempt ran past its first
    // line.
    int64_t at = line;  // current line within the record
    std::size_t spanColumn = 0, i = pos, faultAt = 0;
    const char* reason = nullptr;
    bool ended = false, blank = false, limited = false;
    std::size_t next = n;
    for (; i < n; ++i) {
      const char c = text[i];
      if (state == Quoted) {
        if (c == '"') {
          if (i + 1 < n && text[i + 1] == '"') {
            field += '"';
            ++i;
          } else {
            state = AfterQuote;
          }
        } else {
          field += c;
          if (c == '\n' || (c == '\r' && !(i + 1 < n && text[i + 1] == '\n'))) {
            // Set at the first line break inside quotes only, while at still equals line. It
            // remembers the field that carried the record off its first line.
            if (at == line) spanColumn = cells.size() + 1;
            ++at;
          }
        }
        continue;
      }
      if (c == delim || c == '\r' || c == '\n') {
        cells.push_back(field);
        field.clear();
        if (!limitField(cells.size())) {
          // The break leaves only the loop over the bytes, so this flag tells the code after it
          // that a limit was hit and the error is already set.
          limited = true;
          break;
        }
        state = Start;
        if (c != delim) {
          blank = i == pos;
          next = (c == '\r' && i + 1 < n && text[i + 1] == '\n') ? i + 2 : i + 1;
          ended = true;
          break;
        }
      } else if (state == AfterQuote) {
        reason = "Unexpected text after a closing quote";
        // The fault lies at the closing quote, one byte back, because that is the quote which
        // turned out not to end the field. The position matters for the count of bytes read twice.
        faultAt = i - 1;  // the closing quote
        break;
      } else if (c == '"' && state == Start) {
        state = Quoted;
      } else if (c == '"') {
        reason = "Quote inside an unquoted field";
        faultAt = i;
        break;
      } else {
        field += c;
        state = Unquoted;
      }
    }
    if (limited) return out;
    // The text ended without a line break. Either a quote is still open, which is a fault at the
    // very end, or this is a proper last record and the parse is done.
    if (!reason && !ended) {
      if (state == Quoted) {
        reason = "Unclosed quoted field";
        faultAt = n;
      } else {
        cells.push_back(field);
        if (!limitField(cells.size())) return out;
        push(Row{cells, line, false});
        return out;
      }
    }
    if (!reason) {
      if (!push(Row{cells, line, blank})) return out;
      line = at + 1;
      pos = next;
      continue;
    }
    std::size_t column = cells.size() + 1;
    std::string why = reason;
    // When the attempt went past its first line, the place where it failed may lie far below. The
    // report then names the field that left the line, with a reason that fits it. An unclosed
    // field keeps its own reason.
    if (at != line) {
      column = spanColumn;
      if (why != "Unclosed quoted field") why = "Quoted field that does not end where a field can end";
    }
    std::size_t end = pos;
    while (end < n && text[end] != '\r' && text[end] != '\n') ++end;
    // Without this budget a text with an open quote on each line could be read to its end once per
    // line. In 100 bytes, a line ending at 10 with its fault at 70 costs 60. Another ending at 20
    // with its fault at 70 costs 50 more, and 110 is over the length.
    if (faultAt > end) readAgain += faultAt - end;
    if (readAgain > n) {
      out.parsed.error = "Line " + std::to_string(at) + ", column " + std::to_string(column) +
                         ": " + why + ". No repaired export is available under strict parsing";
      return out;
    }
    // The list starts with one empty field, so a line with two delimiters gives three fields and
    // an empty line gives one. Quotes are kept as text: a"b,c splits into a"b and c.
    std::vector<std::string> literal(1);
    for (std::size_t q = pos; q < end; ++q) {
      if (text[q] == delim) {
        if (!limitField(literal.size())) return out;
        literal.emplace_back();
      } else {
        literal.back() += text[q];
      }
    }
    if (!limitField(literal.size())) return out;
    // Noted before the row is pushed, so that the current size of rows is the index the record is
    // about to get.
    out.malformed.push_back(Malformed{out.parsed.rows.size(), line, column, why});
    if (!push(Row{literal, line, false})) return out;
    pos = end;
    // Past the line end the next record begins, with CRLF taken as one break. If the line was the
    // last and had no break, pos equals n and the loop ends.
    if (end < n) pos += (text[end] == '\r' && end + 1 < n && text[end + 1] == '\n') ? 2 : 1;
    ++line;
  }
  return out;
}

// ---------------------------------------------------------------- detection

struct Candidate {
  // columns is the most common field count among the readable records, and consistency the share
  // of counted records that have it, from 0 to 1. Both keep their defaults' meaning when nothing
  // splits: one column and 0.
  std::string delimiter;
  int64_t columns = 1;
  double consistency = 0;
};

struct Detection {
  std::string delimiter;
  bool confirmed = false;
  std::vector<Candidate> candidates;
  // Confirmed once the parse shows it: 1 a clean parse, 2 one field per record too.
  int pending = 0;
};

// Each candidate measured on the first 200 records that are not blank of its
// recovering strict parse; a record strict quoting cannot read counts, and
// agrees with no field count.
inline Detection detect(std::string_view text) {
  struct Measured {
    // clean turns false at the first unreadable record. splits is set by a record of more than one
    // field, readable or not, readableSplits by a readable one alone. The decisions below weigh
    // the two differently.
    Candidate c;
    bool clean = true, splits = false, readableSplits = false, overFields = false;
    int64_t counted = 0;
    int64_t lineColumns = 1;  // the most common field count, readable or not
    double lineAgreement = 0;
  };
  std::vector<Measured> all;
  // This order is the last tie-break: the sort in decide is stable, so candidates equal in
  // consistency and cleanness stay as listed here, comma first.
  for (const char* delim : {",", ";", "\t", "|"}) {
    const Recovered p = parseRecovering(text, delim);
    Measured m;
    std::map<int64_t, int64_t> tally;
    std::vector<int64_t> unreadable;
    for (std::size_t i = 0; i < p.parsed.rows.size() && m.counted < 200; ++i) {
      const Row& r = p.parsed.rows[i];
      if (r.blank) continue;
      ++m.counted;
      bool bad = false;
      for (const Malformed& x : p.malformed) bad = bad || x.record == i;
      if (bad) {
        m.clean = false;
        if (r.cells.size() > 1) m.splits = true;  // its line splits
        unreadable.push_back(static_cast<int64_t>(r.cells.size()));
        continue;
      }
      ++tally[static_cast<int64_t>(r.cells.size())];
      if (r.cells.size() > 1) m.splits = m.readableSplits = true;
    }
    // The field limit counts as a sign of the delimiter only when it cut the sample short of 200
    // records. The text is compared in full, so it must stay the same as the message
    // parseRecovering sets.
    m.overFields = m.counted < 200 && p.parsed.error &&
                   *p.parsed.error == "Tabulix supports at most 16,384 fields in a record";
    int64_t mode = 1, modeRecords = 0;
    for (const auto& [count, records] : tally) {
      if (records >= modeRecords) {  // ascending keys: a tie goes to the larger count
        mode = count;
        modeRecords = records;
      }
    }
    // An unreadable record agrees when its literal fields number the mode.
    if (modeRecords > 0) {
      // Added only once readable records have set the mode, so unreadable lines can support a
      // field count but not choose it. With 8 readable records of 3 fields and 2 unreadable lines
      // of 3, modeRecords becomes 10 of 10.
      for (int64_t fields : unreadable) modeRecords += fields == mode;
    }
    // A delimiter that usually does not occur gives one field per record, which would look
    // perfectly regular. Such a mode of 1 therefore scores 0.
    const double consistency = m.counted > 0 && mode >= 2 ? static_cast<double>(modeRecords) /
                                                                static_cast<double>(m.counted)
                                                          : 0.0;
    // A second tally with readable and unreadable records on equal terms, for files whose lines
    // mostly break strict quoting. It feeds lineColumns and lineAgreement and leaves the
    // consistency alone.
    std::map<int64_t, int64_t> lines = tally;
    for (int64_t fields : unreadable) ++lines[fields];
    int64_t mostLines = 0;
    for (const auto& [count, records] : lines) {
      if (records >= mostLines) {
        mostLines = records;
        m.lineColumns = count;
      }
    }
    if (m.counted > 0) m.lineAgreement = static_cast<double>(mostLines) / static_cast<double>(m.counted);
    m.c = Candidate{delim, mode, consistency};
    all.push_back(m);
  }
  auto decide = [](std::vector<Measured>& all) {
    std::stable_sort(all.begin(), all.end(), [](const Measured& a, const Measured& b) {
      if (a.c.consistency != b.c.consistency) return a.c.consistency > b.c.consistency;
      return a.clean && !b.clean;
    });
    Detection d;
    // A clear win needs at least two columns, 0.8 agreement and a lead of 0.15 over the runner-up:
    // 0.95 against 0.70 is confirmed, 0.95 against 0.85 is not and goes on to the weaker signs
    // below.
    d.confirmed = all[0].c.columns >= 2 && all[0].c.consistency >= 0.8 &&
                  all[0].c.consistency - all[1].c.consistency >= 0.15;
    if (d.confirmed) return d;
    int over = 0, splitting = 0, clean = 0;
    bool rival = false;
    for (std::size_t i = 0; i < all.size(); ++i) {
      over += all[i].overFields;
      splitting += all[i].splits;
      clean += all[i].clean;
      // A rival is another candidate than the first that splits a readable record. It rules out
      // the choice of a sole candidate.
      if (i > 0) rival = rival || all[i].readableSplits || all[i].c.consistency > 0;
    }
    // The one candidate that splits what strict quoting reads.
    const bool sole = all[0].splits && all[0].c.columns >= 2 && all[0].c.consistency > 0 && !rival;
    if (over == 1) {
      // The only candidate that ran into the field limit moves to the front and is confirmed. The
      // partition is stable, so the others keep their order behind it.
      std::stable_partition(all.begin(), all.end(), [](const Measured& m) { return m.overFields; });
      d.confirmed = true;
    } else if (over == 0 && sole && all[0].c.consistency > 0.5) {
      d.confirmed = true;
    } else if (over == 0 && sole && all[0].clean) {
      // The sole candidate is too irregular to confirm, but no sampled record was unreadable. The
      // sample is at most 200 records, so the decision waits for analyze to parse the whole text.
      d.pending = 1;
    } else if (over == 0 && splitting == 1) {
      // The one splitting candidate, mostly in lines strict quoting cannot read.
      for (const Measured& m : all) {
        // The readable records cannot decide here, so the agreement over all lines does: more than
        // half of them must have the same field count, of at least 2.
        d.confirmed = d.confirmed || (m.splits && !m.clean && m.lineColumns >= 2 && m.lineAgreement > 0.5);
      }
      if (d.confirmed) {
        std::stable_partition(all.begin(), all.end(), [](const Measured& m) { return m.splits; });
      }
    } else if (over == 0 && splitting == 0 && clean == 4 && all[0].counted > 0) {
      // No candidate splits a sampled record and all four read them without a fault: probably one
      // column. An empty or wholly blank text has counted 0 and stays unconfirmed.
      d.pending = 2;
    }
    return d;
  };
  Detection d = decide(all);
  // A comma that splits beside another candidate, where every readable cell
  // of that candidate's first 200 records holds commas only between digits:
  // decimal commas, decided again as if the comma split nothing.
  if (!d.confirmed && d.pending == 0) {
    std::size_t comma = 0, other = all.size();
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i].c.delimiter == ",") comma = i;
      // other takes the first fitting candidate in ranked order. all.size() stands for none found.
      if (other == all.size() && all[i].c.delimiter != "," && all[i].splits && all[i].c.columns >= 2) other = i;
    }
    if (all[comma].splits && other < all.size()) {
      const Recovered p = parseRecovering(text, all[other].c.delimiter);
      bool seen = false, numbers = true;
      int64_t counted = 0;
      for (std::size_t i = 0; i < p.parsed.rows.size(); ++i) {
        const Row& r = p.parsed.rows[i];
        if (r.blank) continue;
        if (++counted > 200) break;
        bool bad = false;
        for (const Malformed& x : p.malformed) bad = bad || x.record == i;
        if (bad) continue;
        for (const std::string& cell : r.cells) {
          for (std::size_t k = 0; k < cell.size(); ++k) {
            if (cell[k] != ',') continue;
            seen = true;
            // A decimal comma has a digit on both sides: "3,14" passes, while ",5" and "a,b" show
            // that commas are not only decimal. The tests on k keep the neighbours inside the
            // cell.
            numbers = numbers && k > 0 && k + 1 < cell.size() && cell[k - 1] >= '0' &&
                      cell[k - 1] <= '9' && cell[k + 1] >= '0' && cell[k + 1] <= '9';
          }
        }
      }
      if (seen && numbers) {
        // The retry works on a copy with the comma's splitting and score removed, so decide no
        // longer sees it as a rival. If the retry settles nothing, the first ranking stands
        // unchanged.
        std::vector<Measured> view = all;
        const Candidate kept = view[comma].c;
        view[comma].splits = view[comma].readableSplits = false;
        view[comma].c.consistency = 0;
        Detection retry = decide(view);
        if (retry.confirmed || retry.pending != 0) {
          for (Measured& m : view) {
            // The comma gets its measured numbers back, so that the candidate list shows what was
            // counted and not the 0 used for the retry.
            if (m.c.delimiter == ",") m.c = kept;
          }
          all = view;
          d = retry;
        }
      }
    }
  }
  // Two readable tables, neither confirmed: the one whose cells after the
  // first record read as values (empty, a number, a date or time) at least
  // 0.2 more often is chosen.
  auto table = [](const Measured& m) {
    return m.readableSplits && m.c.columns >= 2 && m.c.consistency >= 0.8;
  };
  if (!d.confirmed && d.pending == 0 && table(all[0]) && table(all[1]) && !table(all[2])) {
    auto share = [&](const std::string& delim) {
      const Recovered p = parseRecovering(text, delim);
      int64_t counted = 0, cells = 0, values = 0;
      for (std::size_t i = 0; i < p.parsed.rows.size(); ++i) {
        const Row& r = p.parsed.rows[i];
        if (r.blank) continue;
        if (++counted > 200) break;
        bool bad = false;
        for (const Malformed& x : p.malformed) bad = bad || x.record == i;
        // The first record is left out because it may hold names rather than values. It still uses
        // up one of the 200 counted records.
        if (i == 0 || bad) continue;
        for (const std::string& cell : r.cells) {
          ++cells;
          std::size_t b = 0, e = cell.size();
          while (b < e && cell[b] == ' ') ++b;
          while (e > b && cell[e - 1] == ' ') --e;
          if (b == e) {
            ++values;
            continue;
          }
          // One sign and one percent sign are taken off first. A cell of just "-" is then empty
          // and fails the e > b tests, so it is not a value.
          if (cell[b] == '-' || cell[b] == '+') ++b;
          if (e > b && cell[e - 1] == '%') --e;
          // It must start and end with a digit, with only digits and . - / : T between: "-12.5%"
          // and "2024-01-31T10:00" are values, "12a4" and "1,5" are not.
          bool value = e > b && cell[b] >= '0' && cell[b] <= '9' && cell[e - 1] >= '0' && cell[e - 1] <= '9';
          for (std::size_t k = b; value && k < e; ++k) {
            const char c = cell[k];
            value = (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '/' || c == ':' || c == 'T';
          }
          values += value;
        }
      }
      return cells == 0 ? 0.0 : static_cast<double>(values) / static_cast<double>(cells);
    };
    const double first = share(all[0].c.delimiter), second = share(all[1].c.delimiter);
    if (first - second >= 0.2) {
      d.confirmed = true;
    } else if (second - first >= 0.2) {
      // The second candidate wins, so it is swapped to the front: the chosen delimiter is by rule
      // the first of the list.
      std::swap(all[0], all[1]);
      d.confirmed = true;
    }
  }
  for (const Measured& m : all) d.candidates.push_back(m.c);
  d.delimiter = d.candidates[0].delimiter;
  return d;
}

// ---------------------------------------------------------------- findings

struct Finding {
  // row and column count from 1, and 0 means the finding has no such place: a finding on the whole
  // file has both 0, one on a record has column 0.
  std::string code, severity, message;
  int64_t row = 0, column = 0;
};

struct Findings {
  std::vector<Finding> all;  // every finding, in the order raised
  // Code, severity and (unless one is given) message come from the engine's
  // catalogue; the model decides only when a finding is raised and where.
  void add(tabulix::Finding which, int64_t row = 0, int64_t column = 0, std::string message = {}) {
    // The order of the calls to add is part of the model's result, since compareDocument checks
    // the stored issues position by position.
    const tabulix::FindingKind& kind = tabulix::findingKind(which);
    if (message.empty()) message = std::string(kind.message);
    all.push_back(Finding{std::string(kind.code), std::string(kind.severity), std::move(message),
                          row, column});
  }
  std::map<std::string, int64_t> counts() const {
    std::map<std::string, int64_t> out;
    for (const Finding& f : all) ++out[f.code];
    return out;
  }
  // The header fields whose name a later field repeats: placed among the
  // duplicate-header fields with a count of 0.
  std::set<int64_t> firstHolders;

  // Per code, the findings counted by field number (field-located findings only).
  std::map<std::string, std::map<int64_t, int64_t>> byField() const {
    std::map<std::string, std::map<int64_t, int64_t>> out;
    for (const Finding& f : all) {
      if (f.column != 0) ++out[f.code][f.column];
    }
    // Adding 0 creates the entry where there is none and changes no count that exists. With an
    // empty set the code gets no entry at all.
    for (int64_t column : firstHolders) out["duplicate-header"][column] += 0;
    return out;
  }
};

struct ScanResult {
  // columns is the width records are measured against, maxColumns the width of the widest record.
  int64_t columns = 0, maxColumns = 0;
};

inline tabulix::Finding cellRiskFinding(const tabulix::CellRisk& risk) {
  return risk.kind == tabulix::CellRisk::Date ? tabulix::Finding::DateRisk
                                              : tabulix::Finding::NumberRisk;
}

inline ScanResult scan(const std::vector<Row>& rows, bool header, Findings& f) {
  // A cell whose risk depends on its column waits here until all rows have been seen. These
  // findings are therefore raised after those of the cells that can be judged alone.
  struct Held {
    int64_t row, column;
    tabulix::CellRisk risk;
  };
  std::vector<Held> held;
  ScanResult s;
  if (rows.empty()) return s;
  // With a header the first record sets the expected width. Without one it is the most common
  // width of the records that are not blank, the larger on a tie. If all are blank, the first
  // record's width stays.
  s.columns = static_cast<int64_t>(rows[0].cells.size());
  if (!header) {
    std::map<int64_t, int64_t> tally;
    for (const Row& r : rows) {
      if (!r.blank) ++tally[static_cast<int64_t>(r.cells.size())];
    }
    int64_t best = -1;
    for (const auto& [count, records] : tally) {
      if (records >= best) {
        best = records;
        s.columns = count;
      }
    }
  }
  // decode has already taken off one leading mark in the Unicode forms it strips, so a mark still
  // at the front of the first cell is a surplus one.
  if (!rows[0].cells.empty() && rows[0].cells[0].rfind("\xEF\xBB\xBF", 0) == 0) {
    f.add(tabulix::Finding::ExtraBom, 1, 1);
  }
  // Lines above the table: at the top, records of at most one cell that is
  // not empty, and comments ('#' first, of another width than the table's),
  // up to a record of the table's width (the most common of the first 200
  // records that are not blank, at least 2); fewer than the records below.
  {
    std::map<std::size_t, int64_t> widths;
    int64_t counted = 0;
    for (const Row& r : rows) {
      if (r.blank) continue;
      ++widths[r.cells.size()];
      if (++counted == 200) break;
    }
    std::size_t width = 0;
    int64_t most = 0;
    for (const auto& [w, records] : widths) {
      if (records >= most) {
        most = records;
        width = w;
      }
    }
    std::size_t k = 0;
    while (width >= 2 && k < rows.size()) {
      const Row& r = rows[k];
      std::size_t named = 0;
      for (const std::string& c : r.cells) named += !c.empty();
      const bool comment = !r.cells.empty() && !r.cells[0].empty() && r.cells[0][0] == '#';
      if (!(named <= 1 || (comment && r.cells.size() != width))) break;
      ++k;
    }
    // k has to be below rows.size() before rows[k] is read. The last test asks for fewer lines
    // above than from the table on: 2 of 5 records pass (2 < 3), 3 of 6 do not (3 < 3).
    if (width >= 2 && k > 0 && k < rows.size() && rows[k].cells.size() == width &&
        k < rows.size() - k) {
      for (std::size_t i = 0; i < k; ++i) f.add(tabulix::Finding::PreambleLine, i + 1);
    }
  }
  std::vector<std::string> headerKeys;
  bool named = false;
  if (header) {
    for (const std::string& c : rows[0].cells) {
      headerKeys.push_back(headerKey(c));
      // At least one header name must be non-empty. Otherwise the repeated-header test below would
      // match records of empty cells against a header that names nothing.
      named = named || !headerKeys.back().empty();
    }
  }
  int64_t n = 0;
  for (const Row& r : rows) {
    ++n;
    const auto width = static_cast<int64_t>(r.cells.size());
    s.maxColumns = std::max(s.maxColumns, width);
    // Judged by the cells and not by Row::blank, so a line of delimiters alone also counts as
    // blank. The test comes first, so such a record is never reported for its width too.
    const bool allEmpty =
        std::all_of(r.cells.begin(), r.cells.end(), [](const std::string& c) { return c.empty(); });
    if (allEmpty) {
      f.add(tabulix::Finding::BlankRow, n);
    } else if (width < s.columns) {
      f.add(tabulix::Finding::UnevenRow, n, 0,
            tabulix::fieldCountMessage(tabulix::Finding::UnevenRow, s.columns, width));
    } else if (width > s.columns) {
      f.add(tabulix::Finding::LongRow, n, 0,
            tabulix::fieldCountMessage(tabulix::Finding::LongRow, s.columns, width));
    }
    // n > 1 keeps the header from matching itself, and the equal widths keep r.cells[c] in range.
    // The keys are compared, so a repeat in other capitals or with spaces around it is found.
    if (n > 1 && named && r.cells.size() == headerKeys.size()) {
      bool same = true;
      for (std::size_t c = 0; c < headerKeys.size(); ++c) {
        same = same && headerKey(r.cells[c]) == headerKeys[c];
      }
      if (same) f.add(tabulix::Finding::RepeatedHeader, n);
    }
    int64_t c = 0;
    for (const std::string& cell : r.cells) {
      ++c;
      if (formulaRisk(cell)) {
        f.add(tabulix::Finding::FormulaRisk, n, c);
      }
      if (identifierRisk(cell)) {
        f.add(tabulix::Finding::IdentifierRisk, n, c);
        continue;  // never also a number risk
      }
      const tabulix::CellRisk risk = tabulix::cellRisk(tabulix::readCell(cell));
      if (risk.kind == tabulix::CellRisk::None) continue;
      if (risk.dependsOnColumn) {
        held.push_back(Held{n, c, risk});
      } else {
        f.add(cellRiskFinding(risk), n, c, std::string(risk.message));
      }
    }
  }
  // Full dates, times and E-notation codes stand only in a column that is
  // not wholly dates (or numbers): every non-empty cell of the other
  // records, the header and blank records left out, is looked at.
  for (const Held& h : held) {
    bool mixed = false;
    // With a header the search starts at the second record. A record too short to reach the column
    // has no cell there and says nothing about it.
    for (std::size_t r = header ? 1 : 0; r < rows.size(); ++r) {
      if (rows[r].blank || rows[r].cells.size() < static_cast<std::size_t>(h.column)) continue;
      const std::string& cell = rows[r].cells[static_cast<std::size_t>(h.column - 1)];
      if (cell.empty()) continue;
      const tabulix::Reading reading = tabulix::readCell(cell);
      // The question follows the kind of the held risk: one non-empty cell that does not fit a
      // column of dates, or of numbers, makes the column mixed and the finding is raised. In a
      // uniform column it is dropped.
      if (h.risk.kind == tabulix::CellRisk::Date ? !tabulix::datesColumnForm(reading)
                                                  : !tabulix::numbersColumnForm(reading)) {
        mixed = true;
      }
    }
    if (mixed) f.add(cellRiskFinding(h.risk), h.row, h.column, std::string(h.risk.message));
  }
  if (header) {
    std::map<std::string, int64_t> first;  // key -> field of its first holder
    int64_t c = 0;
    for (const std::string& cell : rows[0].cells) {
      ++c;
      std::string key = headerKey(cell);
      if (key.empty()) {
        f.add(tabulix::Finding::EmptyHeader, 1, c);
      } else if (first.count(key)) {
        // The finding goes to the later field, the first one is only remembered. For "id", "name",
        // "ID" it stands at column 3, and field 1 joins the field counts with 0.
        f.add(tabulix::Finding::DuplicateHeader, 1, c);
        f.firstHolders.insert(first[key]);
      } else {
        first[key] = c;
      }
    }
  }
  return s;
}

// Looks at every line break of the text, those inside quoted fields included, so one LF in a cell
// of a CRLF file makes the style "Mixed".
inline std::string lineStyle(std::string_view t) {
  bool crlf = false, lf = false, cr = false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '\r') {
      if (i + 1 < t.size() && t[i + 1] == '\n') {
        crlf = true;
        // The LF belongs to the CRLF just seen. Without the skip it would also set lf and turn
        // every CRLF file into a mixed one.
        ++i;
      } else {
        cr = true;
      }
    } else if (t[i] == '\n') {
      lf = true;
    }
  }
  const int kinds = crlf + lf + cr;
  if (kinds == 0) return "None";
  if (kinds > 1) return "Mixed";
  return crlf ? "CRLF" : lf ? "LF" : "CR";
}

inline std::vector<Row> preview(const std::vector<Row>& rows) {
  std::vector<Row> out;
  for (std::size_t i = 0; i < rows.size() && i < 100; ++i) {
    // Line and blank mark are copied so that a preview row still compares equal to its record.
    // Cells are cut at 2000 bytes on a character boundary, plus the ellipsis.
    Row r{{}, rows[i].line, rows[i].blank};
    for (const std::string& c : rows[i].cells) r.cells.push_back(excerpt(c, 2000));
    out.push_back(std::move(r));
  }
  return out;
}

// ---------------------------------------------------------------- export

inline std::string encode(const std::vector<Row>& rows, std::string_view encoding,
                          std::string_view delimiter, std::string_view lineEnding) {
  std::string out = encoding == "utf8bom" ? "\xEF\xBB\xBF" : "";
  for (const Row& r : rows) {
    for (std::size_t i = 0; i < r.cells.size(); ++i) {
      const std::string& cell = r.cells[i];
      if (i > 0) out += delimiter;
      bool quote = cell.find_first_of(std::string("\"\r\n") + std::string(delimiter)) != std::string::npos;
      const std::vector<char32_t> cps = codePoints(cell);
      // White space at either end is quoted so that a reader which trims plain fields keeps it.
      if (!cps.empty() && (whiteSpace(cps.front()) || whiteSpace(cps.back()))) quote = true;
      // Written bare, a record of one empty cell would be an empty line, which reads back as
      // blank. As two quotes it stays a record with a cell.
      if (cell.empty() && r.cells.size() == 1) quote = true;
      if (!quote) {
        out += cell;
        continue;
      }
      out += '"';
      for (char ch : cell) {
        out += ch;
        if (ch == '"') out += '"';
      }
      out += '"';
    }
    out += lineEnding;
  }
  return out;
}

// ---------------------------------------------------------------- decoding

struct Decoded {
  // text is filled only on success. encoding names the form that was tried even when it failed,
  // except for the two refusals at the top of decode, which leave it empty.
  std::string text;
  std::string encoding;
  bool confirmed = false;
  std::optional<std::string> error;
  bool legacyBytes = false;  // no Unicode form reads the bytes; a code page may
};

inline bool looksUTF16(std::string_view d, bool littleEndian) {
  if (d.size() < 4 || d.size() % 2 != 0) return false;
  // Samples at most 4096 bytes. The size is even at this point, so w is even too and d[i + 1]
  // stays in range.
  const std::size_t w = std::min<std::size_t>(d.size(), 4096);
  std::size_t zHigh = 0, zLow = 0;
  for (std::size_t i = 0; i < w; i += 2) {
    const char high = littleEndian ? d[i + 1] : d[i];
    const char low = littleEndian ? d[i] : d[i + 1];
    zHigh += high == 0;
    zLow += low == 0;
  }
  // Most characters must have a zero high byte and few a zero low byte. In a full sample of 2048
  // units, that means at least 1025 zero high bytes and at most 409 zero low ones.
  return 4 * zHigh > w && 10 * zLow < w;
}

inline char32_t windows1252(unsigned char b) {
  // Covers 0x80 to 0x9F, where 0 marks a byte without a character. Every other byte is its own
  // code point.
  static const char32_t high[32] = {
      0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  return b >= 0x80 && b < 0xA0 ? high[b - 0x80] : b;
}

inline Decoded decode(std::string_view d, std::string_view name) {
  Decoded out;
  auto starts = [&](std::string_view prefix) { return d.substr(0, prefix.size()) == prefix; };
  if (d.size() > 1073741824) {
    out.error = "Tabulix supports files up to 1 GiB. No file was changed";
    return out;
  }
  // Tested before the UTF-16 marks, since the little-endian UTF-32 mark begins with the UTF-16
  // one. The lengths are given because the literals hold NUL bytes. The refusal applies to a named
  // encoding as well.
  if (d.size() >= 4 && (starts(std::string_view("\xFF\xFE\0\0", 4)) || starts(std::string_view("\0\0\xFE\xFF", 4)))) {
    out.error = "UTF-32 is not supported; convert it explicitly in another tool";
    return out;
  }
  // The order decides. Marks come first, then the UTF-16 shape, and only then UTF-8, because plain
  // ASCII text stored as UTF-16 is also valid UTF-8 with NULs in it. Windows-1252 is what remains,
  // as an unconfirmed guess.
  if (name.empty() || name == "auto") {
    if (d.size() >= 3 && starts("\xEF\xBB\xBF")) {
      out.encoding = "utf8bom", out.confirmed = true;
    } else if (d.size() >= 2 && starts("\xFF\xFE")) {
      out.encoding = "utf16le", out.confirmed = true;
    } else if (d.size() >= 2 && starts("\xFE\xFF")) {
      out.encoding = "utf16be", out.confirmed = true;
    } else if (looksUTF16(d, true)) {
      out.encoding = "utf16le", out.confirmed = false;
    } else if (looksUTF16(d, false)) {
      out.encoding = "utf16be", out.confirmed = false;
    } else if (validUtf8(d)) {
      out.encoding = "utf8", out.confirmed = true;
    } else {
      out.encoding = "windows1252", out.confirmed = false;
    }
  } else {
    // A named encoding counts as confirmed by the choice itself. Only an unknown name takes this
    // back, at the end of the chain.
    out.encoding = std::string(name), out.confirmed = true;
  }
  const std::string& e = out.encoding;
  const std::optional<tabulix::CodePage> page = tabulix::codePageNamed(e);
  const bool unicodeForm = starts("\xEF\xBB\xBF") || starts("\xFF\xFE") || starts("\xFE\xFF") ||
                           looksUTF16(d, true) || looksUTF16(d, false) || validUtf8(d);
  if (e == "windows1252" || page) out.legacyBytes = !unicodeForm;
  std::string text;
  if (e == "utf8" || e == "utf8bom") {
    std::string_view body = d.size() >= 3 && starts("\xEF\xBB\xBF") ? d.substr(3) : d;
    if (!validUtf8(body)) {
      out.legacyBytes = !unicodeForm;
      out.error = "Invalid UTF-8 bytes. Choose the source encoding explicitly; invalid bytes are never replaced silently";
      return out;
    }
    text = std::string(body);
  } else if (e == "utf16le" || e == "utf16be") {
    const bool le = e == "utf16le";
    std::string_view body = d;
    // Only the mark of the chosen byte order is removed. A mark of the other order stays and is
    // decoded as data.
    if (d.size() >= 2 && starts(le ? "\xFF\xFE" : "\xFE\xFF")) body = d.substr(2);
    if (body.size() % 2 != 0) {
      out.error = "UTF-16 has an incomplete code unit";
      return out;
    }
    std::vector<char32_t> units;
    for (std::size_t i = 0; i < body.size(); i += 2) {
      const auto a = static_cast<unsigned char>(body[i]), b = static_cast<unsigned char>(body[i + 1]);
      units.push_back(le ? (b << 8 | a) : (a << 8 | b));
    }
    for (std::size_t i = 0; i < units.size(); ++i) {
      const char32_t u = units[i];
      if (u >= 0xD800 && u <= 0xDBFF) {
        if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) {
          out.error = "UTF-16 contains an unpaired surrogate";
          return out;
        }
        // Each half of the pair gives 10 bits: D83D DE00 is 0x10000 + 0xF400 + 0x200, which is
        // U+1F600. The low half is then skipped, or it would be taken for an unpaired one.
        append(text, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
        ++i;
      } else if (u >= 0xDC00 && u <= 0xDFFF) {
        out.error = "UTF-16 contains an unpaired surrogate";
        return out;
      } else {
        append(text, u);
      }
    }
  } else if (e == "windows1252") {
    for (char c : d) {
      const char32_t cp = windows1252(static_cast<unsigned char>(c));
      // A 0 from the table for a byte that is not 0 means the byte is undefined. A real NUL byte
      // passes here and is refused by the NUL test below.
      if (cp == 0 && c != 0) {
        out.error = "Undefined Windows-1252 bytes detected. This encoding cannot safely represent the input";
        return out;
      }
      append(text, cp);
    }
  } else if (page) {
    // The pages' tables are ICU's, held to iconv by the engine's own tests;
    // the model reads through them too.
    const std::string title(tabulix::codePageTitle(*page));
    if (!tabulix::canDecodeCodePage(*page)) {
      out.error = "This build of Tabulix does not read " + title + "; convert the file to UTF-8 in another tool";
      return out;
    }
    std::optional<std::string> read = tabulix::decodeCodePage(*page, d);
    if (!read) {
      out.error = "Undefined " + title + " bytes detected. This encoding cannot safely represent the input";
      return out;
    }
    text = std::move(*read);
  } else {
    out.confirmed = false;
    out.error = "Unsupported source encoding";
    return out;
  }
  // Tested on the decoded text, not the bytes, since UTF-16 is full of zero bytes. checkInvariants
  // relies on this when it demands cells without NUL.
  if (text.find('\0') != std::string::npos) {
    out.error = "NUL characters detected. Choose the correct encoding or a delimited text file";
    return out;
  }
  out.text = std::move(text);
  return out;
}

// ---------------------------------------------------------------- Analyze

struct Document {
  std::string name;
  std::string encoding;
  bool encodingConfirmed = false;
  std::string delimiter;
  bool delimiterConfirmed = false;
  std::vector<Candidate> candidates;
  std::string lineEnding;
  bool parsed = false;
  bool header = false;
  std::string quoteMode;
  int64_t columns = 0, maxColumns = 0;
  Findings findings;
  std::vector<Row> rows;
  // Indexes into rows, counted from 0, while the findings for the same records use row numbers
  // from 1.
  std::vector<int64_t> malformedRows;
  std::vector<Row> preview;
  std::string rawPreview;
};

inline std::string baseName(std::string_view path) {
  const std::size_t slash = path.find_last_of("\\/");
  if (slash != std::string_view::npos) path = path.substr(slash + 1);
  // A drive prefix can remain when no slash follows it, as in "D:notes.txt". Only a single ASCII
  // letter before the colon is taken for a drive.
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    path = path.substr(2);
  }
  return std::string(path);
}

inline Document analyze(std::string_view bytes, std::string_view name, std::string_view encoding,
                        std::string_view delimiter, bool header, std::string_view quoteMode) {
  // The steps run in the order in which the findings must appear: encoding, delimiter, parse
  // error, unreadable records, empty file, quoting, line endings, then the scan of the cells.
  // Moving a step changes the expected issues.
  Document doc;
  doc.name = baseName(name);
  doc.header = header;
  doc.quoteMode = quoteMode.empty() ? "strict" : std::string(quoteMode);
  Decoded dec = decode(bytes, encoding);
  doc.encoding = dec.encoding;
  doc.encodingConfirmed = dec.confirmed;
  // Which page the bytes most likely are is a judgement, not a rule the
  // model restates: it takes the engine's ranking and checks where the
  // likeliest page is named.
  std::string likelier;
  if (dec.legacyBytes) {
    const std::vector<tabulix::EncodingCandidate> ranked = tabulix::rankCodePages(bytes);
    // The note is added only when the likeliest page is another than the one in use. Otherwise
    // likelier stays empty and the plain message is kept.
    if (!ranked.empty() && ranked.front().Encoding != doc.encoding) likelier = ranked.front().Encoding;
  }
  if (dec.error) {
    doc.findings.add(tabulix::Finding::EncodingError, 0, 0,
                     likelier.empty() ? *dec.error : *dec.error + ". " + tabulix::likeliestNote(likelier));
    // Without text there is nothing to parse, so the document keeps its empty defaults and this is
    // its one finding. In particular no empty file is reported.
    return doc;
  }
  const std::string& text = dec.text;
  doc.lineEnding = lineStyle(text);
  doc.rawPreview = excerpt(text, 4000);
  if (!doc.encodingConfirmed) {
    if (likelier.empty()) {
      doc.findings.add(tabulix::Finding::EncodingChoice);
    } else {
      doc.findings.add(tabulix::Finding::EncodingChoice, 0, 0,
                       std::string(tabulix::findingKind(tabulix::Finding::EncodingChoice).message) + " " +
                           tabulix::likeliestNote(likelier) + ".");
    }
  }
  int pending = 0;
  if (delimiter.empty() || delimiter == "auto") {
    Detection d = detect(text);
    pending = d.pending;
    doc.delimiter = d.delimiter;
    doc.delimiterConfirmed = d.confirmed;
    doc.candidates = d.candidates;
  } else {
    doc.delimiter = std::string(delimiter);
    // A named delimiter is confirmed if it is supported at all. "::" is not, so it raises the
    // delimiter choice, then the parse error, then the empty file, since no rows are read.
    doc.delimiterConfirmed = supportedDelimiter(delimiter);
  }
  Recovered r;
  if (doc.quoteMode == "strict") {
    r = parseRecovering(text, doc.delimiter);
  } else {
    // Any mode other than strict goes here, where parse refuses what is neither strict nor
    // literal.
    r.parsed = parse(text, doc.delimiter, doc.quoteMode);
  }
  // A pending choice is confirmed by a parse without error or unreadable
  // record, where each record is one field and no other delimiter occurs
  // for a file of one column.
  if (pending != 0 && doc.quoteMode == "strict" && !r.parsed.error && r.malformed.empty()) {
    bool ok = true;
    if (pending == 2) {
      for (const Row& row : r.parsed.rows) ok = ok && row.cells.size() == 1;
      // The comma needs no search: with all four candidates tied it is the chosen delimiter
      // itself, and a comma outside quotes would have split a record above.
      for (char other : {';', '\t', '|'}) ok = ok && text.find(other) == std::string::npos;
    }
    doc.delimiterConfirmed = ok;
  }
  if (!doc.delimiterConfirmed) {
    doc.findings.add(tabulix::Finding::DelimiterChoice);
  }
  Parsed& p = r.parsed;
  // The rows are taken even when the parse failed, so the records before the failure still reach
  // the preview and the scan.
  doc.rows = std::move(p.rows);
  if (p.error) {
    doc.findings.add(tabulix::Finding::ParseError, 0, 0, *p.error);
  } else {
    doc.parsed = true;
  }
  for (const Malformed& m : r.malformed) {
    doc.malformedRows.push_back(static_cast<int64_t>(m.record));
    // The stored index counts from 0 and the finding's row from 1, hence the + 1. The column goes
    // into the message alone, and the finding keeps column 0, so it stays out of the field counts.
    doc.findings.add(tabulix::Finding::MalformedRecord, static_cast<int64_t>(m.record) + 1, 0,
                     tabulix::malformedRecordMessage(m.line, static_cast<int64_t>(m.column),
                                                     m.reason));
  }
  if (doc.rows.empty()) doc.findings.add(tabulix::Finding::EmptyFile);
  if (doc.quoteMode == "literal") {
    doc.findings.add(tabulix::Finding::LiteralQuotes);
  }
  if (doc.lineEnding == "Mixed" || doc.lineEnding == "CR") {
    doc.findings.add(tabulix::Finding::LineEndings);
  }
  ScanResult s = scan(doc.rows, doc.header, doc.findings);
  doc.columns = s.columns;
  doc.maxColumns = s.maxColumns;
  doc.preview = preview(doc.rows);
  return doc;
}

}  // namespace ref
