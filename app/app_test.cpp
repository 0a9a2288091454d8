// The service's state machine seen from the page: loads, diagnoses, reviews
// and exports, with the shell's dialogs scripted.
#include "app/app.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "app/test_support.h"
#include "engine/json.h"
#include "engine/sanitizer_test_support.h"

namespace tabulix {
namespace {

using testing::autoOptions;
using testing::isIdentifier;
using testing::kCleanCsv;
using testing::kOtherCsv;
using testing::ScratchDir;
using testing::ScriptedDialogs;
using testing::utf8Comma;

// Neither sentence is among the constants of app.h, so the tests spell them out and compare the
// whole string. Rewording one in the program means changing it here as well.
const std::string kNotDelimitedText = "Open a .csv, .tsv or .txt delimited text file";
const std::string kOutputExists =
    "An output file already exists. Choose a new filename; nothing was overwritten";

// An App started without a file, with scripted dialogs and a scratch folder.
class Service : public ::testing::Test {
 protected:
  // With just the program name in the arguments, startup stores the dialogs and returns before any
  // load. Without this call OpenFile would answer kNoDialogs, and so would Export once its token
  // is accepted.
  Service() { app.startup(&dialogs, {"tabulix"}); }

  // Returns a value, so it cannot use ASSERT, which needs a void function. A failed load is
  // recorded and answered with an empty Snapshot, whose Doc is null; check Doc before reading
  // through it.
  Snapshot load(const std::string& name, const std::string& bytes = kCleanCsv) {
    auto loaded = app.LoadFile(dir.write(name, bytes), autoOptions());
    EXPECT_TRUE(loaded.ok()) << loaded.message();
    return loaded.ok() ? *loaded : Snapshot{};
  }

  // Succeeds for a blocked plan too, since Review hands out a token whatever CanExport says. A
  // test that goes on to export has to check CanExport itself if the plan could be blocked.
  ReviewResult review(const std::string& revision, ExportOptions options = utf8Comma()) {
    auto reviewed = app.Review(revision, Repairs{}, options);
    EXPECT_TRUE(reviewed.ok()) << reviewed.message();
    return reviewed.ok() ? *reviewed : ReviewResult{};
  }

