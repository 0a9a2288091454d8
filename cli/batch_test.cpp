// diagnose over many files and folders, as a script or a CI job sees it: one
// result per file in the order of the arguments, the exit status for each
// --fail-on level, and SARIF that the published schema accepts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/test_support.h"
#include "engine/findings.h"

namespace tabulix::clitest {
namespace {

const fs::path kSchema = fs::path(TABULIX_TESTDATA) / "sarif" / "sarif-schema-2.1.0.json";

// One file per highest severity.
const std::map<std::string, std::string> kBySeverity = {
    {"clean.csv", "a,b\n1,2\n"},
    {"info.csv", "a,b\r\n1,2\n3,4\n"},             // line-endings
    {"warning.csv", "name,total\nA,=SUM(1)\n"},    // formula-risk
    {"error.csv", "a,b\n\"x,1\n"},                 // malformed-record
};

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class BatchTest : public CliTest {
 protected:
  void write(const std::string& name, const std::string& text) {
    fs::create_directories((dir_ / name).parent_path());
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }

  // Runs Debian's python3 (with its python3-jsonschema) on `script` and the
  // arguments; its standard output, or a failure naming what it wrote on
  // standard error.
  std::string python(const std::string& script, const std::vector<std::string>& args) {
    write(".check.py", script);
    std::string command = "cd '" + dir_.string() + "' && /usr/bin/python3 .check.py";
    for (const std::string& a : args) command += " '" + a + "'";
    command += " 2>.check.err";
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
      char buf[4096];
      for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
      const int status = pclose(p);
      EXPECT_EQ(status, 0) << readBytes(dir_ / ".check.err");
    } else {
      ADD_FAILURE() << "cannot run python3";
    }
    fs::remove(dir_ / ".check.py");
    fs::remove(dir_ / ".check.err");
    return out;
  }

  // Validates the SARIF file against the published 2.1.0 schema and lists
  // its results, one "uri ruleId line record field level" line each.
  std::string validatedResults(const std::string& sarifFile) {
    return python(R"(import json, sys
import jsonschema
schema = json.load(open(sys.argv[1]))
log = json.load(open(sys.argv[2]))
jsonschema.Draft4Validator(schema, format_checker=jsonschema.FormatChecker()).validate(log)
for r in log["runs"][0]["results"]:
    loc = r["locations"][0]["physicalLocation"]
    p = r.get("properties", {})
    print(loc["artifactLocation"]["uri"], r["ruleId"], loc.get("region", {}).get("startLine", "-"),
          p.get("record", "-"), p.get("field", "-"), r["level"])
)",
                  {kSchema.string(), sarifFile});
  }
};

TEST_F(BatchTest, EachFileGivesOneResultInArgumentOrder) {
  // Larger files first, so that later ones finish first on the cores.
  std::vector<std::string> expected;
  std::vector<std::string> args{"diagnose", "--format", "jsonl"};
  for (int i = 0; i < 40; ++i) {
    const std::string name = "f" + std::to_string(i) + ".csv";
    std::string text = "a,b\n";
    for (int r = 0; r < (40 - i) * 500; ++r) text += "1,2\n";
    write(name, text);
    args.push_back(name);
    expected.push_back(name);
    if (i == 20) {  // one that cannot be read, among them
      args.push_back("missing.csv");
      expected.push_back("missing.csv");
    }
  }
  write("folder/b.csv", kBySeverity.at("warning.csv"));
  write("folder/a.csv", kBySeverity.at("clean.csv"));
  args.push_back("folder");
  expected.push_back("folder/a.csv");
  expected.push_back("folder/b.csv");

  const Outcome o = run(args);
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "tabulix-cli: missing.csv: Cannot read the selected file: No such file or directory\n");
  const std::vector<std::string> got = lines(o.out);
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    const std::string head = "{\"file\":\"" + expected[i] + "\",";
    EXPECT_EQ(got[i].substr(0, head.size()), head) << i;
    if (expected[i] == "missing.csv") {
      EXPECT_EQ(got[i], R"({"file":"missing.csv","error":"Cannot read the selected file: No such file or directory"})");
    } else {
      EXPECT_EQ(got[i].substr(head.size(), 12), "\"document\":{") << i;
    }
  }

  // The text form: each file's summary under its path, the same order, and
  // the totals.
  const Outcome text = run({"diagnose", "f0.csv", "missing.csv", "folder"});
  EXPECT_EQ(text.status, 2);
  EXPECT_EQ(text.err, o.err);
  EXPECT_EQ(text.out.rfind("f0.csv\n  Size ", 0), 0u) << text.out;
  const std::size_t a = text.out.find("\nfolder/a.csv\n");
  const std::size_t b = text.out.find("\nfolder/b.csv\n");
  EXPECT_TRUE(a != std::string::npos && b != std::string::npos && a < b) << text.out;
  const std::string totals =
      "\n4 files: 0 with errors, 1 with warnings only, 2 with neither; 1 could not be checked.\n";
  EXPECT_TRUE(text.out.ends_with(totals)) << text.out;
}

