// The page's calls as the shell delivers them: JSON arguments in, JSON
// results or one sentence out, never a throw.
#include "app/bridge.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/test_support.h"
#include "engine/page_list_test_support.h"

namespace tabulix {
namespace {

using nlohmann::json;
using testing::ScratchDir;
using testing::ScriptedDialogs;

// Starts each test with a fresh App that has been started with the program name alone, so no file
// is open until a test loads one. Dialogs are scripted, and files go to a scratch directory.
class Bridge : public ::testing::Test {
 protected:
  Bridge() { app.startup(&dialogs, {"tabulix"}); }

  // Calls and expects success; returns the parsed result.
  json ok(std::string_view method, const json& args) {
    // Dumps the arguments to text so that the call goes through the same parsing as one from the
    // page. The checks are EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    BridgeReply r = CallMethod(app, method, args.dump());
    EXPECT_TRUE(r.ok) << method << ": " << r.payload;
    json parsed = json::parse(r.payload, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << r.payload;
    return parsed;
  }

  // Passes an empty options object, so the encoding and the delimiter are left to detection. The
  // returned snapshot supplies the revision that a later Review must quote.
  json loadClean() {
    return ok("LoadFile", json::array({dir.write("data.csv", testing::kCleanCsv), json::object()}));
  }

  // Declared before app, which is given a pointer to it in startup: members are destroyed in
  // reverse order, so the dialogs outlive the service.
  ScriptedDialogs dialogs;
  ScratchDir dir;
  App app;
};

// The page's typed wrapper calls the service by these names; a method that
// one side has and the other lacks fails only when the user reaches it.
TEST(BridgeTable, ThePagesWrapperNamesTheSameMethods) {
  // Reads the names out of the page's TypeScript source, between the opening text and the closing
  // bracket.
  const std::vector<std::string> page =
      PageList(std::string(TABULIX_PAGE_SOURCES) + "/bridge.ts", "export const METHODS = [", ']');
  // Stops here if nothing was found, so that a renamed or moved list is reported as such and not
  // as a long mismatch.
  ASSERT_FALSE(page.empty()) << "frontend/src/bridge.ts defines no METHODS list";
  const std::vector<std::string_view> table = BridgeMethodNames();
  // Compares whole vectors, so the order has to agree as well as the names.
  EXPECT_EQ(page, std::vector<std::string>(table.begin(), table.end()));
}

TEST_F(Bridge, BadCallsFailWithASentence) {
  // Valid export options for the row with a numeric revision, which leaves the revision as the one
  // wrong argument there.
  const json good = {{"encoding", "utf8"}, {"delimiter", ","}, {"lineEnding", "\n"}};
  struct Case {
    const char* method;
    std::string args;
    const char* message;
  } cases[] = {
      {"Nope", "[]", "Unknown method \"Nope\""},
      {"initialdocument", "[]", "Unknown method \"initialdocument\""},
      {"startup", "[]", "The start-up hook cannot be called from the page"},
      {"InitialDocument", "[1]", "InitialDocument takes 0 arguments, not 1"},
      {"LoadFile", R"(["a.csv"])", "LoadFile takes 2 arguments, not 1"},
      {"Diagnose", "[{}, {}]", "Diagnose takes 1 argument, not 2"},
      {"Review", R"(["r", {}])", "Review takes 3 arguments, not 2"},
      {"Export", "[]", "Export takes 1 argument, not 0"},
      {"LoadFile", "[7, {}]", "The path passed to LoadFile must be text"},
      {"LoadFile", R"(["a.csv", []])", "The source options passed to LoadFile must be a JSON object"},
      {"OpenFile", "[null]", "The source options passed to OpenFile must be a JSON object"},
      {"Diagnose", R"([{"header": "yes"}])",
       "The option \"header\" passed to Diagnose must be true or false"},
      {"Diagnose", R"([{"encoding": 8}])", "The option \"encoding\" passed to Diagnose must be text"},
      {"Diagnose", R"([{"quoteMode": null}])",
       "The option \"quoteMode\" passed to Diagnose must be text"},
      {"Review", "[1, {}, " + good.dump() + "]", "The revision passed to Review must be text"},
      {"Review", R"(["r", [], {}])", "The repairs passed to Review must be a JSON object"},
      {"Review", R"(["r", {"padRows": 1}, {}])",
       "The repair \"padRows\" passed to Review must be true or false"},
      {"Review", R"(["r", {}, "utf8"])", "The export options passed to Review must be a JSON object"},
      {"Review", R"(["r", {}, {"lineEnding": false}])",
       "The export option \"lineEnding\" passed to Review must be text"},
      {"Export", R"([{"token": "t"}])", "The token passed to Export must be text"},
      {"Export", "", "The arguments of Export are not valid JSON"},
      {"Export", "[\"t\"", "The arguments of Export are not valid JSON"},
      {"Export", "{\"0\": \"t\"}", "The arguments of Export must be a JSON array"},
      {"LoadFile", "[\"a\xff.csv\", {}]", "The arguments of LoadFile are not valid JSON"},
  };
  // The rows follow the order of the checks: name, count, type of an argument, type of a field,
  // then the argument text itself. The sentences are compared whole, so a change of wording in the
  // bridge must be made here too.
  for (const Case& c : cases) {
    BridgeReply r = CallMethod(app, c.method, c.args);
    EXPECT_FALSE(r.ok) << c.method << " " << c.args;
    EXPECT_EQ(r.payload, c.message) << c.method << " " << c.args;
  }
  // The OpenFile row gives this its force: had its null options been accepted, a dialog would have
  // been asked for.
  EXPECT_TRUE(dialogs.opens().empty()) << "a refused call never reaches the service";
}

TEST_F(Bridge, MissingKeysTakeTheEmptyValue) {
  json s = loadClean();
  const json& doc = s["document"];
  // The bridge sent no header or quote mode, so these two show what the service makes of a false
  // flag and an empty string.
  EXPECT_EQ(doc["header"], false);
  EXPECT_EQ(doc["quoteMode"], "strict");
  EXPECT_EQ(doc["delimiter"], ",") << "an empty delimiter detects";
  EXPECT_EQ(doc["encoding"], "utf8") << "an empty encoding detects";
  EXPECT_EQ(doc["delimiterConfirmed"], true);

  // Repairs all off, export options all empty: the first invalid option blocks.
  json review = ok("Review", json::array({s["revision"], json::object(), json::object()}));
  EXPECT_EQ(review["plan"]["canExport"], false);
  // Delimiter and line ending are empty as well, yet the list holds the encoding's sentence alone.
  // The call itself succeeds: a blocked export is a plan with canExport false, not an error.
  EXPECT_EQ(review["plan"]["blockers"], json::array({"Choose UTF-8 or UTF-8 BOM"}));

  // Unknown keys are ignored.
  json again = ok("Diagnose", json::array({{{"header", true}, {"colour", "red"}}}));
  EXPECT_EQ(again["document"]["header"], true);
}

TEST_F(Bridge, ResultsHaveThePagesJsonForms) {
  // Compares the raw text rather than parsed JSON, which also fixes the key order and shows that
  // no startupError key is written when there is no failure.
  BridgeReply empty = CallMethod(app, "InitialDocument", "[]");
  ASSERT_TRUE(empty.ok);
  EXPECT_EQ(empty.payload, R"({"revision":"","document":null})");

  // No answer has been scripted for the open dialog, which counts as the user cancelling it.
  BridgeReply cancelledOpen = CallMethod(app, "OpenFile", "[{}]");
  ASSERT_TRUE(cancelledOpen.ok);
  EXPECT_EQ(cancelledOpen.payload, "null");

  json s = loadClean();
  EXPECT_TRUE(testing::isIdentifier(s["revision"]));
  EXPECT_EQ(s["document"]["name"], "data.csv");
  // The snapshot describes the document and carries no "rows" key.
  EXPECT_FALSE(s["document"].contains("rows"));

  const json options = {{"encoding", "utf8"}, {"delimiter", ";"}, {"lineEnding", "\r\n"}};
  const json repairs = {{"headers", false}, {"padRows", false}, {"keepUneven", false},
                        {"formulaProtection", false}};
  json review = ok("Review", json::array({s["revision"], repairs, options}));
  // Exactly "token" and "plan": a key added to reviewResultJson must be added to this count. It is
  // an ASSERT because the lines below depend on both.
  ASSERT_EQ(review.size(), 2u);
  EXPECT_TRUE(testing::isIdentifier(review["token"]));
  EXPECT_EQ(review["plan"]["canExport"], true);
  EXPECT_EQ(review["plan"]["report"]["output"], options);
  EXPECT_EQ(review["plan"]["report"]["outputFormat"], "csv");
  EXPECT_FALSE(review["plan"].contains("data"));

  // No save answer is scripted yet, so this export is cancelled. The same token is used again
  // below, which shows that cancelling does not use it up.
  BridgeReply cancelled = CallMethod(app, "Export", json::array({review["token"]}).dump());
  ASSERT_TRUE(cancelled.ok) << cancelled.payload;
  EXPECT_EQ(cancelled.payload,
            R"({"cancelled":true,"filename":"","reportFilename":"","remaining":null})");

  // From here the save dialog returns a path, so the second export writes the file. Its report
  // takes the full file name plus a suffix: out.csv gives out.csv.report.json.
  dialogs.answerSave(dir.file("out.csv"));
  json exported = ok("Export", json::array({review["token"]}));
  EXPECT_EQ(exported["cancelled"], false);
  EXPECT_EQ(exported["filename"], "out.csv");
  EXPECT_EQ(exported["reportFilename"], "out.csv.report.json");
  EXPECT_EQ(exported["folder"], std::filesystem::path(dir.file("out.csv")).parent_path().string());
  EXPECT_TRUE(exported["remaining"].is_object()) << "never null after a written export";
  // What the written export says is left must match what the review promised for the same token.
  EXPECT_EQ(exported["remaining"], review["plan"]["report"]["remaining"]);

  EXPECT_EQ(CallMethod(app, "ShowInFolder", "[]").payload, "null");
  // The full path chosen in the save dialog comes back, although the page was told the file name
  // and the folder separately.
  EXPECT_EQ(dialogs.shownInFolder(), std::vector<std::string>{dir.file("out.csv")});
  // Refused by the argument count, 0 expected and 1 given, so the path is not looked at.
  EXPECT_FALSE(CallMethod(app, "ShowInFolder", R"(["/etc/passwd"])").ok)
      << "the page cannot name what is shown";
  // The format travels as one more export option.
  json workbook = ok("Review", json::array({s["revision"], repairs, {{"format", "xlsx"}}}));
  EXPECT_EQ(workbook["plan"]["report"]["outputFormat"], "xlsx");
  EXPECT_EQ(workbook["plan"]["report"]["outputColumns"], json::array({"text", "text", "text"}));

}

TEST_F(Bridge, TheRecordLengthChoicesReachTheReview) {
  // A blank record, a short one and one with a stray fifth field.
  json s = ok("LoadFile", json::array({dir.write("odd.csv", "a,b,c,d\n1,2,3\n\n1,2,3,4,5\n"),
                                       json{{"delimiter", ","}, {"header", true}}}));
  const json options = {{"encoding", "utf8"}, {"delimiter", ","}, {"lineEnding", "\n"}};
  // The short record is padded to "1,2,3,", the blank one to ",,,", and the five-field one is
  // dropped.
  const json repairs = {{"padRows", true}, {"padBlankRows", true}, {"leaveOutLongRows", true}};
  json plan = ok("Review", json::array({s["revision"], repairs, options}))["plan"];
  EXPECT_EQ(plan["canExport"], true) << plan["blockers"];
  // The header counts as a row: header, padded short record and padded blank record make 3.
  EXPECT_EQ(plan["report"]["outputRows"], 3);
  EXPECT_EQ(plan["sample"], "a,b,c,d\n1,2,3,\n,,,\n");
  // A padded blank record is still listed as an issue, while the padded short record and the
  // dropped long one are not.
  EXPECT_EQ(plan["remainingIssues"].size(), 1u);
  EXPECT_EQ(plan["remainingIssues"][0]["code"], "blank-row");
  EXPECT_TRUE(plan["remainingFieldCounts"].is_object());

  json kept = ok("Review", json::array({s["revision"], json{{"padRows", true}, {"keepLongRows", true}},
                                        options}))["plan"];
  // Nothing is dropped this time, so the count is 4: header, padded short record, blank record and
  // long record. The last two were left as they are and appear in "remaining" once each.
  EXPECT_EQ(kept["report"]["outputRows"], 4);
  EXPECT_EQ(kept["report"]["remaining"], (json{{"blank-row", 1}, {"long-row", 1}}));
}

// Builds its own App because the fixture has already called startup with no files. Two paths on
// the command line are refused before either matters, so neither has to exist.
TEST(BridgeStartup, TheStartupSnapshotCarriesItsFailure) {
  testing::ScriptedDialogs dialogs;
  App app;
  app.startup(&dialogs, {"tabulix", "/nonexistent/a.csv", "/nonexistent/b.csv"});
  json initial = json::parse(CallMethod(app, "InitialDocument", "[]").payload);
  EXPECT_EQ(initial["document"], nullptr);
  EXPECT_EQ(initial["startupError"], std::string(kOneFileAtATime));
}

TEST_F(Bridge, ServiceErrorsPassThroughAsTheirSentence) {
  BridgeReply r = CallMethod(app, "Diagnose", "[{}]");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.payload, "Open a file first");

