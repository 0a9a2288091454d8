// The shell delivers every page call on a thread of its own, so calls may
// overlap. These tests run under ThreadSanitizer as well: no data race, no
// deadlock, and every answer describes one consistent state.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/bridge.h"
#include "app/test_support.h"

namespace tabulix {
namespace {

using namespace std::chrono_literals;
using testing::autoOptions;
using testing::isIdentifier;
using testing::kCleanCsv;
using testing::kOtherCsv;
using testing::ScratchDir;
using testing::ScriptedDialogs;
using testing::utf8Comma;

// A one-shot gate that threads can wait on.
class Gate {
 public:
  void open() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      open_ = true;
    }
    // Notifying after the lock is released lets a woken thread take the mutex without first
    // blocking on this one.
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mu_);
    // The predicate makes the order of open() and wait() irrelevant: a gate already open passes at
    // once, and a spurious wake-up goes back to waiting.
    cv_.wait(lock, [this] { return open_; });
  }
  bool waitFor(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, d, [this] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Every revision the service handed out, with the document it named.
class Ledger {
 public:
  void issued(const Snapshot& s) {
    std::lock_guard<std::mutex> lock(mu_);
    // emplace keeps the first entry when the revision exists already, so a repeat is counted and
    // does not replace the document recorded first.
    auto [it, fresh] = docs_.emplace(s.Revision, s.Doc.get());
    if (!fresh) duplicates_++;
  }
  void observed(const Snapshot& s) {
    if (s.Revision.empty()) return;  // nothing loaded yet
    std::lock_guard<std::mutex> lock(mu_);
    seen_.push_back({s.Revision, s.Doc.get()});
  }
  // Meant for after the threads have ended. One thread can observe a revision before the thread
  // that loaded it has recorded it with issued(), so comparing inside observed() would report
  // false errors.
  void check() const {
    std::lock_guard<std::mutex> lock(mu_);
    EXPECT_EQ(duplicates_, 0) << "a revision was drawn twice";
    for (const auto& [revision, doc] : seen_) {
      auto it = docs_.find(revision);
      ASSERT_NE(it, docs_.end()) << "InitialDocument answered a revision never issued: " << revision << " of " << docs_.size();
      EXPECT_EQ(it->second, doc) << "a revision paired with another call's document";
    }
  }

 private:
  mutable std::mutex mu_;
  // Documents are kept as bare addresses for comparison only; the ledger neither owns nor reads
  // them.
  std::map<std::string, const Document*> docs_;
  std::vector<std::pair<std::string, const Document*>> seen_;
  int duplicates_ = 0;
};

// Eight threads make 100 random calls each against one service. A call may succeed or fail with
// the one sentence that fits a stale or missing state; the ledger and the file count then check
// the whole run.
TEST(ServiceConcurrency, ManyOverlappingCallsSeeOneConsistentState) {
  ScratchDir dir;
  const std::string a = dir.write("a.csv", kCleanCsv);
  const std::string b = dir.write("b.csv", kOtherCsv);
  ScriptedDialogs dialogs;
  App app;
  app.startup(&dialogs, {"tabulix"});
  std::atomic<int> exportsWritten{0};
  // Every save dialog picks a fresh name; every third one is cancelled.
  for (int i = 0; i < 400; ++i) {
    dialogs.answerSave(i % 3 == 2 ? std::string() : dir.file("out-" + std::to_string(i) + ".csv"));
  }
  for (int i = 0; i < 100; ++i) dialogs.answerOpen(i % 2 ? a : std::string());

  Ledger ledger;
  constexpr int kThreads = 8;
  constexpr int kCalls = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // A fixed seed per thread (1 for thread 0, 7920 for thread 1) repeats each thread's sequence
      // of calls from run to run, while the interleaving still varies.
      std::mt19937 random(static_cast<unsigned>(t) * 7919u + 1u);
      // Each thread keeps its own last revision and token. They start empty and go stale when
      // another thread changes the service's state, which is how the refusals below come about.
      std::string revision, token;
      for (int i = 0; i < kCalls; ++i) {
        switch (random() % 7) {
          case 0: {
            auto r = app.LoadFile((random() % 2) ? a : b, autoOptions());
            // A failed ASSERT returns from this lambda only: the thread stops early, while the
            // others and the checks after the join still run.
            ASSERT_TRUE(r.ok()) << r.message();
            ASSERT_TRUE(isIdentifier(r->Revision));
            ASSERT_NE(r->Doc, nullptr);
            ledger.issued(*r);
            revision = r->Revision;
            break;
          }
          case 1: {
            auto r = app.Diagnose(autoOptions());
            if (!r.ok()) {
              ASSERT_EQ(r.message(), kOpenFileFirst);
              break;
            }
            ledger.issued(*r);
            revision = r->Revision;
            break;
          }
          case 2: {
            Snapshot s = app.InitialDocument();
            ASSERT_EQ(s.Revision.empty(), s.Doc == nullptr);
            ledger.observed(s);
            // Taking over a revision that another thread loaded lets this thread review a document
            // it did not open itself.
            if (!s.Revision.empty()) revision = s.Revision;
            break;
          }
          case 3:
          // Sharing the body with case 3 gives reviews two chances in seven, so that exports more
          // often have a token to use.
          case 4: {
            auto r = app.Review(revision, Repairs{}, utf8Comma());
            if (!r.ok()) {
              ASSERT_EQ(r.message(), kRevisionChanged);
              break;
            }
            ASSERT_TRUE(isIdentifier(r->Token));
            ASSERT_NE(r->Reviewed, nullptr);
            token = r->Token;
            break;
          }
          case 5: {
            auto r = app.Export(token);
            if (!r.ok()) {
              ASSERT_EQ(r.message(), kReviewFirst);
              break;
            }
            // A cancelled dialog is a successful result without files, so only written exports are
            // counted for the total at the end.
            if (!r->Cancelled) {
              ASSERT_TRUE(r->Remaining.has_value());
              ASSERT_TRUE(dir.exists(r->Filename));
              ASSERT_TRUE(dir.exists(r->ReportFilename));
              exportsWritten++;
            }
            break;
          }
          case 6: {
            auto r = app.OpenFile(autoOptions());
            ASSERT_TRUE(r.ok()) << r.message();
            // Two layers: the outer result tells whether the call failed, the inner optional is
            // empty when the user cancelled the dialog.
            if (r->has_value()) {
              ledger.issued(**r);
              revision = (*r)->Revision;
            }
            break;
          }
        }
      }
    });
  }
  // Joining first makes the ledger complete and the export counter final before either is checked.
  for (auto& th : threads) th.join();
  ledger.check();

  // Two files per written export, plus the two sources.
  EXPECT_EQ(dir.count(), 2u + 2u * static_cast<std::size_t>(exportsWritten.load()));
}