  // The order matters at the end of a test: members are destroyed in reverse, so app, which keeps
  // a plain pointer to dialogs, goes first.
  ScriptedDialogs dialogs;
  ScratchDir dir;
  App app;
};

// ---- States and refusals -------------------------------------------------

enum class State { Empty, Diagnosed, Reviewed };

const char* stateName(State s) {
  switch (s) {
    case State::Empty: return "Empty";
    case State::Diagnosed: return "Diagnosed";
    case State::Reviewed: return "Reviewed";
  }
  return "?";
}

// What the service holds, as far as the page can tell.
struct Observed {
  std::string revision;
  // Compared as an address and not read through. After a successful load the App has let go of the
  // earlier document, so this pointer may outlive what it pointed to.
  const Document* document = nullptr;
  bool tokenValid = false;  // Export with the last token reaches the dialog
};

// One row of the table below. Rows are filled in member order, and a row that stops after the
// three expected errors leaves both flags false, which means the call must leave the revision,
// document and token as they were.
struct Call {
  const char* name;
  // Runs the call in a state whose last revision and token are given; returns
  // the error message, or "" on success.
  std::function<std::string(App&, ScriptedDialogs&, ScratchDir&, const std::string& revision,
                            const std::string& token)>
      run;
  // Expected error per state, "" for success.
  std::string empty, diagnosed, reviewed;
  // Whether a success replaces the document and revision.
  bool newRevision = false;
  // Set when a success draws a new token, which makes the one the test holds stale. The check that
  // the token's validity is unchanged is then skipped.
  bool newToken = false;
};

// Folds a result of whatever type into one string, so that a single column can hold both outcomes.
// An error with an empty message would count as a success here.
template <class T>
std::string errorOf(const Result<T>& r) {
  return r.ok() ? "" : r.message();
}

// The sentences of app.h are string views, which do not convert to std::string by themselves,
// hence the explicit conversions. The lambdas take auto& for the arguments they ignore and are
// stored in the one std::function type of Call::run.
std::vector<Call> calls() {
  return {
      {"Diagnose",
       [](App& app, auto&, auto&, auto&, auto&) { return errorOf(app.Diagnose(autoOptions())); },
       std::string(kOpenFileFirst), "", "", true, false},
      {"Review with the current revision",
       [](App& app, auto&, auto&, const std::string& rev, auto&) {
         // In the empty state rev is "" and so is the service's own revision, so comparing the two
         // would let the call through. It is the test for a null document in Review that refuses
         // it.
         return errorOf(app.Review(rev, Repairs{}, utf8Comma()));
       },
       std::string(kRevisionChanged), "", "", false, true},
      {"Review with another revision",
       [](App& app, auto&, auto&, auto&, auto&) {
         // A freshly drawn identifier has the right form but is not the one in force, so this
         // shows that Review compares values and does not merely check the shape.
         return errorOf(app.Review(newID(), Repairs{}, utf8Comma()));
       },
       std::string(kRevisionChanged), std::string(kRevisionChanged),
       std::string(kRevisionChanged)},
      {"Review with the current revision in capitals",
       [](App& app, auto&, auto&, const std::string& rev, auto&) {
         // Identifiers are lowercase hexadecimal and compared exactly, so a change of letter case
         // must be refused. The empty state has no revision to change, so "X" is sent there.
         std::string upper = rev;
         // std::toupper is undefined for negative values other than EOF, and plain char may be
         // signed, so each character goes through unsigned char first.
         for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return errorOf(app.Review(upper.empty() ? "X" : upper, Repairs{}, utf8Comma()));
       },
       std::string(kRevisionChanged), std::string(kRevisionChanged),
       std::string(kRevisionChanged)},
      {"Export with the last token, dialog cancelled",
       [](App& app, auto&, auto&, auto&, const std::string& token) {
         // No save answer is queued, so the scripted dialog cancels, which Export reports as a
         // success with Cancelled set. A success without that flag is turned into an error text,
         // so that it cannot match the expected "".
         auto r = app.Export(token);
         if (r.ok() && !r->Cancelled) return std::string("not cancelled");
         return errorOf(r);
       },
       std::string(kReviewFirst), std::string(kReviewFirst), ""},
      {"Export with another token",
       [](App& app, auto&, auto&, auto&, auto&) { return errorOf(app.Export(newID())); },
       std::string(kReviewFirst), std::string(kReviewFirst), std::string(kReviewFirst)},
      {"LoadFile of an xlsx file",
       [](App& app, auto&, ScratchDir& dir, auto&, auto&) {
         // The bytes are the same clean CSV that loads under data.csv, so the refusal rests on the
         // file name alone.
         return errorOf(app.LoadFile(dir.write("book.xlsx", kCleanCsv), autoOptions()));
       },
       kNotDelimitedText, kNotDelimitedText, kNotDelimitedText},
      {"LoadFile of a missing file",
       [](App& app, auto&, ScratchDir& dir, auto&, auto&) {
         // Only the fact of failure is compared here; the sentence is replaced by "failed", so
         // this row does not depend on its wording.
         auto r = app.LoadFile(dir.file("missing.csv"), autoOptions());
         return r.ok() ? std::string() : std::string("failed");
       },
       "failed", "failed", "failed"},
      {"OpenFile cancelled",
       [](App& app, auto&, auto&, auto&, auto&) {
         // A cancelled dialog is a success holding nullopt, not an error. A success that does hold
         // a snapshot is turned into an error text, as in the cancelled export above.
         auto r = app.OpenFile(autoOptions());
         if (r.ok() && r->has_value()) return std::string("not cancelled");
         return errorOf(r);
       },
       "", "", ""},
      {"OpenFile whose dialog fails",
       [](App& app, ScriptedDialogs& dialogs, auto&, auto&, auto&) {
         // The answer has to be queued before the call. OpenFile returns the dialog's error as it
         // came, before it touches the remembered folder or tries a load.
         dialogs.answerOpen(Error("The dialog broke"));
         return errorOf(app.OpenFile(autoOptions()));
       },
       "The dialog broke", "The dialog broke", "The dialog broke"},
      {"OpenFile of a file that cannot be read",
       [](App& app, ScriptedDialogs& dialogs, ScratchDir& dir, auto&, auto&) {
         // The scripted dialog hands back a name its filter would not list, so LoadFile has to
         // refuse it. By then OpenFile has already remembered the folder, which Observed does not
         // cover.
         dialogs.answerOpen(dir.write("notes.md", kCleanCsv));
         return errorOf(app.OpenFile(autoOptions()));
       },
       kNotDelimitedText, kNotDelimitedText, kNotDelimitedText},
      {"LoadFile of a good file",
       [](App& app, auto&, ScratchDir& dir, auto&, auto&) {
         return errorOf(app.LoadFile(dir.write("other.csv", kOtherCsv), autoOptions()));
       },
       "", "", "", true, false},
  };
}

TEST(ServiceStates, EveryCallInEveryStateChangesOnlyWhatItShould) {
  // Every pair of state and call gets its own App, dialogs and scratch folder, so no row can
  // depend on what an earlier one left behind.
  for (State state : {State::Empty, State::Diagnosed, State::Reviewed}) {
    for (const Call& call : calls()) {
      SCOPED_TRACE(std::string(stateName(state)) + ": " + call.name);
      ScriptedDialogs dialogs;
      ScratchDir dir;
      App app;
      app.startup(&dialogs, {"tabulix"});
      // Both stay empty until the state provides them, so a call made in the empty state gets ""
      // for each, and one made in the diagnosed state gets "" as its token.
      std::string revision, token;
      if (state != State::Empty) {
        auto loaded = app.LoadFile(dir.write("data.csv", kCleanCsv), autoOptions());
        ASSERT_TRUE(loaded.ok()) << loaded.message();
        revision = loaded->Revision;
      }
      if (state == State::Reviewed) {
        auto reviewed = app.Review(revision, Repairs{}, utf8Comma());
        ASSERT_TRUE(reviewed.ok()) << reviewed.message();
        // If the plan were blocked, Export would refuse the token before and after the call alike,
        // and the comparison of tokenValid would prove nothing.
        ASSERT_TRUE(reviewed->Reviewed->CanExport);
        token = reviewed->Token;
      }
      // Looking is itself an Export call, so with a valid token each look adds one entry to
      // dialogs.saves(). The cancelled dialog leaves plan, token and document alone, so looking
      // does not disturb what is measured.
      auto observe = [&] {
        Snapshot s = app.InitialDocument();
        auto e = app.Export(token);  // the scripted dialog cancels
        return Observed{s.Revision, s.Doc.get(), e.ok()};
      };
      const Observed before = observe();
      // Counted after the first look, not before it. In the reviewed state that look has already
      // shown one dialog, so the count starts at 1 and a refused Export must leave it at 1.
      const std::size_t savesBefore = dialogs.saves().size();

      const std::string error = call.run(app, dialogs, dir, revision, token);
      const std::string& expected =
          state == State::Empty ? call.empty
                                : (state == State::Diagnosed ? call.diagnosed : call.reviewed);
      EXPECT_EQ(error, expected);

      // A refused Export shows no dialog.
      if (std::string(call.name).rfind("Export", 0) == 0 && !error.empty()) {
        // Rows are picked by the start of their name, so a new Export row has to begin with that
        // word to get this check.
        EXPECT_EQ(dialogs.saves().size(), savesBefore);
      }

      const Observed after = observe();
      const bool succeeded = error.empty();
      if (succeeded && call.newRevision) {
        EXPECT_NE(after.revision, before.revision);
        EXPECT_TRUE(isIdentifier(after.revision));
        EXPECT_NE(after.document, nullptr);
        EXPECT_FALSE(after.tokenValid) << "a new revision clears the review";
      } else {
        // Refused calls end here, and so do successes that keep the document: a review, a
        // cancelled export and a cancelled open dialog.
        EXPECT_EQ(after.revision, before.revision);
        EXPECT_EQ(after.document, before.document);
        // For a review in the reviewed state, before.tokenValid is true but the old token no
        // longer matches, so after.tokenValid is false. That difference is correct and must not be
        // reported.
        if (!(succeeded && call.newToken)) {
          EXPECT_EQ(after.tokenValid, before.tokenValid);
        }
      }
    }
  }
}

// beginStartup was not called, so nothing is pending and InitialDocument answers at once.
TEST_F(Service, EmptyServiceAnswersAnEmptySnapshot) {
  Snapshot s = app.InitialDocument();
  EXPECT_EQ(s.Revision, "");
  EXPECT_EQ(s.Doc, nullptr);
}

TEST_F(Service, LoadKeepsOnlyTheBaseNameAndDrawsIdentifiers) {
  Snapshot s = load("deep/er/Sales.2024.csv");
  ASSERT_NE(s.Doc, nullptr);
  EXPECT_EQ(s.Doc->Name, "Sales.2024.csv");
  EXPECT_TRUE(isIdentifier(s.Revision));
  EXPECT_EQ(s.Doc->RowCount, 4);
  EXPECT_EQ(s.Doc->Delimiter, ",");

  Snapshot now = app.InitialDocument();
  EXPECT_EQ(now.Revision, s.Revision);
  // Compares the shared pointers, not the contents: both snapshots refer to one stored document
  // rather than to equal copies.
  EXPECT_EQ(now.Doc, s.Doc);
}

TEST_F(Service, DiagnoseRereadsTheStoredBytesNotTheFile) {
  Snapshot first = load("data.csv");
  // The file changes on disk after the load; the service keeps what it read.
  dir.write("data.csv", kOtherCsv);

  // Only the delimiter differs from the load. The new document must show the semicolon while its
  // hash and size still match the comma file read first, not the bytes now on disk.
  ParseOptions semicolon = autoOptions();
  semicolon.Delimiter = ";";
  auto rediagnosed = app.Diagnose(semicolon);
  ASSERT_TRUE(rediagnosed.ok());
  EXPECT_EQ(rediagnosed->Doc->SHA256, first.Doc->SHA256);
  EXPECT_EQ(rediagnosed->Doc->Bytes, static_cast<int64_t>(kCleanCsv.size()));
  EXPECT_EQ(rediagnosed->Doc->Delimiter, ";");
  EXPECT_EQ(rediagnosed->Doc->Name, "data.csv");
}

// A file past the size limit opens on its first part (a sparse file: a table,
// then zero bytes), which the page shows with the limit as its parse error;
// a new diagnosis of the stored bytes still knows they are a first part, and
// no review of it can be exported.
TEST_F(Service, AFileOverTheLimitOpensOnItsFirstPartAndStaysOne) {
  if (kThreadSanitized) GTEST_SKIP() << "a gigabyte read under ThreadSanitizer measures its shadow memory";
  const std::string path = dir.write("big.csv", "id;name\n1;a\n2;b\n");
  // Extends the file to one byte past the limit without writing the added bytes, which read back
  // as zeros. The table in front is 8 + 4 + 4 = 16 bytes, the size both documents must report.
  ASSERT_EQ(::truncate(path.c_str(), kMaxFileBytes + 1), 0);
  auto loaded = app.LoadFile(path, autoOptions());
  ASSERT_TRUE(loaded.ok()) << loaded.message();
  // The list is built from left to right, so the diagnosis runs after the load has been kept in
  // loaded. That snapshot shares ownership of its document and stays readable after the service
  // has replaced it.
  for (const Snapshot& s : {*loaded, *app.Diagnose(ParseOptions{"utf8", ";", false, "strict"})}) {
    ASSERT_NE(s.Doc, nullptr);
    EXPECT_FALSE(s.Doc->Parsed);
    EXPECT_EQ(s.Doc->Bytes, 16);
    ASSERT_EQ(s.Doc->Counts.count("parse-error"), 1u);
    ASSERT_FALSE(s.Doc->Issues.empty());
    EXPECT_EQ(s.Doc->Issues.front().Message, "The selected file exceeds the 1 GiB limit");
  }
  // The stored document is now the one from Diagnose, which was told there is no header row. The
  // heading line therefore counts as data, and the three lines give three rows.
  EXPECT_EQ(app.InitialDocument().Doc->RowCount, 3);
  ReviewResult r = review(app.InitialDocument().Revision, utf8Comma());
  ASSERT_NE(r.Reviewed, nullptr);
  EXPECT_FALSE(r.Reviewed->CanExport);
}

TEST_F(Service, SameDiagnosisTwiceGivesEqualDocumentsUnderNewRevisions) {
  Snapshot loaded = load("data.csv");
  auto a = app.Diagnose(autoOptions());
  auto b = app.Diagnose(autoOptions());
  ASSERT_TRUE(a.ok() && b.ok());
  // Each diagnosis builds a new Document, so the pointers differ and the contents are compared
  // through their JSON form.
  EXPECT_EQ(documentJson(*a->Doc), documentJson(*b->Doc));
  EXPECT_NE(a->Revision, b->Revision);
  EXPECT_NE(a->Revision, loaded.Revision);

  // Only the newest revision may be reviewed.
  auto stale = app.Review(a->Revision, Repairs{}, utf8Comma());
  // This revision was good until the second diagnosis replaced it. Accepting it would review a
  // document other than the one the caller saw.
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.message(), kRevisionChanged);
  EXPECT_TRUE(app.Review(b->Revision, Repairs{}, utf8Comma()).ok());
}

TEST_F(Service, OnlyTheLastReviewsTokenExports) {
  // Both reviews are of the same revision. The second overwrites the stored plan and token, so the
  // first token is refused before a dialog is shown.
  Snapshot s = load("data.csv");
  ReviewResult first = review(s.Revision);
  ReviewResult second = review(s.Revision);
  EXPECT_TRUE(isIdentifier(first.Token));
  EXPECT_NE(first.Token, second.Token);
  EXPECT_EQ(app.InitialDocument().Revision, s.Revision) << "a review keeps the revision";

  auto refused = app.Export(first.Token);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.message(), kReviewFirst);
  EXPECT_TRUE(dialogs.saves().empty());

