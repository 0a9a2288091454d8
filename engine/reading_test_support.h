// The reading model's examples, one or more for every rule and its
// boundary, each with what the model says the two readers do. The unit tests
// hold readCell to the whole table; the LibreOffice test (tests/calc) opens
// a file of exactly these cells in LibreOffice Calc and holds the
// libreOffice column to what it did, cell by cell.
#pragma once

#include <string_view>

#include "engine/reading.h"

namespace tabulix {

struct ReadingExample {
  std::string_view text;
  Form form;
  Opens excel;
  Opens libreOffice;
  bool libreOfficeKeepsDigits = true;
};

inline constexpr Opens T = Opens::Text, N = Opens::Number, D = Opens::Date, Ti = Opens::Time,
                       DT = Opens::DateTime, B = Opens::Boolean, F = Opens::Formula;

inline constexpr ReadingExample kReadingExamples[] = {
    // Numbers both readers keep digit for digit (trailing zeros aside).
    {"123", Form::Number, N, N},
    {"00123", Form::Number, N, N},  // identifier-risk's: the zeros go
    {"12.50", Form::Number, N, N},
    {".42", Form::Number, N, N},
    {"-.42", Form::Number, N, N},
    {"-01", Form::Number, N, N},
    {"+0123", Form::Number, N, N},
    {"1,234", Form::Number, N, N},
    {"-1,234.5", Form::Number, N, N},
    {"1,234,567", Form::Number, N, N},
    {" -5 ", Form::Number, N, N},
    {"-6.39651E-05", Form::Number, N, N},
    {"1.5E3", Form::Number, N, N},
    {"-2E-3", Form::Number, N, N},
    {"1e308", Form::CodeExponent, N, N},
    {"20200507", Form::Number, N, N},
    // Numbers for Excel only: LibreOffice keeps them as text.
    {"1,23", Form::Number, N, T},  // Excel takes any comma between digits as grouping
    {"-3,5", Form::Number, N, T},
    {"5%", Form::Number, N, T},
    {"-34.16%", Form::Number, N, T},
    {"$5", Form::Number, N, T},
    {"(123)", Form::Number, N, T},
    {"1 1/2", Form::Text, N, T},
    // Beyond a double, and not numbers at all.
    {"5e4638", Form::Text, T, T},
    {"1e309", Form::Text, T, T},
    {"-1e400", Form::Formula, F, T},
    {"1.2.3", Form::Text, T, T},
    {"1e5x", Form::Text, T, T},
    {"0x12", Form::Text, T, T},
    {"2,5,", Form::Text, T, T},
    {"12 345", Form::Text, T, T},
    {"\xD9\xA1\xD9\xA2\xD9\xA3", Form::Text, T, T},  // Arabic-Indic digits
    {"\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x93", Form::Text, T, T},  // fullwidth digits
    // Digits lost or shown in scientific form.
    {"123456789012", Form::LongInteger, N, N},
    {"-123456789012345", Form::LongInteger, N, N},
    {"12345678901", Form::Number, N, N},
    {"123,456,789,012", Form::Number, N, N},  // Excel shows the grouping it was given
    {"1234567890123456", Form::ManyDigits, N, N, true},  // below 2^53: LibreOffice shows it whole
    {"-1234567890123456", Form::ManyDigits, N, N, true},
    {"9007199254740993", Form::ManyDigits, N, N, false},
    {"12345678901234567", Form::ManyDigits, N, N, false},
    {"0.12345678901234567", Form::ManyDigits, N, N, false},
    {"3.141592653589793238", Form::ManyDigits, N, N, false},
    {"123456789012345.6", Form::ManyDigits, N, N, false},
    {"0.123456789012345", Form::Number, N, N},
    {"1.0000000000000000001", Form::ManyDigits, N, N, false},
    // E-notation codes.
    {"2310009E13", Form::CodeExponent, N, N},
    {"1E5", Form::CodeExponent, N, N},
    {"7e2", Form::CodeExponent, N, N},
    {"00E1", Form::CodeExponent, N, N},
    {"1d5", Form::Text, T, T},
    // A day and a month without a year, and a month with its year: Excel only.
    {"1-2", Form::PartialDate, D, T},
    {"1/2", Form::PartialDate, D, T},
    {"3/4", Form::PartialDate, D, T},
    {"12-31", Form::PartialDate, D, T},
    {"2-30", Form::FullDate, D, T},  // no 30 February: February 1930
    {"5-2020", Form::FullDate, D, T},
    {"13-15", Form::Text, T, T},
    {"0-5", Form::Text, T, T},
    {"6-0", Form::Text, T, T},
    {"1-100", Form::Text, T, T},
    {"1234-5678", Form::Text, T, T},
    {"2020-05", Form::Text, T, T},
    {"Mar-2", Form::PartialDate, D, T},
    {"2-Mar", Form::PartialDate, D, T},
    {"Jan-5", Form::PartialDate, D, T},
    {"SEPT2", Form::PartialDate, D, T},
    {"MARCH1", Form::PartialDate, D, T},
    {"DEC1", Form::PartialDate, D, T},
    {"Dec 32", Form::FullDate, D, T},  // December 1932
    {"june 2020", Form::FullDate, D, T},
    {"Jun-92", Form::FullDate, D, T},
    {"MARCHF1", Form::Text, T, T},
    {"SEPTIN2", Form::Text, T, T},
    {"MAR1A", Form::Text, T, T},
    {"Dec 123", Form::Text, T, T},
    {"Mar", Form::Text, T, T},
    {"32-Mar", Form::Text, T, T},
    // Full dates, date-times and times.
    {"5/7/2020", Form::FullDate, D, T},
    {"05/07/20", Form::FullDate, D, T},
    {"1-2-3", Form::FullDate, D, T},
    {"2020-5-7", Form::FullDate, D, T},
    {"2020/05/07", Form::FullDate, D, T},
    {"7-May-2020", Form::FullDate, D, T},
    {"May 7, 2020", Form::FullDate, D, T},
    {"2/29/2021", Form::Text, T, T},
    {"2020-05-07", Form::IsoDate, D, D},
    {" 2020-05-07", Form::IsoDate, D, D},
    {"1999-12-31", Form::IsoDate, D, D},
    {"2020-02-29", Form::IsoDate, D, D},
    {"2021-02-29", Form::Text, T, T},
    {"2020-02-30", Form::Text, T, T},
    {"2020-13-01", Form::Text, T, T},
    {"-2020-05-07", Form::Formula, F, D},
    {"2020-05-07T10:30:00", Form::IsoDateTime, T, DT},
    {"2020-05-07T10:30:00.5", Form::IsoDateTime, T, DT},
    {"2020-05-07T10:30", Form::Text, T, T},
    {"2020-05-07T25:30:00", Form::Text, T, T},
    {"2020-05-07T10:30:00Z", Form::Text, T, T},
    {"2020-05-07 10:30", Form::DateTime, DT, T},
    {"5/7/2020 10:30 PM", Form::DateTime, DT, T},
    {"1:30", Form::Time, Ti, T},
    {"10:30:15", Form::Time, Ti, T},
    {"12:30:00.5", Form::Time, Ti, T},
    {"10:30 AM", Form::Time, Ti, T},
    {"10 p", Form::Time, Ti, T},
    {"10p", Form::Text, T, T},
    {"25:61", Form::Text, T, T},
    {"24:00", Form::Text, T, T},
    {"1:5", Form::Text, T, T},
    // Booleans, formulas and the text a formula sign cannot make into one.
    {"TRUE", Form::Boolean, B, T},
    {"false", Form::Boolean, B, T},
    {"=1+2", Form::Formula, F, T},
    {"-Always", Form::Formula, F, T},
    {"- item", Form::Formula, F, T},
    {"@name", Form::Formula, F, T},
    {"+41 44 668 18 00", Form::Formula, F, T},
    {"--3", Form::Formula, F, T},
    {"-", Form::Text, T, T},
    {"--", Form::Text, T, T},
    {"+----+", Form::Text, T, T},
    {"-/-", Form::Text, T, T},
    {"=====", Form::Text, T, T},
    {"hello", Form::Text, T, T},
    {"Inf", Form::Text, T, T},
};

}  // namespace tabulix