TEST_F(BatchTest, FailOnSetsTheExitStatusInEveryFormat) {
  for (const auto& [name, text] : kBySeverity) write(name, text);
  write("empty/notes.md", "not a table\n");
  struct Case {
    std::vector<std::string> files;
    int error, warning, never;  // the status for each --fail-on level
  };
  const Case cases[] = {
      {{"clean.csv"}, 0, 0, 0},
      {{"info.csv"}, 0, 0, 0},
      {{"warning.csv"}, 0, 1, 0},
      {{"error.csv"}, 1, 1, 0},
      {{"clean.csv", "info.csv", "warning.csv"}, 0, 1, 0},
      {{"warning.csv", "error.csv"}, 1, 1, 0},
      // A file that cannot be read, or a folder with nothing to check, wins.
      {{"error.csv", "missing.csv"}, 2, 2, 2},
      {{"clean.csv", "empty"}, 2, 2, 2},
  };
  for (const Case& c : cases) {
    for (const auto& [level, status] :
         {std::pair{"error", c.error}, {"warning", c.warning}, {"never", c.never}}) {
      std::vector<std::vector<std::string>> forms = {{}, {"--format", "jsonl"}, {"--format", "sarif"}};
      if (c.files.size() == 1) forms.push_back({"--json"});  // the single file's own forms
      for (const auto& form : forms) {
        std::vector<std::string> args{"diagnose", "--fail-on", level};
        args.insert(args.end(), form.begin(), form.end());
        args.insert(args.end(), c.files.begin(), c.files.end());
        const Outcome o = run(args);
        EXPECT_EQ(o.status, status) << testing::PrintToString(args) << o.err;
        if (std::string(level) == "error") {
          // The default.
          args.erase(args.begin() + 1, args.begin() + 3);
          EXPECT_EQ(run(args).status, status) << testing::PrintToString(args);
        }
      }
    }
  }
  EXPECT_EQ(run({"diagnose", "empty"}).err,
            "tabulix-cli: empty: The folder holds no .csv, .tsv or .txt file\n");
}

TEST_F(BatchTest, SarifValidatesAndPointsAtTheRecordsLines) {
  // Quoted line breaks put records on later lines than their numbers; the
  // cells' texts must appear nowhere in the log.
  write("data/quarterly.csv",
        "region_code,memo_text,quarterly_total\n"         // line 1, record 1
        "Zanzibar,\"first memo line\nsecond memo line\",=HYPERLINK(7)\n"  // line 2
        "Quimper,plain memo,4711\n"                       // line 4, record 3
        "Yokosuka,\"alpha\nbeta\ngamma\",@SUM(9)\n"       // line 5, record 4
        "Ushuaia,short\n");                               // line 8, record 5: uneven
  std::string many = "id,formula_cell\n";
  for (int i = 0; i < 300; ++i) many += std::to_string(i) + ",=X" + std::to_string(i) + "\n";
  write("data/many formulas €.csv", many);
  write("data/broken.csv", kBySeverity.at("error.csv"));

  // An absolute path names the file as a relative one does.
  const Outcome o = run({"diagnose", "--format", "sarif", "data", (dir_ / "data/quarterly.csv").string(),
                         "missing.csv"});
  EXPECT_EQ(o.status, 2);
  const std::string& log = o.out;
  write("out.sarif", log);
  for (const char* cell : {"region_code", "memo_text", "quarterly_total", "Zanzibar", "first memo",
                           "=HYPERLINK", "Quimper", "plain memo", "4711", "Yokosuka", "gamma",
                           "@SUM", "Ushuaia", "formula_cell", "=X299"}) {
    EXPECT_EQ(log.find(cell), std::string::npos) << cell;
  }

  const std::vector<std::string> results = lines(validatedResults("out.sarif"));
  std::map<std::string, int> perFile;
  std::vector<std::string> quarterly;
  for (const std::string& r : results) {
    const std::string uri = r.substr(0, r.find(' '));
    ++perFile[uri];
    if (uri == "data/quarterly.csv") quarterly.push_back(r.substr(uri.size() + 1));
  }
  const std::vector<std::string> expected = {
      "formula-risk 2 2 3 warning",
      "formula-risk 5 4 3 warning",
      "uneven-row 8 5 - warning",
  };
  // Named outright as well as in its folder, it is one artifact with its
  // results given once.
  EXPECT_EQ(quarterly, expected);
  EXPECT_EQ(perFile["data/broken.csv"], 1);
  EXPECT_NE(log.find(R"("ruleId":"malformed-record","ruleIndex":17,"level":"error","message":{"text":"Line 2, column 1: Unclosed quoted field. Strict quoting cannot read this record, shown here as the literal text of its line. Keep it so or leave it out of the copy."})"),
            std::string::npos);
  // The stored findings are the results; the artifact counts them all.
  EXPECT_EQ(perFile["data/many%20formulas%20%E2%82%AC.csv"], 200);
  EXPECT_NE(log.find(R"({"location":{"uri":"data/many%20formulas%20%E2%82%AC.csv"},"length":)"),
            std::string::npos);
  EXPECT_NE(log.find(R"("properties":{"findings":{"formula-risk":300}})"), std::string::npos);
  // The file that could not be read is a notification, and the run says so.
  EXPECT_NE(log.find(R"({"executionSuccessful":false,"exitCode":2,"toolExecutionNotifications":[)"
                     "\n"
                     R"({"level":"error","message":{"text":"Cannot read the selected file: No such file or directory"},"locations":[{"physicalLocation":{"artifactLocation":{"uri":"missing.csv","index":3}}}]}]}])"),
            std::string::npos)
      << log.substr(log.rfind("],\"invocations\""));
}