// Holds an export inside its save dialog, sends other calls meanwhile, and proves that they finish
// only after both files are written.
TEST(ServiceConcurrency, CallsWaitWhileTheSaveDialogIsOpen) {
  ScratchDir dir;
  ScriptedDialogs dialogs;
  App app;
  app.startup(&dialogs, {"tabulix"});
  auto loaded = app.LoadFile(dir.write("data.csv", kCleanCsv), autoOptions());
  ASSERT_TRUE(loaded.ok());
  auto reviewed = app.Review(loaded->Revision, Repairs{}, utf8Comma());
  ASSERT_TRUE(reviewed.ok());

  Gate dialogShowing, userChose, openDialogShown;
  // Runs while the save dialog is showing: it reports that the export has got this far, then keeps
  // it there until the test opens userChose.
  dialogs.duringSave([&] {
    dialogShowing.open();
    userChose.wait();
  });
  dialogs.duringOpen([&] { openDialogShown.open(); });
  dialogs.answerSave(dir.file("copy.csv"));
  const std::string other = dir.write("other.csv", kOtherCsv);
  dialogs.answerOpen(other);

  auto exporter = std::async(std::launch::async, [&] { return app.Export(reviewed->Token); });
  // Without this wait the calls below could run before the export began, and the timeout check
  // would fail.
  dialogShowing.wait();

  // Page calls that arrive while the dialog is open. Each notes whether the
  // export had written both files by the time it got its turn.
  std::vector<std::future<bool>> waiting;
  auto later = [&](auto call) {
    // The callable is copied because the parameter ends with this helper while the task runs on.
    // What it refers to belongs to the test and outlives the futures.
    waiting.push_back(std::async(std::launch::async, [&, call] {
      call();
      return dir.exists("copy.csv") && dir.exists("copy.csv.report.json");
    }));
  };
  // Results are discarded, since these calls may change the state under one another; only the
  // moment they finish matters.
  later([&] { (void)app.InitialDocument(); });
  later([&] { (void)app.Diagnose(autoOptions()); });
  later([&] { (void)app.Review(loaded->Revision, Repairs{}, utf8Comma()); });
  later([&] { (void)app.LoadFile(dir.file("data.csv"), autoOptions()); });
  // The same question sent through the bridge by method name, to show that this path waits as
  // well.
  later([&] { (void)CallMethod(app, "InitialDocument", "[]"); });
  // OpenFile shows its dialog without the lock, then waits to load.
  later([&] { (void)app.OpenFile(autoOptions()); });

  EXPECT_TRUE(openDialogShown.waitFor(5s)) << "the open dialog needs no lock";
  for (auto& f : waiting) {
    // A timeout is the expected outcome: the call is still blocked. With six futures at 50 ms
    // each, this loop takes about 300 ms when all goes well.
    EXPECT_EQ(f.wait_for(50ms), std::future_status::timeout) << "a call ran during the export";
  }
  userChose.open();

  auto exported = exporter.get();
  ASSERT_TRUE(exported.ok()) << exported.message();
  EXPECT_EQ(exported->Filename, "copy.csv");
  EXPECT_EQ(exported->ReportFilename, "copy.csv.report.json");
  for (auto& f : waiting) EXPECT_TRUE(f.get()) << "a call ran before the export had finished";
  // The copy must match the plan that was reviewed, even though a queued load or diagnosis may
  // have replaced the current document by now.
  EXPECT_EQ(dir.read("copy.csv"), outputBytes(*reviewed->Reviewed));
}

