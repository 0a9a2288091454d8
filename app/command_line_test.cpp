/*
 * Checks the parser through a table of argument lists, each with the full expected result, and
 * then the wording of the two texts; no window or file is needed, since the functions only work on
 * strings.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

namespace tabulix {
namespace {

using Action = CommandLine::Action;

TEST(CommandLine, OptionsFilesAndTheirEnd) {
  struct Case {
    std::vector<std::string> argv;
    Action action;
    std::vector<std::string> args;
    std::string problem;
  } cases[] = {
      {{"tabulix"}, Action::Run, {"tabulix"}, ""},
      {{"tabulix", "a.csv"}, Action::Run, {"tabulix", "a.csv"}, ""},
      {{"tabulix", "a.csv", "b.csv"}, Action::Run, {"tabulix", "a.csv", "b.csv"}, ""},
      {{"tabulix", "--help"}, Action::Help, {}, ""},
      {{"tabulix", "a.csv", "-h"}, Action::Help, {}, ""},
      {{"tabulix", "--version"}, Action::Version, {}, ""},
      {{"tabulix", "--frobnicate", "a.csv"}, Action::BadUsage, {}, "Unknown option --frobnicate"},
      {{"tabulix", "-x"}, Action::BadUsage, {}, "Unknown option -x"},
      {{"tabulix", "--", "--help"}, Action::Run, {"tabulix", "--help"}, ""},
      {{"tabulix", "--", "-x.csv"}, Action::Run, {"tabulix", "-x.csv"}, ""},
      {{"tabulix", "-"}, Action::Run, {"tabulix", "-"}, ""},
  };
  for (const Case& c : cases) {
    // Adds the argument list to a failure message, as the rows share the same three checks.
    SCOPED_TRACE(testing::PrintToString(c.argv));
    CommandLine line = parseCommandLine(c.argv);
    EXPECT_EQ(line.action, c.action);
    EXPECT_EQ(line.args, c.args);
    EXPECT_EQ(line.problem, c.problem);
  }
}

TEST(CommandLine, TextsNameTheProgramAsItIsCalled) {
  // A reverse search limited to position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(usageText().rfind("Usage: tabulix [FILE]\n", 0), 0u);
  // The version is spelled out here, so changing kVersion means changing this line too.
  EXPECT_EQ(versionText(), "tabulix 1.0.0\n");
}

}  // namespace
}  // namespace tabulix
