// The long calls watched and cancelled from another thread, as the page does
// while a large file loads: a cancelled call leaves exactly what was there.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/bridge.h"
#include "app/test_support.h"
#include "engine/publish.h"

namespace tabulix {
namespace {

using testing::autoOptions;
using testing::ScratchDir;
using testing::ScriptedDialogs;
using testing::utf8Comma;

// About 48 MiB of mixed records (about 400,000, within the record limit):
// long enough to load that a cancel arrives while it runs.
std::string largeCsv(char tag) {
  std::string text = "id,name,amount,when,formula,note\n";
  text.reserve(50u << 20);
  const std::string tail = std::string(",\"Smith, J\",12.50,3/4/2020,=SUM(A1),") + tag +
                           " delivered to the north entrance and signed by the night porter\n";
  for (int i = 0; text.size() < (48u << 20); ++i) text.append(std::to_string(i)).append(tail);
  return text;
}

class Cancelling : public ::testing::Test {
 protected:
  Cancelling() { app.startup(&dialogs, {"tabulix"}); }

  // Runs `call` on a thread of its own, cancels it as soon as the service
  // reports it running, and returns what it returned.
  template <class Call>
  auto cancelWhileRunning(Call call) {
    auto running = std::async(std::launch::async, call);
    while (!app.ProgressNow().Active &&
           running.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      std::this_thread::yield();
    }
    app.Cancel();
    return running.get();
  }

  // The page's view of the service: revision, document and a valid token.
  void expectState(const std::string& revision, const Document* document, const std::string& token) {
    const Snapshot now = app.InitialDocument();
    EXPECT_EQ(now.Revision, revision);
    EXPECT_EQ(now.Doc.get(), document);
    if (token.empty()) return;
    dialogs.answerSave(std::string());  // the dialog shows: the token is still the one
    Result<ExportResult> exported = app.Export(token);
    ASSERT_TRUE(exported.ok()) << exported.message();
    EXPECT_TRUE(exported->Cancelled);
  }

  ScriptedDialogs dialogs;
  ScratchDir dir;
  App app;
};

TEST_F(Cancelling, ACancelledLoadDiagnosisOrReviewLeavesTheStateAsItWas) {
  const std::string second = dir.write("second.csv", largeCsv('b'));
  // Nothing loaded yet: a cancelled load leaves the empty state.
  Result<Snapshot> none = cancelWhileRunning([&] { return app.LoadFile(second, autoOptions()); });
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.message(), kLoadCancelled);
  expectState("", nullptr, "");

  Result<Snapshot> loaded = app.LoadFile(dir.write("first.csv", largeCsv('a')), autoOptions());
  ASSERT_TRUE(loaded.ok()) << loaded.message();
  Result<ReviewResult> reviewed = app.Review(loaded->Revision, Repairs{}, utf8Comma());
  ASSERT_TRUE(reviewed.ok()) << reviewed.message();
  const std::string revision = loaded->Revision;
  const Document* document = loaded->Doc.get();
  const std::string token = reviewed->Token;

