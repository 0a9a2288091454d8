#include "engine/memory.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/detect.h"
#include "engine/parse.h"

namespace tabulix {
namespace {

// What the records of a parse take on the heap: the list's Rows and, per
// record, the cell list's header and one view per cell.
std::size_t filledBytes(const std::vector<Row>& rows) {
  std::size_t bytes = 0;
  for (const Row& row : rows) bytes += 40 + 16 + 16 * row.Cells.size();
  return bytes;
}

// The estimate decides how much fresh memory a thread touches ahead of the
// parse: above what the records fill, it would only add to the peak memory.
// So it stays below the fill, also where another delimiter's byte is common
// in the cells, and is not so low that it leaves most of the work undone.
TEST(ExpectedRecordBytes, StaysBelowWhatTheRecordsFill) {
  auto repeat = [](const std::string& record, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += record;
    return text;
  };
  struct Case {
    const char* name;
    std::string text;
    double leastShare;  // of the fill that the estimate reaches
  };
  const Case cases[] = {
      {"ShortCellsLF", repeat("1,a,b2,c,d,e,f,g,h,i\n", 99'000), 0.6},
      {"QuotedCRLF", repeat("0001,\"Berg, Anna\",x@example.org,Oslo,12.5,\"a \"\"b\"\"\"\r\n", 60'000), 0.5},
      {"LoneCR", repeat("a;b;c\r", 80'000), 0.6},
      {"DecimalCommas", repeat("1,5;2,25;3,125;x\n", 90'000), 0.3},
      {"Tabs", repeat("id\tname with, comma\tcity\n", 70'000), 0.5},
      {"Empty", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Detection detection = DetectDelimiter(c.text);
    TextArena arena;
    const ParseResult parsed = Parse(c.text, detection.delimiter, "strict", arena);
    ASSERT_TRUE(parsed.ok());
    const std::size_t fill = filledBytes(parsed.rows);
    const std::size_t estimate = expectedRecordBytes(c.text);
    EXPECT_LE(estimate, fill);
    EXPECT_GE(static_cast<double>(estimate), c.leastShare * static_cast<double>(fill));
  }
}

}  // namespace
}  // namespace tabulix
