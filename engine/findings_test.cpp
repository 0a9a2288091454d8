#include "findings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tabulix {
namespace {

TEST(FindingCatalogue, HoldsEachCodeOnceWithItsSeverityAndPlace) {
  std::set<std::string_view> codes;
  for (const FindingKind& kind : kFindingCatalogue) {
    EXPECT_TRUE(codes.insert(kind.code).second) << kind.code;
    EXPECT_TRUE(kind.severity == "error" || kind.severity == "warning" || kind.severity == "info")
        << kind.code;
    EXPECT_EQ(findingKind(kind.code), &kind);
    if (!kind.message.empty()) {
      EXPECT_EQ(kind.message.back(), '.') << kind.code;
    }
  }
  EXPECT_EQ(findingKind("formula risk"), nullptr);
  EXPECT_EQ(findingKind(Finding::DuplicateHeader).code, "duplicate-header");
  EXPECT_EQ(findingKind(Finding::UnevenRow).locates, Locates::Record);
  EXPECT_EQ(findingKind(Finding::IdentifierRisk).locates, Locates::Cell);
  EXPECT_EQ(findingKind(Finding::EmptyHeader).locates, Locates::HeaderCell);
  EXPECT_EQ(unevenRowMessage(3, 12), "Expected 3 fields, found 12. No extra fields will be removed.");
}

// The page keeps its own list of the codes for its types; it must name the
// same codes in the same order.
TEST(FindingCatalogue, ThePageListsTheSameCodes) {
  std::ifstream in(std::string(TABULIX_TESTDATA) + "/../../frontend/src/types.ts");
  ASSERT_TRUE(in) << "frontend/src/types.ts";
  std::stringstream text;
  text << in.rdbuf();
  const std::string source = text.str();
  const std::size_t start = source.find("FINDING_CODES = [");
  ASSERT_NE(start, std::string::npos);
  const std::size_t end = source.find(']', start);
  const std::string list = source.substr(start, end - start);
  std::vector<std::string> page;
  static const std::regex quoted("'([^']*)'");
  for (auto it = std::sregex_iterator(list.begin(), list.end(), quoted); it != std::sregex_iterator();
       ++it) {
    page.push_back((*it)[1]);
  }
  std::vector<std::string> engine;
  for (const FindingKind& kind : kFindingCatalogue) engine.emplace_back(kind.code);
  EXPECT_EQ(page, engine);
}

}  // namespace
}  // namespace tabulix