  auto cancelled = app.Export(second.Token);
  ASSERT_TRUE(cancelled.ok()) << cancelled.message();
  EXPECT_TRUE(cancelled->Cancelled);
  EXPECT_EQ(cancelled->Filename, "");
  EXPECT_EQ(cancelled->ReportFilename, "");
  EXPECT_FALSE(cancelled->Remaining.has_value());
  // The one file counted is data.csv itself, the source written by load.
  EXPECT_EQ(dir.count(), 1u) << "a cancelled export writes nothing";
}

TEST_F(Service, ExportAfterReloadIsRefusedEvenWithTheLastToken) {
  Snapshot s = load("data.csv");
  ReviewResult r = review(s.Revision);
  // The same file with the same bytes is loaded again. Even so the load clears plan and token,
  // because a review belongs to a revision and not to the file's contents.
  ASSERT_TRUE(app.LoadFile(dir.file("data.csv"), autoOptions()).ok());

  // Queued but not meant to be used: if the stale token were accepted, the export would go ahead
  // and out.csv would appear.
  dialogs.answerSave(dir.file("out.csv"));
  auto refused = app.Export(r.Token);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.message(), kReviewFirst);
  EXPECT_TRUE(dialogs.saves().empty());
  EXPECT_FALSE(dir.exists("out.csv"));
}

