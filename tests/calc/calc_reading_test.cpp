// What LibreOffice Calc does with every example of the reading model's rule
// table, against what the model says it does: the file is opened headless
// with the import dialog's defaults (en-US) and read back cell by cell.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/reading.h"
#include "engine/reading_test_support.h"

namespace tabulix {
namespace {

struct CalcCell {
  std::string type, value, text;
};

std::string unescaped(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      const char c = s[++i];
      out.push_back(c == 't' ? '\t' : c == 'n' ? '\n' : c);
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Calc's cells, record by record (one cell each here), through the helper
// that opens the file in headless Calc with a private profile.
std::vector<CalcCell> openInCalc(const std::string& csv) {
  const std::string command =
      std::string("python3 '") + TABULIX_CALC_CELLS + "' --lines '" + csv + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string output;
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = pclose(pipe);
  EXPECT_EQ(status, 0) << "LibreOffice Calc could not open the examples (scripts/install-deps "
                          "test installs libreoffice-calc-nogui):\n"
                       << output;
  std::vector<CalcCell> cells;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
      parts.push_back(line.substr(start, tab - start));
    }
    parts.push_back(line.substr(start));
    if (parts.size() != 5) continue;
    const std::size_t row = std::stoul(parts[0]);
    if (row > cells.size()) cells.resize(row);
    if (parts[1] == "1") cells[row - 1] = {parts[2], unescaped(parts[3]), unescaped(parts[4])};
  }
  return cells;
}

Opens opensAs(const CalcCell& c) {
  if (c.type == "float" || c.type == "percentage" || c.type == "currency") return Opens::Number;
  if (c.type == "date") return c.value.find('T') == std::string::npos ? Opens::Date : Opens::DateTime;
  if (c.type == "time") return Opens::Time;
  if (c.type == "boolean") return Opens::Boolean;
  return Opens::Text;
}

const char* name(Opens o) {
  static const char* const kNames[] = {"text", "number", "date", "time", "date-time", "boolean",
                                       "formula"};
  return kNames[static_cast<int>(o)];
}

// The digits of a text from its first nonzero one, so that a number shown
// whole compares equal to the cell it came from.
std::string significantDigits(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c >= '0' && c <= '9' && !(out.empty() && c == '0')) out.push_back(c);
  }
  return out;
}

TEST(LibreOfficeCalc, OpensEveryExampleAsTheReadingModelSays) {
  char dir[] = "/tmp/tabulix-calc-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string csv = std::string(dir) + "/examples.csv";
  {
    std::ofstream out(csv, std::ios::binary);
    for (const ReadingExample& e : kReadingExamples) {
      out << '"';
      for (char c : e.text) {
        out << c;
        if (c == '"') out << '"';
      }
      out << "\"\n";
    }
  }
  const std::vector<CalcCell> cells = openInCalc(csv);
  std::remove(csv.c_str());
  rmdir(dir);
  ASSERT_EQ(cells.size(), std::size(kReadingExamples));
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const ReadingExample& e = kReadingExamples[i];
    const Reading model = readCell(e.text);
    EXPECT_STREQ(name(opensAs(cells[i])), name(model.libreOffice))
        << e.text << " (Calc: " << cells[i].type << " " << cells[i].value << ")";
    if (model.form == Form::ManyDigits && model.libreOffice == Opens::Number) {
      EXPECT_EQ(significantDigits(cells[i].text) == significantDigits(std::string(e.text)),
                model.libreOfficeKeepsDigits)
          << e.text << " shown by Calc as " << cells[i].text;
    }
  }
}

}  // namespace
}  // namespace tabulix