TEST(ServiceConcurrency, StartupLoadRacesThePagesFirstCall) {
  ScratchDir dir;
  const std::string file = dir.write("start.csv", kCleanCsv);
  for (int round = 0; round < 20; ++round) {
    ScriptedDialogs dialogs;
    App app;
    // Has to come before the page's first question: in odd rounds that question may arrive before
    // startup() runs, and it must still be answered with the loaded document, not an empty state.
    app.beginStartup();
    // The page may ask before, during or after the start-up thread runs.
    std::vector<std::future<Snapshot>> pages;
    // Odd rounds ask once before the start-up thread exists and once after; even rounds ask only
    // after.
    if (round % 2) pages.push_back(std::async(std::launch::async, [&] { return app.InitialDocument(); }));
    std::thread hook([&] { app.startup(&dialogs, {"tabulix", file}); });
    pages.push_back(std::async(std::launch::async, [&] { return app.InitialDocument(); }));
    for (auto& page : pages) {
      Snapshot s = page.get();
      ASSERT_NE(s.Doc, nullptr) << "round " << round;
      EXPECT_EQ(s.Doc->Name, "start.csv");
    }
    // The thread uses this round's service and dialogs by reference, so it must end before they
    // are destroyed.
    hook.join();
  }
}

}  // namespace
}  // namespace tabulix