TEST_F(Service, BlockedPlanGetsATokenButNoDialog) {
  Snapshot s = load("data.csv");
  // Review still succeeds and stores this blocked plan under a fresh token. It is Export that
  // tests CanExport, and it answers with the same sentence as for a wrong token.
  ReviewResult r = review(s.Revision, ExportOptions{"utf16le", ",", "\n"});
  ASSERT_NE(r.Reviewed, nullptr);
  EXPECT_FALSE(r.Reviewed->CanExport);
  EXPECT_TRUE(isIdentifier(r.Token));

  auto refused = app.Export(r.Token);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.message(), kReviewFirst);
  EXPECT_TRUE(dialogs.saves().empty());
}

TEST_F(Service, OneTokenExportsTwiceUnderTwoNamesWithBaseNamesOnly) {
  Snapshot s = load("data.csv", kOtherCsv);
  Repairs protect;
  protect.FormulaProtection = true;
  auto reviewed = app.Review(s.Revision, protect, utf8Comma());
  ASSERT_TRUE(reviewed.ok());
  ASSERT_TRUE(reviewed->Reviewed->CanExport);

  // The empty file is written for the sake of its folder, so that first/ exists when the export is
  // saved there.
  dir.write("first/.keep", "");
  dialogs.answerSave(dir.file("first/one.csv"));
  dialogs.answerSave(dir.file("two.csv"));
  for (const char* name : {"one.csv", "two.csv"}) {
    SCOPED_TRACE(name);
    auto exported = app.Export(reviewed->Token);
    ASSERT_TRUE(exported.ok()) << exported.message();
    EXPECT_FALSE(exported->Cancelled);
    // The first copy goes to first/one.csv, yet Filename holds just "one.csv"; the folder is
    // reported separately in ExportResult::Folder.
    EXPECT_EQ(exported->Filename, name);
    EXPECT_EQ(exported->ReportFilename, std::string(name) + ".report.json");
    ASSERT_TRUE(exported->Remaining.has_value());
    EXPECT_EQ(*exported->Remaining, reviewed->Reviewed->Report.Remaining);
  }
  // Both copies must equal the bytes of the one reviewed plan, which shows that writing does not
  // use the plan up or alter it.
  EXPECT_EQ(dir.read("first/one.csv"), outputBytes(*reviewed->Reviewed));
  EXPECT_EQ(dir.read("two.csv"), outputBytes(*reviewed->Reviewed));
  EXPECT_TRUE(dir.exists("first/one.csv.report.json"));
  EXPECT_TRUE(dir.exists("two.csv.report.json"));
  EXPECT_EQ(app.InitialDocument().Revision, s.Revision) << "an export changes nothing";
}

