/*
 * Runs short and very long delimited texts through Analyze and ReviewExport and checks the plan
 * that comes back. A test turns a text into a Document with `analyzed`, reviews it under chosen
 * Repairs and ExportOptions, then compares blockers, changes, the before and after tables, the
 * report and the bytes `outputBytes` serialises from the plan. The small helpers flatten those
 * parts into plain vectors and counts, so expectations can be written as literals. Tests share
 * only constants and each builds its own document, so they can run in any order. Where both forms
 * of ReviewExport are tried, the one that takes the document over gets a copy, because it leaves
 * its argument without records.
 */
#include "review.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json.h"
#include "limits.h"
#include "page_list_test_support.h"
#include "text.h"

namespace tabulix {
namespace {

// The fields are encoding, delimiter and line ending. Most source texts below end their lines with
// LF, so the \r\n in their expected bytes comes from these options and not from the source.
const ExportOptions kUtf8CommaCRLF{"utf8", ",", "\r\n"};

// The page offers a way out beside each of the review's own blockers and
// finds them by their sentences, so it must quote them exactly.
TEST(Blockers, ThePageQuotesTheSameSentences) {
  // Whole vectors are compared, so an entry added, dropped or moved on either side fails even when
  // each sentence is right. The order is the page's and not the review's: the long-record sentence
  // stands before the malformed one here, while MalformedRecordsAreKeptOrLeftOutByChoice expects a
  // plan to list them the other way round.
  const std::vector<std::string> page = PageList(
      std::string(TABULIX_TESTDATA) + "/../../frontend/src/actions.ts", "export const BLOCKERS = {", '}');
  EXPECT_EQ(page, (std::vector<std::string>{std::string(kBlockParse), std::string(kBlockEncoding),
                                            std::string(kBlockDelimiter), std::string(kBlockUneven),
                                            std::string(kBlockLong), std::string(kBlockMalformed),
                                            std::string(kBlockMalformedBoth),
                                            std::string(kBlockHeader)}));
}
// The SHA-256 of zero bytes. A blocked plan has no output, and its report carries this digest
// instead of an empty string.
const std::string kEmptySHA256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Names the encoding and the delimiter outright, so a document made here raises neither
// confirmation blocker unless a test clears the flags itself. The full path given as the source
// name lets a test see that the report keeps only the basename, in.csv.
Document analyzed(std::string text, bool header = true, std::string delimiter = ",",
                  std::string quoteMode = "strict") {
  return Analyze(std::move(text), "C:\\data\\in.csv",
                 ParseOptions{"utf8", std::move(delimiter), header, std::move(quoteMode)});
}

// Copies each cell into a string of its own, so the result compares by value with literals and
// doesn't depend on the storage the cell views point into. The source line of each row is dropped;
// a test that needs it reads Row::Line.
std::vector<std::vector<std::string>> cellsOf(const Records& rows) {
  std::vector<std::vector<std::string>> out;
  for (const Row& row : rows) out.emplace_back(row.Cells.begin(), row.Cells.end());
  return out;
}

// Keeps the plan's order, so comparing the result checks the sequence of the changes as well as
// which ones are there.
std::vector<std::string> kindsOf(const std::vector<Change>& changes) {
  std::vector<std::string> out;
  for (const Change& c : changes) out.push_back(c.Kind);
  return out;
}

// The report holds its creation time, so two plans compared through this must be built with the
// same createdUTC.
std::string reportJsonOf(const Plan& plan) { return reportJson(plan.Report); }

// Gives the count of the first change of that kind. A kind that isn't listed gives 0, the same as
// one listed with 0; tests that must tell these apart use `kindsOf`.
int64_t countOf(const std::vector<Change>& changes, const std::string& kind) {
  for (const Change& c : changes) {
    if (c.Kind == kind) return c.Count;
  }
  return 0;
}

TEST(Review, ACleanFileNeedsOnlySerialization) {
  const Document doc = analyzed("id,name\r\n1,Ann\r\n2,Bob\r\n");
  const Plan plan = ReviewExport(doc, {}, kUtf8CommaCRLF, "2024-06-11T08:15:42Z");
  EXPECT_TRUE(plan.CanExport);
  EXPECT_TRUE(plan.Blockers.empty());
  // Serialization is listed even though the bytes come out equal to the source, and its count is 1
  // for the file, not one per record.
  ASSERT_EQ(plan.Changes.size(), 1u);
  EXPECT_EQ(plan.Changes[0].Kind, "serialization");
  EXPECT_EQ(plan.Changes[0].Count, 1);
  EXPECT_EQ(outputBytes(plan), "id,name\r\n1,Ann\r\n2,Bob\r\n");

  const RepairReport& r = plan.Report;
  EXPECT_EQ(r.Application, "Tabulix");
  // The report takes its version from kVersion but the expectation is a literal, so a new version
  // number has to be entered here too.
  EXPECT_EQ(r.Version, "1.0.0");
  EXPECT_EQ(r.CreatedUTC, "2024-06-11T08:15:42Z");
  EXPECT_EQ(r.SourceName, "in.csv");
  EXPECT_EQ(r.SourceSHA256, doc.SHA256);
  EXPECT_EQ(r.SourceEncoding, "utf8");
  EXPECT_EQ(r.SourceDelimiter, ",");
  EXPECT_EQ(r.SourceLineEnding, "CRLF");
  EXPECT_EQ(r.QuoteMode, "strict");
  EXPECT_TRUE(r.Header);
  // The report's digest was taken during the review, while outputBytes serialises the records
  // anew, so this also shows that both runs give the same bytes.
  EXPECT_EQ(r.OutputSHA256, sha256Hex(outputBytes(plan)));
  EXPECT_EQ(r.Output.LineEnding, "\r\n");
  // Record counts include the header: one header and two data records make 3.
  EXPECT_EQ(r.InputRows, 3);
  EXPECT_EQ(r.OutputRows, 3);
  EXPECT_EQ(r.Findings, doc.Counts);
  EXPECT_EQ(r.Changes, plan.Changes);
  EXPECT_TRUE(r.Remaining.empty());
  ASSERT_EQ(r.Notes.size(), 4u);
  EXPECT_EQ(r.Notes[0],
            "Reports contain counts and file basenames, not cell contents or full source paths.");
  EXPECT_EQ(r.Notes[3],
            "UTF-8 BOM helps encoding compatibility, not formula safety or identifier "
            "preservation in Excel.");
}

// An export may write its copy while the review finishes: the output is
// handed over piece by piece as it is serialised, in order, the pieces
// joined being the plan's output and the digest's bytes, for a short list
// as for a long one (several pieces, serialised side by side); never for a
// plan that cannot be exported.
TEST(Review, HandsTheSerialisedOutputOverInPiecesWhenItCanBeExported) {
  // Two records must fit in one piece and 250,000 must need several, so both ways of serialising
  // are covered.
  for (int records : {2, 250'000}) {
    std::string text = "id,name\n";
    for (int i = 0; i < records; ++i) text += std::to_string(i) + ",x\n";
    // The calls may come from another thread, but they never overlap and all have returned before
    // ReviewExport does, so the vector needs no lock. Each piece is copied because it arrives as a
    // view.
    std::vector<std::string> handed;
    const Plan plan = ReviewExport(analyzed(text), {}, kUtf8CommaCRLF, "2024-01-01T00:00:00Z",
                                   [&](std::string_view piece) { handed.emplace_back(piece); });
    ASSERT_TRUE(plan.CanExport) << records;
    // Compares two truths: the long list must give more than one piece, the short one must not. A
    // short list that gave no piece at all would pass here and fail at the comparison of the
    // joined bytes.
    ASSERT_EQ(handed.size() > 1, records > 2) << records;
    std::string joined;
    for (const std::string& piece : handed) joined += piece;
    // Compared inside EXPECT_TRUE so that a mismatch doesn't print megabytes of text.
    EXPECT_TRUE(joined == outputBytes(plan)) << records;
    EXPECT_EQ(outputSize(plan), joined.size());
    EXPECT_EQ(plan.Report.OutputSHA256, sha256Hex(joined));
    EXPECT_TRUE(plan.Data.empty()) << "a delimited copy is serialised again, not held";
  }
  bool called = false;
  // The second record has one field where the header has two and no choice is made for it, so the
  // plan is blocked and the callback must stay untouched.
  const Plan blocked =
      ReviewExport(analyzed("a,b\n1\n"), {}, kUtf8CommaCRLF, "2024-01-01T00:00:00Z",
                   [&](std::string_view) { called = true; });
  EXPECT_FALSE(blocked.CanExport);
  EXPECT_FALSE(called);
}

TEST(Review, InvalidOutputOptionsGiveOnlyTheFirstMessage) {
  const Document doc = analyzed("a,b\n1,2\n");
  struct Case {
    ExportOptions options;
    const char* blocker;
  };
  // The third case breaks both encoding and delimiter yet expects only the encoding's sentence,
  // which fixes the order of the checks: encoding first, and the first refusal ends them.
  const Case cases[] = {
      {{"utf16le", ",", "\r\n"}, "Choose UTF-8 or UTF-8 BOM"},
      {{"utf8", "x", "\r\n"}, "Unsupported output delimiter"},
      {{"utf16le", "x", "\r\n"}, "Choose UTF-8 or UTF-8 BOM"},
      {{"utf8", ",", "\r"}, "Choose CRLF or LF"},
  };
  for (const Case& c : cases) {
    const Plan plan = ReviewExport(doc, {}, c.options);
    EXPECT_FALSE(plan.CanExport);
    // The document itself is in order, so the option's sentence must be the only blocker.
    EXPECT_EQ(plan.Blockers, std::vector<std::string>{c.blocker});
    EXPECT_TRUE(outputBytes(plan).empty());
  }
}

TEST(Review, CollectsEveryBlockerInItsOrder) {
  Document doc = analyzed("a,b\n1\n");
  ASSERT_EQ(doc.Counts["uneven-row"], 1);

  // Unconfirmed encoding and delimiter on an uneven file.
  doc.EncodingConfirmed = false;
  // The flags are changed by hand after the analysis, and the review is expected to go by the
  // document's fields as they stand.
  doc.DelimiterConfirmed = false;
  Plan plan = ReviewExport(doc, {}, kUtf8CommaCRLF);
  EXPECT_EQ(plan.Blockers, (std::vector<std::string>{
                               "Confirm the source encoding explicitly.",
                               "Choose the source delimiter explicitly.",
                               "Choose to pad short rows or explicitly keep uneven row lengths.",
                           }));

  // All six at once.
  doc.Parsed = false;
  // Counts keeps its uneven record from the analysis, so that blocker stays although Parsed is now
  // false. Header is cleared to set off the header repair's blocker, which needs Repairs::Headers
  // as well.
  doc.Header = false;
  // The braces fill the first four fields of Repairs by position: Headers, PadRows, KeepUneven,
  // FormulaProtection. Here only Headers is on. A field inserted among these would change what
  // this and the similar calls below ask for without a compile error.
  plan = ReviewExport(doc, Repairs{true, false, false, false}, {"utf8", ",", "\r"});
  EXPECT_EQ(plan.Blockers,
            (std::vector<std::string>{
                "Parsing must succeed with at least one record before export.",
                "Confirm the source encoding explicitly.",
                "Choose the source delimiter explicitly.",
                "Choose CRLF or LF",
                "Choose to pad short rows or explicitly keep uneven row lengths.",
                "Header repair requires the first-record-is-header option.",
            }));
  EXPECT_FALSE(plan.CanExport);
  EXPECT_TRUE(outputBytes(plan).empty());
  EXPECT_EQ(plan.Report.OutputSHA256, kEmptySHA256);
  // The counts describe the records in the plan, header included, and not what was written: both
  // are 2 although the output is empty.
  EXPECT_EQ(plan.Report.InputRows, 2);
  EXPECT_EQ(plan.Report.OutputRows, 2);
}

TEST(Review, TheUnevenBlockerReadsTheFullCount) {
  // More findings than are stored: the uneven records come after 200 stored
  // issues, yet the count still blocks.
  std::string text = "a,b\n";
  // Two formula cells a line make 500 findings, which fill the store of issues long before the
  // short record is reached. Its finding then shows only in Counts, so a review that looked
  // through Issues would miss it.
  for (int i = 0; i < 250; ++i) text += "=1,=2\n";
  text += "short\n";
  const Document doc = analyzed(text);
  ASSERT_EQ(doc.Issues.size(), kMaxStoredIssues);
  ASSERT_EQ(doc.Counts.at("uneven-row"), 1);
  const Plan plan = ReviewExport(doc, {}, kUtf8CommaCRLF);
  EXPECT_EQ(plan.Blockers,
            std::vector<std::string>{"Choose to pad short rows or explicitly keep uneven row lengths."});
}

TEST(Review, FailedDecodingOrParsingStillGivesAFullPlan) {
  // The byte 0xFF can't occur in UTF-8, so decoding fails and no record is made.
  const Document undecodable = Analyze(std::string("a,\xFF\n"), "x.csv", {"utf8", ",", true, ""});
  Plan plan = ReviewExport(undecodable, {}, kUtf8CommaCRLF);
  // Only the first blocker is pinned down here. The delimiter change on the next line is expected
  // although a comma was named for both source and output.
  EXPECT_EQ(plan.Blockers.front(), "Parsing must succeed with at least one record before export.");
  EXPECT_EQ(kindsOf(plan.Changes), (std::vector<std::string>{"delimiter", "serialization"}));
  EXPECT_TRUE(plan.Before.empty());
  EXPECT_TRUE(plan.After.empty());
  EXPECT_TRUE(plan.Report.Remaining.empty());

  // The third line holds kMaxFields commas and so one field more than the limit, which stops the
  // parse there. The two records before it are still in the document.
  const Document broken = analyzed("a,b\n=1,2\nx" + std::string(kMaxFields, ',') + "\n");
  ASSERT_FALSE(broken.Parsed);
  plan = ReviewExport(broken, Repairs{false, false, false, true}, kUtf8CommaCRLF);
  EXPECT_EQ(plan.Blockers,
            std::vector<std::string>{"Parsing must succeed with at least one record before export."});
  // The after table shows the records read before the failure with the repairs applied, so =1 has
  // its prefix even though the plan is blocked.
  EXPECT_EQ(cellsOf(plan.After), (std::vector<std::vector<std::string>>{{"a", "b"}, {"'=1", "2"}}));
  EXPECT_TRUE(outputBytes(plan).empty());

  // An empty text has no record at all and must give the same blocker as a failed parse.
  const Document empty = analyzed("");
  plan = ReviewExport(empty, {}, kUtf8CommaCRLF);
  EXPECT_EQ(plan.Blockers,
            std::vector<std::string>{"Parsing must succeed with at least one record before export."});
}

// Records strict quoting cannot read: a choice per file, kept as literal
// text or left out (of both tables, so they stay aligned), counted in the
// changes; the long records they alone make need no choice once they are
// left out.
// The lines above the header are skipped on request, from a copied
// document and from one handed over alike; the record that repeats the
// header is then found in what remains.
TEST(Review, SkipsThePreambleAndMeasuresTheRestAgain) {
  const Document doc = analyzed("Sales report\n\nid,name\nid,name\n1,a\n2,b\n");
  // The title and the empty line under it. The real header is therefore the third line of the
  // source, and it is followed by a copy of itself.
  ASSERT_EQ(doc.Counts.at("preamble-line"), 2);
  Repairs skip;
  skip.SkipPreamble = true;
  for (bool handOver : {false, true}) {
    SCOPED_TRACE(handOver);
    // A fresh copy for each round, because the form that takes the document over empties it.
    Document copy = doc;
    const Plan plan =
        handOver ? ReviewExport(std::move(copy), skip, kUtf8CommaCRLF, "2024-01-01T00:00:00Z")
                 : ReviewExport(doc, skip, kUtf8CommaCRLF, "2024-01-01T00:00:00Z");
    EXPECT_TRUE(plan.Blockers.empty()) << (plan.Blockers.empty() ? "" : plan.Blockers[0]);
    EXPECT_EQ(kindsOf(plan.Changes), (std::vector<std::string>{"skip-preamble", "serialization"}));
    EXPECT_EQ(outputBytes(plan), "id,name\r\nid,name\r\n1,a\r\n2,b\r\n");
    // The second id,name is judged against the header found after the skip. It is reported and
    // still written, as skipping the preamble takes out only the lines above the header.
    EXPECT_EQ(plan.Report.Remaining, (std::map<std::string, int64_t, std::less<>>{{"repeated-header", 1}}));
  }
}

TEST(Review, MalformedRecordsAreKeptOrLeftOutByChoice) {
  const Document doc = analyzed("a,b\n1,2\nx\"y,3,4\n5,\"6,7\"\n");
  // Record indexes count from 0 with the header as 0, so x"y,3,4 is record 2. Its quote stands
  // inside a field that didn't open with one, which strict quoting can't read.
  ASSERT_EQ(doc.MalformedRows, (std::vector<int64_t>{2}));
  struct Case {
    const char* name;
    Repairs repairs;
    std::vector<std::string> blockers;
    std::vector<std::string> kinds;
    std::vector<std::vector<std::string>> after;
  };
  const std::string unreadable(kBlockMalformed);
  // Holds the long-record sentence. Read literally, x"y,3,4 has three fields where the header has
  // two, so the same record also needs the choice for long ones.
  const std::string uneven(kBlockLong);
  const std::vector<std::vector<std::string>> all = {
      {"a", "b"}, {"1", "2"}, {"x\"y", "3", "4"}, {"5", "6,7"}};
  const std::vector<std::vector<std::string>> rest = {{"a", "b"}, {"1", "2"}, {"5", "6,7"}};
  Repairs keep, leaveOut, both, keepUneven;
  keep.KeepMalformed = keepUneven.KeepMalformed = both.KeepMalformed = true;
  keepUneven.KeepLongRows = true;
  leaveOut.LeaveOutMalformed = both.LeaveOutMalformed = true;
  // Leaving the malformed record out needs no long-record choice, since no other record is long.
  // Asking for both is refused: the table stays whole and neither change is listed. That differs
  // from long records, where leaving out wins over keeping.
  const Case cases[] = {
      {"NoChoice", {}, {unreadable, uneven}, {"serialization"}, all},
      {"Keep", keep, {uneven}, {"keep-malformed", "serialization"}, all},
      {"KeepAndKeepLong", keepUneven, {}, {"keep-malformed", "serialization"}, all},
      {"LeaveOut", leaveOut, {}, {"leave-out-malformed", "serialization"}, rest},
      {"Both", both, {std::string(kBlockMalformedBoth), uneven}, {"serialization"}, all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool handOver : {false, true}) {
      Document copy = doc;
      const Plan plan =
          handOver ? ReviewExport(std::move(copy), c.repairs, kUtf8CommaCRLF, "2024-01-01T00:00:00Z")
                   : ReviewExport(doc, c.repairs, kUtf8CommaCRLF, "2024-01-01T00:00:00Z");
      EXPECT_EQ(plan.Blockers, c.blockers);
      EXPECT_EQ(kindsOf(plan.Changes), c.kinds);
      EXPECT_EQ(cellsOf(plan.After), c.after);
      // A malformed record that is left out is missing from Before as well, so the two tables must
      // be equal in each case.
      EXPECT_EQ(cellsOf(plan.Before), c.after);
      // InputRows still counts the source's four records when one has been left out; only
      // OutputRows falls to 3.
      EXPECT_EQ(plan.Report.InputRows, 4);
      EXPECT_EQ(plan.Report.OutputRows, static_cast<int64_t>(c.after.size()));
      // Of the plans that can be exported, only LeaveOut has three records, so the bytes and the
      // count are checked for that case alone.
      if (plan.CanExport && c.after.size() == 3) {
        EXPECT_EQ(outputBytes(plan), "a,b\r\n1,2\r\n5,\"6,7\"\r\n");
        EXPECT_EQ(plan.Changes[0].Count, 1);
      }
    }
  }
}

// PadBlankRows has an effect only together with PadRows, so this turns on padding in either case.
Repairs padding(bool blank = false) {
  Repairs r;
  r.PadRows = true;
  r.PadBlankRows = blank;
  return r;
}

TEST(Review, PadsShortRecordsUpToTheExpectedCountAndLeavesBlankRecordsAlone) {
  // One stray fifth field must not widen the file: the header says four.
  const Document doc = analyzed("a,b,c,d\n1,2\n\n1,2,3,4,5\n1,2,3\n");
  ASSERT_EQ(doc.Columns, 4);
  ASSERT_EQ(doc.MaxColumns, 5);
  Repairs repairs = padding();
  repairs.KeepLongRows = true;
  const Plan plan = ReviewExport(doc, repairs, kUtf8CommaCRLF);
  EXPECT_TRUE(plan.CanExport) << (plan.Blockers.empty() ? "" : plan.Blockers[0]);
  // The records 1,2 and 1,2,3 are padded to four fields. The blank record is short too, but it
  // isn't counted here.
  EXPECT_EQ(countOf(plan.Changes, "pad-rows"), 2);
  EXPECT_EQ(countOf(plan.Changes, "pad-blank-rows"), 0);
  // The blank record is one empty field and is written as a pair of quotes, so its line isn't
  // empty. The header keeps its four names and isn't widened to the five fields of the long
  // record.
  EXPECT_EQ(outputBytes(plan), "a,b,c,d\r\n1,2,,\r\n\"\"\r\n1,2,3,4,5\r\n1,2,3,\r\n");
  // What is left: the blank record and the kept long one, nothing uneven,
  // and no empty fifth header name made by the repair.
  EXPECT_EQ(plan.Report.Remaining,
            (std::map<std::string, int64_t, std::less<>>{{"blank-row", 1}, {"long-row", 1}}));
  // Issues come in record order: the blank record first, then the long one whose message is
  // checked next.
  ASSERT_EQ(plan.RemainingIssues.size(), 2u);
  EXPECT_EQ(plan.RemainingIssues[1].Message,
            "Expected 4 fields, found 5. Keep the record as it is or leave it out of the copy.");
  // Before shows the records as they were.
  EXPECT_EQ(cellsOf(plan.Before), (std::vector<std::vector<std::string>>{
                                      {"a", "b", "c", "d"}, {"1", "2"}, {""}, {"1", "2", "3", "4", "5"},
                                      {"1", "2", "3"}}));

  // Blank records get empty fields only when asked, and are counted apart.
  repairs.PadBlankRows = true;
  const Plan blank = ReviewExport(doc, repairs, kUtf8CommaCRLF);
  EXPECT_EQ(kindsOf(blank.Changes),
            (std::vector<std::string>{"pad-rows", "pad-blank-rows", "serialization"}));
  EXPECT_EQ(countOf(blank.Changes, "pad-blank-rows"), 1);
  // With four empty fields the blank record is written as three commas and needs no quotes.
  EXPECT_EQ(outputBytes(blank), "a,b,c,d\r\n1,2,,\r\n,,,\r\n1,2,3,4,5\r\n1,2,3,\r\n");
  EXPECT_EQ(blank.Report.Remaining.at("blank-row"), 1);  // still blank, now in four fields

  // Padding alone pads nothing blank: the blank-record switch needs it.
  Repairs onlyBlank;
  onlyBlank.PadBlankRows = true;
  // The short and long records need their own choices here, or the plan would be blocked and its
  // bytes empty.
  onlyBlank.KeepUneven = onlyBlank.KeepLongRows = true;
  EXPECT_EQ(outputBytes(ReviewExport(doc, onlyBlank, kUtf8CommaCRLF)),
            "a,b,c,d\r\n1,2\r\n\"\"\r\n1,2,3,4,5\r\n1,2,3\r\n");
}

TEST(Review, WithoutAHeaderPadsToTheMostCommonCount) {
  const Document doc = analyzed("1,2,3\n4,5,6\n7,8\n9,10,11,12\n13,14,15\n", false);
  // The records have 3, 3, 2, 4 and 3 fields, so 3 is the most common count. The fourth record is
  // then long and left out, and 7,8 gets one empty field.
  ASSERT_EQ(doc.Columns, 3);
  Repairs repairs = padding();
  repairs.LeaveOutLongRows = true;
  const Plan plan = ReviewExport(doc, repairs, kUtf8CommaCRLF);
  EXPECT_TRUE(plan.CanExport);
  EXPECT_EQ(kindsOf(plan.Changes),
            (std::vector<std::string>{"leave-out-rows", "pad-rows", "serialization"}));
  EXPECT_EQ(outputBytes(plan), "1,2,3\r\n4,5,6\r\n7,8,\r\n13,14,15\r\n");
  EXPECT_EQ(plan.Report.InputRows, 5);
  EXPECT_EQ(plan.Report.OutputRows, 4);
  EXPECT_TRUE(plan.Report.Remaining.empty());
  // The after table carries each record's source line, so the page can set
  // it beside its before form; the left-out record has none.
  std::vector<int64_t> lines;
  for (const Row& r : plan.After) lines.push_back(r.Line);
  EXPECT_EQ(lines, (std::vector<int64_t>{1, 2, 3, 5}));
}

TEST(Review, ShortAndLongRecordsEachNeedTheirOwnChoice) {
  const Document doc = analyzed("a,b,c\n1,2\n1,2,3,4\n");
  ASSERT_EQ(doc.Counts.at("uneven-row"), 1);
  ASSERT_EQ(doc.Counts.at("long-row"), 1);
  const std::string uneven(kBlockUneven), longer(kBlockLong);
  struct Case {
    Repairs repairs;
    std::vector<std::string> blockers;
    std::string data;
  };
  Repairs keepShort, keepBoth, padKeep, padLeave, both;
  keepShort.KeepUneven = true;
  keepBoth.KeepUneven = keepBoth.KeepLongRows = true;
  padKeep = padding();
  padKeep.KeepLongRows = true;
  padLeave = padding();
  padLeave.LeaveOutLongRows = true;
  both = padLeave;
  both.KeepLongRows = true;  // leaving out wins
  // A choice for the short record doesn't answer for the long one, so keepShort is still blocked
  // and expects no bytes. The padded cases turn 1,2 into 1,2 with an empty third field.
  const Case cases[] = {
      {{}, {uneven, longer}, ""},
      {keepShort, {longer}, ""},
      {keepBoth, {}, "a,b,c\r\n1,2\r\n1,2,3,4\r\n"},
      {padKeep, {}, "a,b,c\r\n1,2,\r\n1,2,3,4\r\n"},
      {padLeave, {}, "a,b,c\r\n1,2,\r\n"},
      {both, {}, "a,b,c\r\n1,2,\r\n"},
  };
  for (const Case& c : cases) {
    const Plan plan = ReviewExport(doc, c.repairs, kUtf8CommaCRLF);
    EXPECT_EQ(plan.Blockers, c.blockers) << c.data;
    EXPECT_EQ(outputBytes(plan), c.data);
  }
  // Keeping lifts a blocker and changes nothing.
  const Plan kept = ReviewExport(doc, keepBoth, kUtf8CommaCRLF);
  EXPECT_EQ(kindsOf(kept.Changes), std::vector<std::string>{"serialization"});
  // Keeping a record doesn't settle its finding: both kinds are still counted as remaining in the
  // copy.
  EXPECT_EQ(kept.Report.Remaining.at("uneven-row"), 1);
  EXPECT_EQ(kept.Report.Remaining.at("long-row"), 1);
}

TEST(Review, SamplesTheFirstRecordsAsTheyWillBeWritten) {
  const Document doc = Analyze(std::string("id;amount\n1;15,43\n2;7\n3;1\n"), "in.csv",
                               {"utf8", ";", true, "strict"});
  Plan plan = ReviewExport(doc, {}, {"utf8bom", ",", "\r\n"});
  // The sample stops after three records, header included, so 3;1 isn't shown. 15,43 needed no
  // quotes between semicolons but gets them once the comma is the delimiter, and the byte order
  // mark comes first.
  EXPECT_EQ(plan.Sample, "\xEF\xBB\xBFid,amount\r\n1,\"15,43\"\r\n2,7\r\n");
  plan = ReviewExport(doc, {}, {"utf8", ";", "\n"});
  EXPECT_EQ(plan.Sample, "id;amount\n1;15,43\n2;7\n");
  // A refused option leaves nothing to show; a blocked plan still shows it.
  EXPECT_EQ(ReviewExport(doc, {}, {"utf16le", ";", "\n"}).Sample, "");
  Repairs headersWithout;
  headersWithout.Headers = true;
  const Document noHeader = Analyze(std::string("a;b\n1;2\n"), "in.csv", {"utf8", ";", false, "strict"});
  plan = ReviewExport(noHeader, headersWithout, {"utf8", ";", "\n"});
  // The header repair without a header blocks the export, yet the sample below is filled because
  // the output options themselves are accepted.
  EXPECT_FALSE(plan.CanExport);
  EXPECT_EQ(plan.Sample, "a;b\n1;2\n");
}

TEST(Review, NamesTheFieldsOfWhatRemains) {
  const Document doc = analyzed("id,zip,id\n00123,0456,x\n00124,0457,y\n");
  const Plan plan = ReviewExport(doc, {}, kUtf8CommaCRLF);
  // Two records with leading zeros in two fields each make 4.
  EXPECT_EQ(plan.Report.Remaining.at("identifier-risk"), 4);
  const auto& fields = plan.RemainingFieldCounts.at("identifier-risk");
  // Each pair is a field number, counted from 1, and its number of findings.
  EXPECT_EQ(fields, (std::vector<FieldCount>{{1, 2}, {2, 2}}));
  // Field 3 carries the finding, and field 1, whose name it repeats, is listed with a count of 0.
  EXPECT_EQ(plan.RemainingFieldCounts.at("duplicate-header"),
            (std::vector<FieldCount>{{3, 1}, {1, 0}}));
  const Plan renamed = ReviewExport(doc, Repairs{true, false, false, false}, kUtf8CommaCRLF);
  EXPECT_EQ(renamed.RemainingFieldCounts.count("duplicate-header"), 0u);
}

TEST(Review, NamesHeadersByTheRepairRule) {
  struct Case {
    std::string text;
    std::vector<std::string> header;
    int64_t count;
  };
  // A repeated name gets the lowest suffix from _2 that no other header uses, compared without
  // regard to case and beyond ASCII. In name,Name_2,NAME the suffix _2 is taken, so NAME becomes
  // NAME_3. An empty name becomes Column_ and its position, with a suffix if that is taken: in
  // id,,ID,Column_2 the second field would clash with the fourth and becomes Column_2_2. Names
  // that are later in the row count as taken too, and spaces around a name are kept, with the
  // suffix after them.
  const Case cases[] = {
      {"a,A,a\n", {"a", "A_2", "a_3"}, 2},
      {"id,,ID,Column_2\n", {"id", "Column_2_2", "ID_2", "Column_2"}, 2},
      {"x, a , a \n", {"x", " a ", " a _2"}, 1},
      {"a,a,a_2\n", {"a", "a_3", "a_2"}, 1},  // the generated name avoids a later header
      {",,\n", {"Column_1", "Column_2", "Column_3"}, 3},
      {"Column_1,\n", {"Column_1", "Column_2"}, 1},
      {",column_1\n", {"Column_1_2", "column_1"}, 1},
      {" \t,\xC2\xA0\n", {"Column_1", "Column_2"}, 2},  // white space alone is empty
      {"\xC3\x89t\xC3\xA9,\xC3\xA9t\xC3\xA9\n", {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9_2"}, 1},
      {"name,Name_2,NAME\n", {"name", "Name_2", "NAME_3"}, 1},
      {"a,b,c\n", {"a", "b", "c"}, 0},
  };
  for (const Case& c : cases) {
    const Plan plan = ReviewExport(analyzed(c.text), Repairs{true, false, false, false}, kUtf8CommaCRLF);
    // Stops the case before After[0] is read from an empty table.
    ASSERT_FALSE(plan.After.empty()) << c.text;
    EXPECT_EQ(std::vector<std::string>(plan.After[0].Cells.begin(), plan.After[0].Cells.end()),
              c.header)
        << c.text;
    // The count is of the names that were changed, not of the header row: a,A,a has two.
    EXPECT_EQ(countOf(plan.Changes, "headers"), c.count) << c.text;
    EXPECT_EQ(plan.Report.Remaining.count("empty-header"), 0u) << c.text;
    EXPECT_EQ(plan.Report.Remaining.count("duplicate-header"), 0u) << c.text;
  }
}

TEST(Review, HeaderRepairWorksTogetherWithTheOtherRepairs) {
  // Padding never reaches the header row, whose count is the expected one;
  // the header repair names its empty field.
  Plan plan = ReviewExport(analyzed(",b,c\n1\n"), Repairs{true, true, false, false}, kUtf8CommaCRLF);
  // The header has three fields although the first is empty, so 3 is the expected count and the
  // record 1 is padded with two.
  EXPECT_EQ(cellsOf(plan.After),
            (std::vector<std::vector<std::string>>{{"Column_1", "b", "c"}, {"1", "", ""}}));
  EXPECT_EQ(countOf(plan.Changes, "pad-rows"), 1);
  EXPECT_EQ(countOf(plan.Changes, "headers"), 1);

  // Renamed first, then prefixed.
  plan = ReviewExport(analyzed("=x,=x\n=1,2\n"), Repairs{true, false, false, true}, kUtf8CommaCRLF);
  EXPECT_EQ(cellsOf(plan.After),
            (std::vector<std::vector<std::string>>{{"'=x", "'=x_2"}, {"'=1", "2"}}));
  EXPECT_EQ(countOf(plan.Changes, "headers"), 1);
  // Both header cells and =1 are prefixed: formula protection covers the header row as well.
  EXPECT_EQ(countOf(plan.Changes, "formula-prefix"), 3);
  EXPECT_EQ(plan.Report.Remaining.count("formula-risk"), 0u);

  // Without the header option the repair still shows, but blocks.
  plan = ReviewExport(analyzed("a,a\n1,2\n", false), Repairs{true, false, false, false}, kUtf8CommaCRLF);
  EXPECT_EQ(plan.Blockers,
            std::vector<std::string>{"Header repair requires the first-record-is-header option."});
  EXPECT_EQ(countOf(plan.Changes, "headers"), 1);
  // The first record is renamed although it isn't marked as a header, so the page can show the
  // effect while the plan stays blocked.
  EXPECT_EQ(cellsOf(plan.After), (std::vector<std::vector<std::string>>{{"a", "a_2"}, {"1", "2"}}));
}

TEST(Review, PrefixesExactlyTheFormulaRiskCells) {
  // Five cells are at risk: =A1, the +A1 behind two spaces, the -3 behind a tab, @x, and the one
  // that begins with a fullwidth equals sign. An equals sign inside a text, behind a no-break
  // space or behind an apostrophe isn't. The last literal is split before its 1 because a hex
  // escape would take that digit in.
  const Document doc = analyzed("f,g\n=A1,a=b\n  +A1,\xC2\xA0=x\n\t-3,@x\n'=ok,\xEF\xBC\x9D" "1\n");
  const Plan plan = ReviewExport(doc, Repairs{false, false, false, true}, kUtf8CommaCRLF);
  EXPECT_EQ(cellsOf(plan.After), (std::vector<std::vector<std::string>>{
                                     {"f", "g"},
                                     {"'=A1", "a=b"},
                                     {"'  +A1", "\xC2\xA0=x"},
                                     {"'\t-3", "'@x"},
                                     {"'=ok", "'\xEF\xBC\x9D" "1"},
                                 }));
  EXPECT_EQ(countOf(plan.Changes, "formula-prefix"), 5);
  EXPECT_EQ(outputBytes(plan),
            "f,g\r\n'=A1,a=b\r\n'  +A1,\"\xC2\xA0=x\"\r\n'\t-3,'@x\r\n'=ok,'\xEF\xBC\x9D" "1\r\n");
  EXPECT_EQ(plan.Report.Remaining.count("formula-risk"), 0u);
  // Findings describe the source and keep all five; Remaining describes the repaired records,
  // where none is left.
  EXPECT_EQ(plan.Report.Findings.at("formula-risk"), 5);
}

TEST(Review, NeverPrefixesANumber) {
  const Document doc = analyzed(
      "lon,balance,note\n-86.362829,-3,5\n-0.25,\"-3,5\",-1E5\n-3,-0123,- x\n-.42,-34.16%,--\n");
  // Only "- x" counts as a risk. Decimal points and commas, exponents, percent signs and leading
  // zeros all leave a negative value a number, and a cell of two hyphens is left alone too.
  ASSERT_EQ(doc.Counts.at("formula-risk"), 1);
  const Plan plan = ReviewExport(doc, Repairs{false, false, false, true}, kUtf8CommaCRLF);
  EXPECT_EQ(cellsOf(plan.After), (std::vector<std::vector<std::string>>{
                                     {"lon", "balance", "note"},
                                     {"-86.362829", "-3", "5"},
                                     {"-0.25", "-3,5", "-1E5"},
                                     {"-3", "-0123", "'- x"},
                                     {"-.42", "-34.16%", "--"},
                                 }));
  EXPECT_EQ(countOf(plan.Changes, "formula-prefix"), 1);
  EXPECT_EQ(plan.Report.Remaining.count("formula-risk"), 0u);
}

TEST(Review, ListsChangesInTheirOrder) {
  // Literal quotes, a semicolon source with a BOM, every repair with work.
  const Document doc = Analyze(std::string("\xEF\xBB\xBF" "a;a;\n=1;2\n1;2;3;4\n\n"), "in.csv",
                               {"auto", ";", true, "literal"});
  ASSERT_EQ(doc.Encoding, "utf8bom");
  // Turns on Headers, PadRows and FormulaProtection by position, with KeepUneven off. The source
  // gives each repair work: =1;2 is short, 1;2;3;4 is long, the last line is blank, and the header
  // has a repeated and an empty name.
  Repairs all{true, true, false, true};
  all.PadBlankRows = all.LeaveOutLongRows = true;
  const Plan plan = ReviewExport(doc, all, {"utf8", ",", "\n"});
  EXPECT_EQ(kindsOf(plan.Changes),
            (std::vector<std::string>{"leave-out-rows", "pad-rows", "pad-blank-rows", "headers",
                                      "formula-prefix", "encoding", "delimiter", "serialization",
                                      "quote-interpretation"}));
  for (const Change& c : plan.Changes) EXPECT_FALSE(c.Description.empty()) << c.Kind;
  EXPECT_EQ(plan.Changes.back().Description,
            "Uses your explicit literal-quote interpretation. This may differ from the intended "
            "structure of malformed source data.");
  // The source's byte order mark is no part of the first name, and none is written because the
  // output asks for plain utf8.
  EXPECT_EQ(outputBytes(plan), "a,a_2,Column_3\n'=1,2,\n,,\n");

  // A repair that finds nothing to do lists no change; the same text for
  // encoding and delimiter lists none either.
  const Plan quiet = ReviewExport(analyzed("a,b\n1,2\n"), Repairs{true, true, true, true},
                            {"utf8", ",", "\n"});
  EXPECT_EQ(kindsOf(quiet.Changes), std::vector<std::string>{"serialization"});
}

TEST(Review, SharesTheDocumentsTextsAndOutlivesIt) {
  // Held by pointer so that the document can be destroyed while the plan is still in use.
  auto doc = std::make_unique<Document>(analyzed("id,=x\n007,=y\n"));
  const Document before = *doc;
  Plan plan = ReviewExport(*doc, Repairs{false, false, false, true}, kUtf8CommaCRLF);

  // The document is unchanged, and unrepaired cells are the document's own.
  EXPECT_EQ(cellsOf(doc->Rows), cellsOf(before.Rows));
  EXPECT_EQ(doc->Counts, before.Counts);
  EXPECT_EQ(plan.SourceStorage, doc->Storage);
  // Compares addresses, not text: an untouched cell points at the document's own characters, while
  // the repaired cell beside it points elsewhere.
  EXPECT_EQ(plan.After[1].Cells[0].data(), doc->Rows[1].Cells[0].data());
  EXPECT_NE(plan.After[1].Cells[1].data(), doc->Rows[1].Cells[1].data());

  doc.reset();
  // The document is gone by now. The views are still good only because the plan shares ownership
  // of the source text and of the arena its repaired cells were made in; dropping either member
  // would leave them dangling.
  EXPECT_EQ(cellsOf(plan.After),
            (std::vector<std::vector<std::string>>{{"id", "'=x"}, {"007", "'=y"}}));
  EXPECT_EQ(cellsOf(plan.Before),
            (std::vector<std::vector<std::string>>{{"id", "=x"}, {"007", "=y"}}));
}

TEST(Review, AHandedOverDocumentGivesTheSamePlan) {
  const std::string text = "a,a,\n=1,2\n\n007,x,y,z\n";
  for (const Repairs& repairs : {Repairs{}, Repairs{true, true, false, true},
                                 Repairs{false, false, true, false}}) {
    const Document doc = analyzed(text);
    const Plan copied = ReviewExport(doc, repairs, kUtf8CommaCRLF, "t");
    // The copy is what gets emptied. `doc` has to stay whole, as it is compared with a fresh
    // analysis at the end of the round.
    Document given = doc;
    const Plan moved = ReviewExport(std::move(given), repairs, kUtf8CommaCRLF, "t");
    EXPECT_EQ(moved.Blockers, copied.Blockers);
    EXPECT_EQ(moved.Changes, copied.Changes);
    EXPECT_EQ(cellsOf(moved.Before), cellsOf(copied.Before));
    EXPECT_EQ(cellsOf(moved.After), cellsOf(copied.After));
    EXPECT_EQ(outputBytes(moved), outputBytes(copied));
    EXPECT_EQ(reportJsonOf(moved), reportJsonOf(copied));
    // The document it was copied from is untouched.
    EXPECT_EQ(cellsOf(doc.Rows), cellsOf(analyzed(text).Rows));
  }
}

// On a long list the records are judged side by side in parts: the copy
// must be the records repaired one after the other. A block of records that
// meets every repair (short, long, blank, formula cells, the header's own
// repair) repeated many times gives that block's repaired lines as many
// times, and counts as many times its changes.
TEST(Review, ALongListIsRepairedAsItsRecordsOneAfterTheOther) {
  const std::string header = "id,,id,=h\n";
  const std::string block = "1,2\n=1+2,b,c,d\n\n1,2,3,4,5\n-x,@y,+z,ok\n\"=q\",,,\n";
  Repairs repairs;
  repairs.Headers = true;
  repairs.PadRows = true;
  repairs.PadBlankRows = true;
  repairs.LeaveOutLongRows = true;
  repairs.FormulaProtection = true;
  const Plan one = ReviewExport(analyzed(header + block), repairs, kUtf8CommaCRLF, "t");
  ASSERT_TRUE(one.CanExport) << testing::PrintToString(one.Blockers);
  const std::string oneBytes = outputBytes(one);
  // Header names hold no line break, so the first CRLF ends the header line and 2 steps past it.
  // The rest of oneBytes is exactly one repaired block.
  const std::size_t headerEnd = oneBytes.find("\r\n") + 2;
  constexpr int kTimes = 40'000;  // 240,000 records: several parts
  std::string text = header;
  for (int i = 0; i < kTimes; ++i) text += block;
  const Plan many = ReviewExport(analyzed(text), repairs, kUtf8CommaCRLF, "t");
  ASSERT_TRUE(many.CanExport);
  std::string want = oneBytes.substr(0, headerEnd);
  for (int i = 0; i < kTimes; ++i) want.append(oneBytes, headerEnd, std::string::npos);
  EXPECT_TRUE(outputBytes(many) == want);
  // The loop below indexes both lists with the same number, so a difference in length must end the
  // test first.
  ASSERT_EQ(many.Changes.size(), one.Changes.size());
  for (std::size_t c = 0; c < one.Changes.size(); ++c) {
    const Change& a = one.Changes[c];
    // The header is repaired once and the file serialised once however many blocks follow. Each
    // other change grows with the blocks: one padded record in a block makes 40,000 here.
    const int64_t times = a.Kind == "headers" || a.Kind == "serialization" ? 1 : kTimes;
    // The header's own prefix is counted once, the block's many times.
    const int64_t headerCells = a.Kind == "formula-prefix" ? 1 : 0;
    // The prefix of the header's =h is taken off before multiplying and added back after, so a
    // formula count of n becomes (n - 1) * 40,000 + 1.
    EXPECT_EQ(many.Changes[c].Count, (a.Count - headerCells) * times + headerCells) << a.Kind;
  }
}

TEST(Review, PreviewsAreCutAndDataIsWhatGetsHashed) {
  std::string text = "h\n";
  text += std::string(2500, 'x') + "\n";
  for (int i = 0; i < 120; ++i) text += "r\n";
  const Document doc = analyzed(text);
  const Plan plan = ReviewExport(doc, {}, {"utf8bom", ",", "\n"});
  EXPECT_EQ(plan.Before.size(), 100u);
  EXPECT_EQ(plan.After.size(), 100u);
  // The tables shown are cut to 100 records and a cell to 2,000 characters with an ellipsis after
  // them. The checks below show that the bytes, the digest and InputRows come from the uncut
  // records: one header, one long cell and 120 short ones make 122.
  EXPECT_EQ(plan.After[1].Cells[0], std::string(2000, 'x') + "\xE2\x80\xA6");
  EXPECT_EQ(outputBytes(plan), "\xEF\xBB\xBF" + text);
  EXPECT_EQ(plan.Report.OutputSHA256, sha256Hex(outputBytes(plan)));
  EXPECT_EQ(plan.Report.InputRows, 122);
}

// YYYY-MM-DDTHH:MM:SSZ: a digit wherever the form has a 9.
bool isUtcStamp(const std::string& text) {
  constexpr std::string_view form = "9999-99-99T99:99:99Z";
  // Equal lengths are settled first, so the loop can index both texts with the same position.
  if (text.size() != form.size()) return false;
  for (std::size_t i = 0; i < form.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    // Only the shape is checked, not the calendar: a month of 99 would pass.
    if (form[i] == '9' ? !digit : text[i] != form[i]) return false;
  }
  return true;
}

TEST(Review, StampsTheTimeInUTC) {
  EXPECT_TRUE(isUtcStamp(nowUTC())) << nowUTC();
  // The space stands where the form has its T, so the checker itself is shown to refuse a near
  // miss.
  EXPECT_FALSE(isUtcStamp("2024-01-01 00:00:00Z"));
  // Uses the form without a createdUTC argument, which takes the stamp from the clock.
  const Plan plan = ReviewExport(analyzed("a\n"), {}, kUtf8CommaCRLF);
  EXPECT_TRUE(isUtcStamp(plan.Report.CreatedUTC)) << plan.Report.CreatedUTC;
}

// On a long list the scan of what remains runs beside the serialisation:
// the report must still count what the repaired records hold, and the
// digest must still be that of the bytes exported.
TEST(Review, LongListsCountWhatRemainsAndHashWhatIsWritten) {
  std::string text = "id,value,note\r\n";
  for (int i = 1; i <= 30'000; ++i) {
    // Each tenth record gets a formula, 3,000 in all, and each seventh lacks its third field.
    // Record 70 has both, so padding and prefixing also meet in one record.
    text += std::to_string(i) + (i % 10 == 0 ? ",=1+1" : ",1") + (i % 7 == 0 ? "\r\n" : ",x\r\n");
  }
  const Document document = analyzed(text);
  ASSERT_TRUE(document.Parsed);
  for (const bool protect : {false, true}) {
    SCOPED_TRACE(protect ? "formula protection" : "no formula protection");
    const Plan plan = ReviewExport(document, Repairs{false, true, false, protect}, kUtf8CommaCRLF,
                                   "2024-01-01T00:00:00Z");
    ASSERT_TRUE(plan.CanExport);
    const auto formula = plan.Report.Remaining.find("formula-risk");
    if (protect) {
      // A kind with nothing left is absent from the map, not present with 0.
      EXPECT_EQ(formula, plan.Report.Remaining.end());
    } else {
      // Must stop the test when the kind is missing, because the iterator is read on the next
      // line.
      ASSERT_NE(formula, plan.Report.Remaining.end());
      EXPECT_EQ(formula->second, 3000);
    }
    EXPECT_EQ(plan.Report.Remaining.count("uneven-row"), 0u);  // padded
    EXPECT_EQ(plan.Report.OutputSHA256, sha256Hex(outputBytes(plan)));
    // The header is counted along with the 30,000 data records.
    EXPECT_EQ(plan.Report.OutputRows, 30'001);
  }
}

}  // namespace
}  // namespace tabulix
