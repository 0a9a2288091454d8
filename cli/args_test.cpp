// The argument parser on its own: what each spelling sets, and the sentence
// each refusal gives (the process tests check the exit status and the hint).
#include "cli/args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tabulix::cli {
namespace {

using Args = std::vector<std::string>;

// One export call is written four ways, with options ahead of, behind and between the files, and
// with a value after a space or after "=". The delimiter is given as the word semicolon in three
// rows and as ";" itself in the last. Each way must parse to the same Arguments, so a new spelling
// rule belongs here as one more row.
TEST(Arguments, OptionsStandBeforeOrAfterTheFilesInEitherSpelling) {
  const Args spellings[] = {
      {"export", "--json", "--delimiter", "semicolon", "--pad-rows", "in.csv", "out.csv"},
      {"export", "in.csv", "out.csv", "--json", "--delimiter", "semicolon", "--pad-rows"},
      {"export", "in.csv", "--delimiter=semicolon", "out.csv", "--pad-rows", "--json"},
      {"export", "--pad-rows", "--delimiter", ";", "in.csv", "--json", "out.csv"},
  };
  for (const Args& args : spellings) {
    Result<Arguments> a = parseArguments(args);
    // This has to be an ASSERT because the checks below read the parsed Arguments through the
    // Result, which a refusal does not carry. The message then shows which refusal it was.
    ASSERT_TRUE(a) << a.message();
    EXPECT_EQ(a->command, Command::Export);
    EXPECT_TRUE(a->json);
    EXPECT_TRUE(a->repairs.PadRows);
    EXPECT_EQ(a->source.Delimiter, ";");
    EXPECT_EQ(a->file, "in.csv");
    EXPECT_EQ(a->outputPath, "out.csv");
    // The two files stay in the order given even when an option stands between them, as in the
    // third and fourth rows, and no option value such as "semicolon" slips in among them.
    EXPECT_EQ(a->operands, (Args{"in.csv", "out.csv"}));
  }
}

// Each row gives the complete source and output options expected, not just those its arguments
// set. That way an option that disturbs a neighbour's default fails as well: the row with
// --no-header, for example, also demands that the output stays utf8bom with "\r\n".
TEST(Arguments, EachValueWordStandsForTheEnginesValue) {
  struct Case {
    Args options;
    ParseOptions source;
    ExportOptions output;
  };
  // A delimiter may be a word or the character itself, so "tab" and a real tab both give "\t".
  // Line endings are taken in capitals too ("LF" gives "\n"), unlike AUTO and UTF8, which
  // RefusalsSayWhatToGive expects to be turned down.
  const Case cases[] = {
      // No output delimiter: the source's, once the file is diagnosed.
      {{}, {"auto", "auto", true, "strict"}, {"utf8bom", "", "\r\n"}},
      {{"--encoding", "windows1252", "--delimiter", "tab", "--no-header", "--quote-mode", "literal"},
       {"windows1252", "\t", false, "literal"},
       {"utf8bom", "", "\r\n"}},
      {{"--delimiter", "\t", "--output-encoding", "utf8", "--output-delimiter", "|",
        "--line-ending", "LF"},
       {"auto", "\t", true, "strict"},
       {"utf8", "|", "\n"}},
      {{"--delimiter=pipe", "--output-delimiter=semicolon", "--line-ending=crlf"},
       {"auto", "|", true, "strict"},
       {"utf8bom", ";", "\r\n"}},
  };
  for (const Case& c : cases) {
    // The command is review because it takes source and output options alike and needs just one
    // file, so a single call form serves every row.
    Args args{"review"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("in.csv");
    Result<Arguments> a = parseArguments(args);
    ASSERT_TRUE(a) << a.message();
    EXPECT_EQ(a->source.Encoding, c.source.Encoding);
    EXPECT_EQ(a->source.Delimiter, c.source.Delimiter);
    EXPECT_EQ(a->source.Header, c.source.Header);
    EXPECT_EQ(a->source.QuoteMode, c.source.QuoteMode);
    EXPECT_EQ(a->output.Encoding, c.output.Encoding);
    EXPECT_EQ(a->output.Delimiter, c.output.Delimiter);
    EXPECT_EQ(a->output.LineEnding, c.output.LineEnding);
  }
}

// A request for help or the version is answered even where the rest of the line would be refused:
// an unknown command (inspect), a bad delimiter (colon) or a missing file. When both are asked
// for, help wins, although --version stands first in that row.
TEST(Arguments, HelpAndVersionWhereverTheyStand) {
  const std::vector<std::pair<Args, Command>> cases = {
      {{"-h"}, Command::Help},
      {{"help"}, Command::Help},
      {{"diagnose", "in.csv", "-h"}, Command::Help},
      {{"export", "--delimiter", "colon", "--help"}, Command::Help},  // ahead of any refusal
      {{"inspect", "--help"}, Command::Help},
      {{"review", "--version", "--help"}, Command::Help},
      {{"export", "in.csv", "--version"}, Command::Version},
  };
  for (const auto& [args, command] : cases) {
    Result<Arguments> a = parseArguments(args);
    // The arguments are printed with the failure, since the loop gives no other sign of which row
    // it was at.
    ASSERT_TRUE(a) << testing::PrintToString(args) << a.message();
    EXPECT_EQ(a->command, command) << testing::PrintToString(args);
  }
}

// The "--" is dropped from the operands and ends option parsing, so "--json.csv" becomes the
// output path instead of an unknown option. It is the way to name a file that begins with a dash.
TEST(Arguments, AfterTwoDashesEverythingIsAFile) {
  Result<Arguments> a = parseArguments({"export", "--", "-h.csv", "--json.csv"});
  ASSERT_TRUE(a) << a.message();
  EXPECT_EQ(a->command, Command::Export);
  EXPECT_FALSE(a->json);
  EXPECT_EQ(a->file, "-h.csv");
  EXPECT_EQ(a->outputPath, "--json.csv");
}

// Sentences are compared whole, so changing the wording or the order of choices in the parser
// means changing it here. An option that exists for other commands (--headers with diagnose) is
// told apart from one that exists for none (--verbose). The choices differ by direction too:
// utf16le can be read but not written, and auto is no output delimiter.
TEST(Arguments, RefusalsSayWhatToGive) {
  const std::vector<std::pair<Args, std::string>> cases = {
      {{}, "Choose a command: diagnose, review or export"},
      {{"inspect", "in.csv"}, "Unknown command \"inspect\"; choose diagnose, review or export"},
      {{"diagnose"}, "Give the FILE to diagnose"},
      {{"export", "in.csv"}, "Give the OUTPUT_PATH after FILE"},
      {{"review", "a.csv", "b.csv"}, "Too many arguments: review takes one FILE"},
      {{"diagnose", "--json", "a.csv", "b.csv"},
       "--json is the document of one FILE; for several, use --format jsonl or --format sarif"},
      {{"diagnose", "a.csv", "b.csv", "--format=json"},
       "--json is the document of one FILE; for several, use --format jsonl or --format sarif"},
      {{"diagnose", "--json", "--format", "sarif", "a.csv"},
       "Give either --json or --format, not both"},
      {{"diagnose", "--format", "xml", "a.csv"},
       "Unknown format \"xml\" for --format; choose text, json, jsonl or sarif"},
      {{"diagnose", "--fail-on", "info", "a.csv"},
       "Unknown level \"info\" for --fail-on; choose error, warning or never"},
      {{"review", "--format", "sarif", "a.csv"}, "Option --format is for diagnose, not review"},
      {{"export", "--recursive", "a", "b.csv"}, "Option --recursive is for diagnose, not export"},
      {{"review", "--fail-on=never", "a.csv"}, "Option --fail-on is for diagnose, not review"},
      {{"export", "a.csv", "b.csv", "c.csv"}, "Too many arguments: export takes FILE and OUTPUT_PATH"},
      {{"diagnose", "--verbose", "in.csv"}, "Unknown option --verbose for diagnose"},
      {{"diagnose", "-x", "in.csv"}, "Unknown option -x for diagnose"},
      {{"diagnose", "--headers", "in.csv"}, "Option --headers is for review and export, not diagnose"},
      {{"diagnose", "in.csv", "--line-ending", "lf"},
       "Option --line-ending is for review and export, not diagnose"},
      {{"diagnose", "--json=yes", "in.csv"}, "Option --json takes no value"},
      {{"diagnose", "in.csv", "--encoding"},
       "Option --encoding needs a value: auto, utf8, utf8bom, utf16le, utf16be, windows1252, "
       "windows1250, windows1251, macroman, shiftjis or gb18030"},
      {{"diagnose", "--delimiter", "colon", "in.csv"},
       "Unknown delimiter \"colon\" for --delimiter; choose auto, comma, semicolon, tab or pipe"},
      {{"diagnose", "--delimiter", "::", "in.csv"},
       "Unknown delimiter \"::\" for --delimiter; choose auto, comma, semicolon, tab or pipe"},
      {{"diagnose", "--delimiter", "AUTO", "in.csv"},
       "Unknown delimiter \"AUTO\" for --delimiter; choose auto, comma, semicolon, tab or pipe"},
      {{"diagnose", "--encoding", "latin1", "in.csv"},
       "Unknown encoding \"latin1\" for --encoding; choose auto, utf8, utf8bom, utf16le, utf16be, "
       "windows1252, windows1250, windows1251, macroman, shiftjis or gb18030"},
      {{"diagnose", "--encoding=UTF8", "in.csv"},
       "Unknown encoding \"UTF8\" for --encoding; choose auto, utf8, utf8bom, utf16le, utf16be, "
       "windows1252, windows1250, windows1251, macroman, shiftjis or gb18030"},
      {{"review", "--quote-mode", "lenient", "in.csv"},
       "Unknown quote mode \"lenient\" for --quote-mode; choose strict or literal"},
      {{"review", "--output-encoding", "utf16le", "in.csv"},
       "Unknown output encoding \"utf16le\" for --output-encoding; choose utf8bom or utf8"},
      {{"review", "--output-delimiter", "auto", "in.csv"},
       "Unknown output delimiter \"auto\" for --output-delimiter; choose comma, semicolon, tab or "
       "pipe"},
      {{"export", "--line-ending", "cr", "in.csv", "out.csv"},
       "Unknown line ending \"cr\" for --line-ending; choose crlf or lf"},
  };
  for (const auto& [args, sentence] : cases) {
    Result<Arguments> a = parseArguments(args);
    ASSERT_FALSE(a) << testing::PrintToString(args);
    EXPECT_EQ(a.message(), sentence) << testing::PrintToString(args);
  }
}

// The four rows scatter the batch options differently around the same three operands, which must
// come out in one order. A row that leaves an option out expects its default, as the first does
// with Text, Error and false. The names need not exist on disk, because parsing succeeds without
// them.
TEST(Arguments, DiagnoseTakesAnyNumberOfFilesWithItsBatchOptions) {
  struct Case {
    Args args;
    Format format;
    FailOn failOn;
    bool recursive;
  };
  const Case cases[] = {
      {{"diagnose", "a.csv", "data", "b.tsv"}, Format::Text, FailOn::Error, false},
      {{"diagnose", "--format", "sarif", "a.csv", "data", "--recursive", "b.tsv"}, Format::Sarif,
       FailOn::Error, true},
      {{"diagnose", "a.csv", "--fail-on=warning", "data", "--format=jsonl", "b.tsv"}, Format::Jsonl,
       FailOn::Warning, false},
      {{"diagnose", "--fail-on", "never", "a.csv", "data", "b.tsv", "--format", "text"},
       Format::Text, FailOn::Never, false},
  };
  for (const Case& c : cases) {
    Result<Arguments> a = parseArguments(c.args);
    ASSERT_TRUE(a) << a.message();
    EXPECT_EQ(a->operands, (Args{"a.csv", "data", "b.tsv"}));
    EXPECT_EQ(a->format, c.format);
    EXPECT_EQ(a->failOn, c.failOn);
    EXPECT_EQ(a->recursive, c.recursive);
    // No row asks for the single document, and with three operands that request would be refused.
    EXPECT_FALSE(a->json);
  }
  // --json and --format json are one form: the document of one file.
  for (const Args& args : {Args{"diagnose", "--json", "a.csv"}, Args{"diagnose", "--format=json", "a.csv"},
                           Args{"diagnose", "--json", "--format", "json", "a.csv"}}) {
    Result<Arguments> a = parseArguments(args);
    ASSERT_TRUE(a) << a.message();
    EXPECT_TRUE(a->json);
    // Either spelling sets both json and format, so later code may test whichever it has at hand.
    // Giving both spellings is accepted here because they agree, while --json with --format sarif
    // is refused.
    EXPECT_EQ(a->format, Format::Json);
  }
}

// Every word an option takes is one the usage text offers.
TEST(Arguments, TheUsageTextNamesEveryEncoding) {
  const std::string usage = usageText();
  // The search text includes the column spacing of the usage text, so realigning that entry means
  // updating it here. If it is not found, from is npos, the next search then yields npos as well,
  // and the one ASSERT below covers both.
  const std::size_t from = usage.find("--encoding NAME        auto, ");
  const std::size_t to = usage.find("--delimiter D", from);
  ASSERT_NE(to, std::string::npos);
  const std::string entry = usage.substr(from, to - from);
  const std::string names = sourceEncodingNames();
  // Names are cut at each comma or space. In "utf8, utf8bom" the first cut is at 4, the next piece
  // starts at 5 on the space and is empty, and the one after it is utf8bom. The empty pieces and
  // the joining "or" are skipped.
  for (std::size_t start = 0; start < names.size();) {
    std::size_t end = names.find_first_of(", ", start);
    if (end == std::string::npos) end = names.size();
    const std::string name = names.substr(start, end - start);
    if (name != "or" && !name.empty()) {
      // The space in front makes the name match only where a word begins, not in the middle of
      // another one.
      EXPECT_NE(entry.find(" " + name), std::string::npos) << name << " in\n" << entry;
    }
    // After the last name end equals the size, so start passes it and the loop ends.
    start = end + 1;
  }
}

}  // namespace
}  // namespace tabulix::cli