TEST_F(Service, ExistingTargetIsRefusedAndANewNameThenAccepted) {
  Snapshot s = load("data.csv");
  ReviewResult r = review(s.Revision);
  const std::string taken = dir.write("taken.csv", "keep me\n");

  // The scripted dialog returns the taken path without asking the refuse callback, so this reaches
  // the writer's own guard. The expected sentence is therefore the writer's and not the one
  // takenExportName builds.
  dialogs.answerSave(taken);
  auto refused = app.Export(r.Token);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.message(), kOutputExists);
  EXPECT_EQ(dir.read("taken.csv"), "keep me\n");
  EXPECT_FALSE(dir.exists("taken.csv.report.json"));

  // The refusal left plan and token in place, so the user can pick another name without a new
  // review.
  dialogs.answerSave(dir.file("fresh.csv"));
  auto accepted = app.Export(r.Token);
  ASSERT_TRUE(accepted.ok()) << accepted.message();
  EXPECT_EQ(accepted->Filename, "fresh.csv");
  EXPECT_EQ(dialogs.saves().size(), 2u);
}

TEST_F(Service, SaveDialogErrorReachesThePageAndTheTokenStaysValid) {
  Snapshot s = load("data.csv");
  ReviewResult r = review(s.Revision);
  // Export returns the dialog's error before it writes anything, and does not clear the token.
  dialogs.answerSave(Error("The save dialog broke"));
  auto failed = app.Export(r.Token);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.message(), "The save dialog broke");

  dialogs.answerSave(dir.file("after.csv"));
  EXPECT_TRUE(app.Export(r.Token).ok());
}

// ---- Dialog settings and proposed names ------------------------------------

TEST(ProposedExportName, FollowsTheSourceNameAndTheOutputDelimiter) {
  // For "C:\data\Sales.2024.CSV" the scan from the end stops at the last dot, so ".CSV" is cut and
  // "Sales.2024" stays. For "C:\build.old\data" it meets the backslash first, so nothing is cut.
  // For ".csv" the whole name is the extension, which leaves an empty stem.
  struct Case {
    const char* path;
    const char* delimiter;
    const char* proposed;
  } cases[] = {
      {"C:\\data\\Sales.2024.CSV", ",", "Sales.2024-repaired.csv"},
      {"C:\\data\\Sales.2024.CSV", "\t", "Sales.2024-repaired.tsv"},
      {".csv", ",", "-repaired.csv"},
      {".csv", "\t", "-repaired.tsv"},
      {"D:\\in\\list.txt", ";", "list-repaired.csv"},
      {"D:\\in\\list.txt", "|", "list-repaired.csv"},
      {"C:\\build.old\\data.tsv", ",", "data-repaired.csv"},
      {"C:\\build.old\\data", ",", "data-repaired.csv"},
      {"/home/ana/build.old/data", ",", "data-repaired.csv"},
      {"/home/ana/exports/report.final.tsv", "\t", "report.final-repaired.tsv"},
      {"relative/name.csv", ",", "name-repaired.csv"},
      {"C:table.csv", ",", "table-repaired.csv"},
      {"mixed/sep\\arators.Csv", ",", "arators-repaired.csv"},
      {"/tmp/archive.tar.gz", ",", "archive.tar-repaired.csv"},
      {"/tmp/noext", "\t", "noext-repaired.tsv"},
      {"/tmp/x.csv", ";\t", "x-repaired.csv"},  // only a lone tab makes .tsv
  };
  for (const Case& c : cases) {
    // The third argument is left out, so the format is "csv"; a workbook's name is covered by a
    // service test further down. For a tab, the ".csv" just added is taken off again and ".tsv"
    // put in its place.
    EXPECT_EQ(proposedExportName(c.path, c.delimiter), c.proposed)
        << c.path << " with delimiter '" << c.delimiter << "'";
  }
}