  struct Case {
    const char* call;
    std::function<std::string()> run;
    std::string_view sentence;
  } cases[] = {
      {"LoadFile",
       [&] {
         auto r = cancelWhileRunning([&] { return app.LoadFile(second, autoOptions()); });
         return r.ok() ? std::string("loaded") : r.message();
       },
       kLoadCancelled},
      {"Diagnose",
       [&] {
         ParseOptions literal = autoOptions();
         literal.QuoteMode = "literal";
         auto r = cancelWhileRunning([&] { return app.Diagnose(literal); });
         return r.ok() ? std::string("diagnosed") : r.message();
       },
       kDiagnoseCancelled},
      {"Review",
       [&] {
         Repairs repairs;
         repairs.FormulaProtection = true;
         auto r = cancelWhileRunning([&] { return app.Review(revision, repairs, utf8Comma()); });
         return r.ok() ? std::string("reviewed") : r.message();
       },
       kReviewCancelled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(c.run(), c.sentence);
    expectState(revision, document, token);
    EXPECT_FALSE(app.ProgressNow().Active);
  }
}

// The file named at start, cancelled while it loads: the empty state, and the
// cancel's own sentence in place of a failure naming the file.
TEST(CancellingAtStart, TheStartupLoadEndsEmptyWithTheCancelSentence) {
  ScriptedDialogs dialogs;
  ScratchDir dir;
  App app;
  const std::string big = dir.write("big.csv", largeCsv('a'));
  app.beginStartup();
  auto hook = std::async(std::launch::async, [&] { app.startup(&dialogs, {"tabulix", big}); });
  while (!app.ProgressNow().Active &&
         hook.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    std::this_thread::yield();
  }
  app.Cancel();
  const Snapshot first = app.InitialDocument();
  hook.get();
  EXPECT_EQ(first.Doc, nullptr);
  EXPECT_EQ(first.Revision, "");
  EXPECT_EQ(first.StartupError, kLoadCancelled);
}

// An export cancelled while its copy is written is answered as a closed
// save dialog: nothing written, and the same plan may be exported again.
TEST_F(Cancelling, ACancelledExportWritesNothingAndKeepsThePlan) {
  Result<Snapshot> loaded = app.LoadFile(dir.write("first.csv", largeCsv('a')), autoOptions());
  ASSERT_TRUE(loaded.ok()) << loaded.message();
  Result<ReviewResult> reviewed = app.Review(loaded->Revision, Repairs{}, utf8Comma());
  ASSERT_TRUE(reviewed.ok()) << reviewed.message();
  const std::size_t before = dir.count();

  std::vector<CallProgress> seen;
  {
    FileSystem files = systemFileSystem();
    const auto write = files.write;
    int writes = 0;
    files.write = [&](int fd, const char* data, std::size_t size) {
      seen.push_back(app.ProgressNow());
      if (++writes == 3) app.Cancel();  // the user clicks while the copy is written
      return write(fd, data, size);
    };
    ScopedFileSystem scoped(std::move(files));
    dialogs.answerSave(dir.file("copy.csv"));
    Result<ExportResult> exported = app.Export(reviewed->Token);
    ASSERT_TRUE(exported.ok()) << exported.message();
    EXPECT_TRUE(exported->Cancelled);
    EXPECT_FALSE(exported->Remaining.has_value());
  }
  EXPECT_EQ(dir.count(), before);
  EXPECT_FALSE(dir.exists("copy.csv"));
  ASSERT_GE(seen.size(), 3u);
  EXPECT_TRUE(seen[2].Active);
  EXPECT_EQ(seen[2].Step, "write");
  EXPECT_GT(seen[2].Fraction, 0);
  EXPECT_LT(seen[2].Fraction, 1);

  dialogs.answerSave(dir.file("copy.csv"));
  Result<ExportResult> again = app.Export(reviewed->Token);
  ASSERT_TRUE(again.ok()) << again.message();
  EXPECT_FALSE(again->Cancelled);
  EXPECT_TRUE(dir.exists("copy.csv"));
  EXPECT_TRUE(dir.exists("copy.csv.report.json"));
}

// Closing the window stops a load, whose document nobody would see, but not
// an export's writing: the copy asked for is written whole.
TEST_F(Cancelling, ClosingTheWindowStopsALoadButNotAnExport) {
  const std::string path = dir.write("first.csv", largeCsv('a'));
  auto loading = std::async(std::launch::async, [&] { return app.LoadFile(path, autoOptions()); });
  while (!app.ProgressNow().Active &&
         loading.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    std::this_thread::yield();
  }
  app.CancelForClose();
  Result<Snapshot> stopped = loading.get();
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.message(), kLoadCancelled);

  Result<Snapshot> loaded = app.LoadFile(path, autoOptions());
  ASSERT_TRUE(loaded.ok()) << loaded.message();
  Result<ReviewResult> reviewed = app.Review(loaded->Revision, Repairs{}, utf8Comma());
  ASSERT_TRUE(reviewed.ok()) << reviewed.message();
  FileSystem files = systemFileSystem();
  const auto write = files.write;
  int writes = 0;
  files.write = [&](int fd, const char* data, std::size_t size) {
    if (++writes == 2) app.CancelForClose();
    return write(fd, data, size);
  };
  ScopedFileSystem scoped(std::move(files));
  dialogs.answerSave(dir.file("copy.csv"));
  Result<ExportResult> exported = app.Export(reviewed->Token);
  ASSERT_TRUE(exported.ok()) << exported.message();
  EXPECT_FALSE(exported->Cancelled);
  EXPECT_GT(writes, 2);
  EXPECT_EQ(dir.read("copy.csv").size(), outputSize(*reviewed->Reviewed));
}

// While a load runs, the page's questions are answered at once, and the
// bar only moves forward through the load's steps.
TEST_F(Cancelling, ProgressIsAnsweredWhileALoadHoldsTheService) {
  const std::string path = dir.write("first.csv", largeCsv('a'));
  auto running = std::async(std::launch::async, [&] { return app.LoadFile(path, autoOptions()); });
  std::vector<nlohmann::json> answers;
  while (running.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
    const BridgeReply reply = CallMethod(app, "Progress", "[]");
    ASSERT_TRUE(reply.ok) << reply.payload;
    answers.push_back(nlohmann::json::parse(reply.payload));
  }
  ASSERT_TRUE(running.get().ok());
  double last = 0;
  std::set<std::string> steps;
  for (const nlohmann::json& answer : answers) {
    if (!answer["active"].get<bool>()) continue;
    const double fraction = answer["fraction"].get<double>();
    EXPECT_GE(fraction, last);
    EXPECT_LE(fraction, 1);
    last = fraction;
    steps.insert(answer["step"].get<std::string>());
  }
  EXPECT_FALSE(steps.empty());
  for (const std::string& step : steps) EXPECT_TRUE(step == "read" || step == "parse" || step == "scan") << step;
  EXPECT_EQ(nlohmann::json::parse(CallMethod(app, "Progress", "[]").payload),
            nlohmann::json::parse(R"({"active": false, "step": "", "fraction": 0})"));
  const BridgeReply cancel = CallMethod(app, "Cancel", "[]");
  EXPECT_TRUE(cancel.ok);
  EXPECT_EQ(cancel.payload, "null") << "a cancel between calls does nothing";
  EXPECT_TRUE(app.Diagnose(autoOptions()).ok());
}

}  // namespace
}  // namespace tabulix