  // An App with no document reports an empty revision, but sending that empty revision back is
  // still refused.
  r = CallMethod(app, "Review", R"(["", {}, {}])");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.payload, "Source interpretation changed. Diagnose and review again");
}

TEST_F(Bridge, AnExceptionBecomesAFailedCallAndReleasesTheService) {
  // The review comes before the failures so that its token and revision can be checked for
  // survival afterwards.
  json s = loadClean();
  json review = ok("Review", json::array({s["revision"], json::object(),
                                          {{"encoding", "utf8"}, {"delimiter", ","},
                                           {"lineEnding", "\n"}}}));

  // The hook throws from inside the dialog, deep in the service's call, so the exception has to
  // pass through App before guarded catches it. The text "boom" does not reach the page.
  dialogs.duringOpen([] { throw std::runtime_error("boom"); });
  BridgeReply opened = CallMethod(app, "OpenFile", "[{}]");
  EXPECT_FALSE(opened.ok);
  EXPECT_EQ(opened.payload, "OpenFile stopped on an internal error");

  // Thrown while the export holds the service's lock.
  dialogs.duringSave([] { throw std::bad_alloc(); });
  BridgeReply exported = CallMethod(app, "Export", json::array({review["token"]}).dump());
  EXPECT_FALSE(exported.ok);
  EXPECT_EQ(exported.payload, "Export stopped on an internal error");

  // Needs the service to answer again after two calls that ended in exceptions.
  json after = ok("InitialDocument", json::array());
  EXPECT_EQ(after["revision"], s["revision"]) << "the lock was released and nothing changed";
  // Removes the throwing hook, so the next export meets an ordinary dialog without an answer. It
  // ends as cancelled and not as an error, which shows that the token outlived the failed export.
  dialogs.duringSave(nullptr);
  json cancelled = ok("Export", json::array({review["token"]}));
  EXPECT_EQ(cancelled["cancelled"], true);
}

TEST_F(Bridge, MessagesCarryTheMethodAndItsArguments) {
  // Leaves out "args" to show that a method without arguments can be called by name alone.
  BridgeReply r = CallMessage(app, R"({"method":"InitialDocument"})");
  ASSERT_TRUE(r.ok) << r.payload;
  EXPECT_EQ(r.payload, R"({"revision":"","document":null})");

  // Here the message is well formed and the sentence is the service's own, so the call got past
  // decoding.
  r = CallMessage(app, R"({"method":"Diagnose","args":[{}]})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.payload, "Open a file first");

  struct Case {
    const char* message;
    const char* error;
  } cases[] = {
      {"", "The page's call is not a valid JSON object"},
      {"[]", "The page's call is not a valid JSON object"},
      {R"({"args":[]})", "The page's call names no method"},
      {R"({"method":3,"args":[]})", "The page's call names no method"},
      {R"({"method":"Export","args":"t"})", "The arguments of Export must be a JSON array"},
      {R"({"method":"startup","args":[]})", "The start-up hook cannot be called from the page"},
      {R"({"method":"LoadFile","args":[]})", "LoadFile takes 2 arguments, not 0"},
  };
  // The last rows expect the same sentences that CallMethod gives, since both entry points end in
  // the same dispatch.
  for (const Case& c : cases) {
    BridgeReply bad = CallMessage(app, c.message);
    EXPECT_FALSE(bad.ok) << c.message;
    EXPECT_EQ(bad.payload, c.error) << c.message;
  }
}

}  // namespace
}  // namespace tabulix