// Neither openDialogOptions nor saveDialogOptions sets these two, so this holds the defaults of
// DialogOptions to false.
void expectAllOptionsOff(const DialogOptions& o) {
  EXPECT_FALSE(o.showHiddenFiles);
  EXPECT_FALSE(o.canCreateDirectories);
}

TEST_F(Service, OpenDialogSettings) {
  dialogs.answerOpen(dir.write("picked.tsv", "a\tb\n1\t2\n"));
  auto opened = app.OpenFile(autoOptions());
  ASSERT_TRUE(opened.ok()) << opened.message();
  ASSERT_TRUE(opened->has_value());
  EXPECT_EQ((*opened)->Doc->Name, "picked.tsv");

  ASSERT_EQ(dialogs.opens().size(), 1u);
  const DialogOptions o = dialogs.opens()[0];
  EXPECT_EQ(o.title, "Open delimited text");
  EXPECT_EQ(o.defaultFilename, "");
  ASSERT_EQ(o.filters.size(), 1u);
  EXPECT_EQ(o.filters[0].displayName, "Delimited text (*.csv; *.tsv; *.txt)");
  EXPECT_EQ(o.filters[0].pattern, "*.csv;*.tsv;*.txt");
  EXPECT_FALSE(o.refuse) << "an open dialog takes any existing file";
  expectAllOptionsOff(o);
}

TEST_F(Service, OpenDialogStartsInTheLoadedFilesFolderElseTheLastOneUsed) {
  // An .xlsx file can be chosen in the scripted dialog but not loaded, which is what separates the
  // folder last used from the folder of the loaded file.
  const std::string elsewhere = dir.write("elsewhere/bad.xlsx", kCleanCsv);
  const std::string second = dir.write("second/b.csv", kCleanCsv);

  (void)app.OpenFile(autoOptions());  // nothing loaded, nothing chosen yet
  dialogs.answerOpen(elsewhere);      // chosen, but not loaded
  (void)app.OpenFile(autoOptions());
  (void)app.OpenFile(autoOptions());  // the folder last used
  // From here on a loaded file's folder exists and takes precedence, although the folder last used
  // is still elsewhere.
  load("first/a.csv");
  dialogs.answerOpen(elsewhere);      // the loaded file's folder
  (void)app.OpenFile(autoOptions());
  (void)app.OpenFile(autoOptions());  // a failed open keeps the loaded file's folder
  // The dialog that picks this file still starts in first, as the folder is read before the dialog
  // opens. Once the load succeeds, the next one starts in second.
  dialogs.answerOpen(second);
  (void)app.OpenFile(autoOptions());
  (void)app.OpenFile(autoOptions());

  std::vector<std::string> folders;
  for (const DialogOptions& o : dialogs.opens()) folders.push_back(o.defaultDirectory);
  EXPECT_EQ(folders, (std::vector<std::string>{"", "", dir.file("elsewhere"), dir.file("first"),
                                               dir.file("first"),
                                               dir.file("first"), dir.file("second")}))
      << "empty means the home folder";
}

TEST_F(Service, SaveDialogStartsBesideTheSourceWithAFreeName) {
  Snapshot s = load("in/orders.csv");
  ReviewResult reviewed = review(s.Revision);
  (void)app.Export(reviewed.Token);  // cancelled
  // Takes the plain name, so the next proposal counts on from 2. The token is still good, since a
  // cancelled export keeps the review.
  dir.write("in/orders-repaired.csv", "x");
  (void)app.Export(reviewed.Token);
  dir.write("in/orders-repaired-2.csv.report.json", "{}");  // a report alone takes the name too
  (void)app.Export(reviewed.Token);

  std::vector<std::pair<std::string, std::string>> shown;
  for (const DialogOptions& o : dialogs.saves()) shown.emplace_back(o.defaultDirectory, o.defaultFilename);
  EXPECT_EQ(shown, (std::vector<std::pair<std::string, std::string>>{
                       {dir.file("in"), "orders-repaired.csv"},
                       {dir.file("in"), "orders-repaired-2.csv"},
                       {dir.file("in"), "orders-repaired-3.csv"}}));
  // The tab variant has a different extension, so the taken .csv names do not affect it. Once the
  // .tsv is taken too, the number goes between the stem "orders-repaired" and ".tsv".
  EXPECT_EQ(freeExportName(dir.file("in"), "orders.csv", "\t"), "orders-repaired.tsv");
  dir.write("in/orders-repaired.tsv", "x");
  EXPECT_EQ(freeExportName(dir.file("in"), "orders.csv", "\t"), "orders-repaired-2.tsv");
}