TEST_F(BatchTest, SarifRulesAreTheCatalogue) {
  write("clean.csv", kBySeverity.at("clean.csv"));
  const Outcome o = run({"diagnose", "--format", "sarif", "clean.csv"});
  EXPECT_EQ(o.status, 0);
  write("out.sarif", o.out);
  EXPECT_EQ(validatedResults("out.sarif"), "");  // valid, and no result
  const std::string rules = python(R"(import json, sys
log = json.load(open(sys.argv[1]))
for r in log["runs"][0]["tool"]["driver"]["rules"]:
    print(r["id"], r["defaultConfiguration"]["level"], r["shortDescription"]["text"], "|",
          r.get("fullDescription", {}).get("text", "-"))
)",
                                   {"out.sarif"});
  const std::vector<std::string> got = lines(rules);
  ASSERT_EQ(got.size(), kFindingKinds);
  for (std::size_t i = 0; i < kFindingKinds; ++i) {
    const FindingKind& kind = kFindingCatalogue[i];
    const std::string level = kind.severity == "info" ? "note" : std::string(kind.severity);
    EXPECT_EQ(got[i].rfind(std::string(kind.code) + " " + level + " ", 0), 0u) << got[i];
    if (!kind.message.empty() && kind.message.find('%') == std::string_view::npos) {
      EXPECT_TRUE(got[i].ends_with("| " + std::string(kind.message))) << got[i];
    }
  }
  EXPECT_EQ(got[static_cast<std::size_t>(Finding::UnevenRow)],
            "uneven-row warning Uneven row | Expected N fields, found M. No extra fields will be "
            "removed.");
}

// The CI example of the README: its shell line and the workflow's run line
// are one line, and run on a folder of data it writes a valid log of the
// findings and fails the job.
TEST_F(BatchTest, TheReadmesCiExampleRunsAsWritten) {
  const std::string readme = readBytes(TABULIX_README);
  const std::size_t section = readme.find("\n### In CI\n");
  ASSERT_NE(section, std::string::npos);
  const std::string rest = readme.substr(section);
  const std::string shellOpen = "```sh\n";
  const std::size_t shell = rest.find(shellOpen);
  ASSERT_NE(shell, std::string::npos);
  const std::string line = rest.substr(shell + shellOpen.size(),
                                       rest.find('\n', shell + shellOpen.size()) - shell -
                                           shellOpen.size());
  const std::size_t yaml = rest.find("```yaml\n");
  ASSERT_NE(yaml, std::string::npos);
  const std::string workflow = rest.substr(yaml, rest.find("\n```", yaml + 1) - yaml);
  EXPECT_NE(workflow.find("        run: " + line + "\n"), std::string::npos) << workflow;
  // The file the line writes is the one the upload step reads, uploaded
  // also after a failed check.
  const std::string target = line.substr(line.rfind("> ") + 2);
  EXPECT_NE(workflow.find("sarif_file: " + target), std::string::npos) << workflow;
  EXPECT_NE(workflow.find("if: always()"), std::string::npos);
  EXPECT_NE(workflow.find("security-events: write"), std::string::npos);

  write("data/orders.csv", "id,total\n1,=SUM(A1)\n2,30\n");
  write("data/2024/march.tsv", "id\ttotal\n1\t2\n");
  write("data/2024/broken.csv", kBySeverity.at("error.csv"));
  const std::string command = "cd '" + dir_.string() + "' && PATH='" +
                              fs::path(TABULIX_CLI).parent_path().string() + ":/usr/bin:/bin' " +
                              line;
  const int raw = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 1);  // the unreadable record fails the job
  EXPECT_EQ(validatedResults(target),
            "data/2024/broken.csv malformed-record 2 2 - error\n"
            "data/orders.csv formula-risk 2 2 2 warning\n");
}

}  // namespace
}  // namespace tabulix::clitest
