/*
 * Checks the catalogue from both sides: its own entries, through the two lookups and the
 * uneven-row message, and its codes against the list the page keeps. The second test fails as soon
 * as one list gains, drops or moves a code.
 */
#include "findings.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "page_list_test_support.h"

namespace tabulix {
namespace {

TEST(FindingCatalogue, HoldsEachCodeOnceWithItsSeverityAndPlace) {
  std::set<std::string_view> codes;
  for (const FindingKind& kind : kFindingCatalogue) {
    // insert reports false in `second` when the code is already in the set.
    EXPECT_TRUE(codes.insert(kind.code).second) << kind.code;
    EXPECT_TRUE(kind.severity == "error" || kind.severity == "warning" || kind.severity == "info")
        << kind.code;
    // Comparing addresses proves that the lookup returns the table's own entry, not an equal copy.
    EXPECT_EQ(findingKind(kind.code), &kind);
    if (!kind.message.empty()) {
      EXPECT_EQ(kind.message.back(), '.') << kind.code;
    }
  }
  // A space in place of the hyphen is enough to miss: codes match exactly.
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
  const std::vector<std::string> page =
      PageList(std::string(TABULIX_TESTDATA) + "/../../frontend/src/types.ts", "FINDING_CODES = [", ']');
  ASSERT_FALSE(page.empty()) << "frontend/src/types.ts lists no FINDING_CODES";
  std::vector<std::string> engine;
  for (const FindingKind& kind : kFindingCatalogue) engine.emplace_back(kind.code);
  EXPECT_EQ(page, engine);
}

}  // namespace
}  // namespace tabulix