TEST_F(Service, AWorkbookIsProposedAndSavedAsXlsx) {
  Snapshot s = load("in/orders.csv");
  ExportOptions workbook;
  workbook.Format = "xlsx";
  ReviewResult reviewed = review(s.Revision, workbook);
  ASSERT_TRUE(reviewed.Reviewed && reviewed.Reviewed->CanExport);
  (void)app.Export(reviewed.Token);  // cancelled
  // Blocks only the proposed name. The second export is offered the "-2" name but is saved under
  // whatever the dialog returns, here chosen.xlsx.
  dir.write("in/orders-repaired.xlsx", "x");
  dialogs.answerSave(dir.file("in/chosen.xlsx"));
  Result<ExportResult> saved = app.Export(reviewed.Token);
  ASSERT_TRUE(saved.ok()) << saved.message();
  EXPECT_EQ(saved->Filename, "chosen.xlsx");
  EXPECT_EQ(saved->ReportFilename, "chosen.xlsx.report.json");

  ASSERT_EQ(dialogs.saves().size(), 2u);
  EXPECT_EQ(dialogs.saves()[0].defaultFilename, "orders-repaired.xlsx");
  EXPECT_EQ(dialogs.saves()[1].defaultFilename, "orders-repaired-2.xlsx");
  for (const DialogOptions& o : dialogs.saves()) {
    ASSERT_EQ(o.filters.size(), 1u);
    EXPECT_EQ(o.filters[0].displayName, "Workbook");
    EXPECT_EQ(o.filters[0].pattern, "*.xlsx");
  }
  // An .xlsx file is a ZIP package, whose first two bytes are "PK"; delimited text written under
  // that name would fail here.
  EXPECT_EQ(dir.read("in/chosen.xlsx").substr(0, 2), "PK");
}

TEST_F(Service, SaveDialogRefusesATakenNameWhileOpen) {
  Snapshot s = load("in/orders.csv");
  ReviewResult reviewed = review(s.Revision);
  (void)app.Export(reviewed.Token);
  ASSERT_EQ(dialogs.saves().size(), 1u);
  // Copied out of the recorded options and called after the dialog has closed. That works because
  // the callback is the free function takenExportName, which looks at the disk anew on each call.
  const auto refuse = dialogs.saves()[0].refuse;
  ASSERT_TRUE(refuse);

  EXPECT_EQ(refuse(dir.file("in/new.csv")), "");
  EXPECT_EQ(refuse(dir.file("in/orders.csv")),
            "orders.csv already exists here. Choose another name; Tabulix never replaces a file");
  // The copy's own name is free here, so the sentence must name the report, the file that is
  // really in the way.
  dir.write("in/taken.csv.report.json", "{}");
  EXPECT_EQ(refuse(dir.file("in/taken.csv")),
            "taken.csv.report.json already exists here. Choose another name; Tabulix never replaces "
            "a file");
  // lstat looks at the link itself. A check that followed the link would find no target and call
  // the name free.
  ASSERT_EQ(symlink(dir.file("in/nowhere").c_str(), dir.file("in/dangling.csv").c_str()), 0);
  EXPECT_NE(refuse(dir.file("in/dangling.csv")), "") << "a dangling link is a taken name";
}

TEST_F(Service, ShowInFolderShowsTheLastCopyWritten) {
  EXPECT_EQ(app.ShowInFolder().message(), "Export a copy first");
  Snapshot s = load("in/orders.csv");
  ReviewResult reviewed = review(s.Revision);
  dialogs.answerSave(dir.file("out/first.csv"));
  // The folder is made after the answer is queued but before Export runs, which is when the path
  // is first used.
  std::filesystem::create_directories(dir.file("out"));
  auto first = app.Export(reviewed.Token);
  ASSERT_TRUE(first.ok()) << first.message();
  EXPECT_EQ(first->Folder, dir.file("out"));
  dialogs.answerSave(dir.file("out/first.csv"));  // refused by the writer
  // The service remembers the exported path only after the writer has succeeded, so this failure
  // leaves the first copy as the one to show.
  EXPECT_FALSE(app.Export(reviewed.Token).ok());
  ASSERT_TRUE(app.ShowInFolder().ok());
  // One entry in all: the call made before the first export was refused by the service and did not
  // reach the dialogs.
  EXPECT_EQ(dialogs.shownInFolder(), std::vector<std::string>{dir.file("out/first.csv")});
}

TEST_F(Service, SaveDialogSettingsProposeTheRepairedName) {
  Snapshot s = load("in.folder/Sales.2024.CSV");
  ExportOptions tab{"utf8", "\t", "\r\n"};
  // This review is replaced by the tabbed one that follows. The proposed name must come from the
  // stored plan's delimiter, so it ends in .tsv and not in .csv.
  review(s.Revision, utf8Comma());
  ReviewResult tabbed = review(s.Revision, tab);
  (void)app.Export(tabbed.Token);

  ASSERT_EQ(dialogs.saves().size(), 1u);
  const DialogOptions o = dialogs.saves()[0];
  EXPECT_EQ(o.title, "Export a new copy and repair report");
  EXPECT_EQ(o.defaultFilename, "Sales.2024-repaired.tsv");
  EXPECT_EQ(o.defaultDirectory, dir.file("in.folder"));
  ASSERT_EQ(o.filters.size(), 1u);
  EXPECT_EQ(o.filters[0].displayName, "Delimited text");
  EXPECT_EQ(o.filters[0].pattern, "*.csv;*.tsv;*.txt");
  expectAllOptionsOff(o);
}

TEST(ServiceWithoutShell, DialogsBeforeStartupFailWithASentence) {
  App app;
  auto opened = app.OpenFile(autoOptions());
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.message(), kNoDialogs);
}

// ---- Start-up --------------------------------------------------------------

TEST(ServiceStartup, LoadsExactlyOneCommandLineFile) {
  ScratchDir dir;
  const std::string good = dir.write("start.csv", kCleanCsv);
  // The length is given because the text holds a zero byte. Built from the literal alone, the
  // string would stop there, after 6 of its 8 characters.
  const std::string undecodable = dir.write("nul.csv", std::string("a,b\n1,\0\n", 8));
  // The reading error is asked of a separate App instead of being spelled out, so the test checks
  // how startup wraps the sentence and not its wording. LoadFile uses no dialogs, so the probe
  // needs no startup call.
  const std::string missingRead = [&] {
    App probe;
    return probe.LoadFile(dir.file("missing.csv"), autoOptions()).message();
  }();
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool loaded;
    std::string startupError;
  } cases[] = {
      {"no argument", {"tabulix"}, false, ""},
      {"two arguments", {"tabulix", good, good}, false,
       "Tabulix opens one file at a time, so none of the files it was started with is open. Open "
       "or drop one CSV, TSV or TXT file"},
      {"a missing file", {"tabulix", dir.file("missing.csv")}, false,
       "Cannot open missing.csv: " + missingRead},
      {"another extension", {"tabulix", dir.write("README.md", kCleanCsv)}, false,
       "Cannot open README.md: " + kNotDelimitedText},
      {"a good file", {"tabulix", good}, true, ""},
      {"an undecodable file", {"tabulix", undecodable}, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedDialogs dialogs;
    App app;
    // Makes each case prove that the pending state ends: on the early returns for no file or too
    // many, as after a load, InitialDocument on this same thread would otherwise wait forever.
    app.beginStartup();
    app.startup(&dialogs, c.args);
    Snapshot s = app.InitialDocument();
    EXPECT_EQ(s.Doc != nullptr, c.loaded);
    // A failed start-up load must leave the revision empty, and an empty string is no identifier,
    // so both sides are false in those cases.
    EXPECT_EQ(isIdentifier(s.Revision), c.loaded);
    EXPECT_EQ(s.StartupError, c.startupError);
    // Only the start-up snapshot carries it; a later load does not.
    if (!c.loaded) {
      auto later = app.LoadFile(good, autoOptions());
      ASSERT_TRUE(later.ok());
      EXPECT_EQ(later->StartupError, "");
    }
    if (s.Doc) {
      EXPECT_EQ(s.Doc->Header, true);
      EXPECT_EQ(s.Doc->QuoteMode, "strict");
    }
  }

  App app;
  // Neither dialogs nor a pending state is needed to load the named file. A file with undecodable
  // bytes still opens and carries the problem as a counted issue, not as a start-up error.
  app.startup(nullptr, {"tabulix", undecodable});
  Snapshot s = app.InitialDocument();
  ASSERT_NE(s.Doc, nullptr);
  EXPECT_EQ(s.Doc->Name, "nul.csv");
  EXPECT_EQ(s.Doc->Counts.count("encoding-error"), 1u);
}

TEST(ServiceStartup, InitialDocumentWaitsForAPendingStartupLoad) {
  ScratchDir dir;
  const std::string file = dir.write("start.csv", kCleanCsv);
  ScriptedDialogs dialogs;
  App app;
  app.beginStartup();  // as the shell does before the page loads

  // The page's call arrives before the start-up thread has even begun.
  auto page = std::async(std::launch::async, [&] { return app.InitialDocument(); });
  // A timeout is the wanted outcome: the call is still waiting. A slow machine cannot break this,
  // since a call that has not begun after 100 ms looks the same.
  EXPECT_EQ(page.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);

  std::thread hook([&] { app.startup(&dialogs, {"tabulix", file}); });
  Snapshot s = page.get();
  // Joined before the ASSERT, which may leave the function early; destroying a thread that is
  // still joinable ends the whole process.
  hook.join();
  ASSERT_NE(s.Doc, nullptr);
  EXPECT_EQ(s.Doc->Name, "start.csv");
  EXPECT_EQ(s.Revision, app.InitialDocument().Revision);
}

TEST(ServiceStartup, AFailedStartupLoadStillReleasesThePage) {
  ScriptedDialogs dialogs;
  App app;
  app.beginStartup();
  // Nothing fixes whether this call or the start-up thread goes first. Either order must end with
  // an empty snapshot, and if the failed load left the state pending, get() would not return.
  auto page = std::async(std::launch::async, [&] { return app.InitialDocument(); });
  std::thread hook([&] { app.startup(&dialogs, {"tabulix", "/nonexistent/start.csv"}); });
  Snapshot s = page.get();
  hook.join();
  EXPECT_EQ(s.Doc, nullptr);
  EXPECT_EQ(s.Revision, "");
}

}  // namespace
}  // namespace tabulix
