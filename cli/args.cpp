/*
 * Turns the words of a command line into an Arguments value, or into an Error whose sentence says
 * what to change. Tables drive the work: a row of kCommands gives a command's operand counts, and
 * a row of kOptions gives the commands it serves, the words it accepts and the function that
 * stores its value. parseArguments looks for help and version first, takes the command from the
 * first argument, matches the rest against the tables, and last checks the rules that need the
 * whole line. The usage text is written by hand, so a change to a table needs a matching change
 * there.
 */
#include "cli/args.h"

#include <span>
#include <string_view>

#include "engine/text.h"

namespace tabulix::cli {

namespace {

// The commands an option belongs to, one bit each.
enum Scope : unsigned {
  // Each command has a bit of its own, so one AND tells whether an option fits: kReviewing is 2 |
  // 4 = 6, and 6 & kDiagnose is 0, so a repair option is refused for diagnose.
  kDiagnose = 1,
  kReview = 2,
  kExport = 4,
  kReviewing = kReview | kExport,
  kEvery = kDiagnose | kReview | kExport,
};

struct CommandRow {
  std::string_view name;
  Command command;
  Scope scope;
  // parseArguments indexes the operands on the strength of this count, so it must stay at least 1,
  // and at least 2 for export.
  std::size_t operands;      // the file arguments it takes (at least, for diagnose)
  bool more;                 // any number past `operands`
  std::string_view operandNames;  // as the usage line gives them
};

// The names are also spelled out in kChooseCommand and in the refusal of an unknown command, which
// do not read this table. A new command has to be added there too.
constexpr CommandRow kCommands[] = {
    {"diagnose", Command::Diagnose, kDiagnose, 1, true, "FILE or DIR arguments"},
    {"review", Command::Review, kReview, 1, false, "one FILE"},
    {"export", Command::Export, kExport, 2, false, "FILE and OUTPUT_PATH"},
};

// One accepted value of an option: the word typed and the value it stands
// for. A word of one character (the delimiter itself) is accepted but not
// listed in a refusal, which names the words.
struct Choice {
  // Compared exactly, case included, so another spelling needs a row of its own.
  std::string_view word;
  // This is what reaches Arguments. It views a string literal, so it stays valid however long it
  // is kept.
  std::string_view value;
};

constexpr Choice kSourceEncodings[] = {
    {"auto", "auto"},       {"utf8", "utf8"},       {"utf8bom", "utf8bom"},
    {"utf16le", "utf16le"}, {"utf16be", "utf16be"}, {"windows1252", "windows1252"},
    {"windows1250", "windows1250"}, {"windows1251", "windows1251"}, {"macroman", "macroman"},
    {"shiftjis", "shiftjis"}, {"gb18030", "gb18030"},
};
// A delimiter can be given by name or as the character itself; both rows carry the same value, so
// later code sees one form.
constexpr Choice kSourceDelimiters[] = {
    {"auto", "auto"}, {"comma", ","}, {"semicolon", ";"}, {"tab", "\t"}, {"pipe", "|"},
    {",", ","},       {";", ";"},     {"\t", "\t"},       {"|", "|"},
};
constexpr Choice kQuoteModes[] = {{"strict", "strict"}, {"literal", "literal"}};
constexpr Choice kOutputEncodings[] = {{"utf8bom", "utf8bom"}, {"utf8", "utf8"}};
// There is no "auto" here: leaving the option out is how a user asks for the source's own
// delimiter.
constexpr Choice kOutputDelimiters[] = {
    {"comma", ","}, {"semicolon", ";"}, {"tab", "\t"}, {"pipe", "|"},
    {",", ","},     {";", ";"},         {"\t", "\t"},  {"|", "|"},
};
// The capital forms repeat values already listed, so they are accepted but a refusal still reads
// "crlf or lf". A mixed form such as "Crlf" matches no row.
constexpr Choice kLineEndings[] = {
    {"crlf", "\r\n"}, {"lf", "\n"}, {"CRLF", "\r\n"}, {"LF", "\n"}};
// A word added here also needs a branch in formatValue, or it is accepted and then treated as
// text.
constexpr Choice kFormats[] = {
    {"text", "text"}, {"json", "json"}, {"jsonl", "jsonl"}, {"sarif", "sarif"}};
constexpr Choice kFailLevels[] = {{"error", "error"}, {"warning", "warning"}, {"never", "never"}};

// Receives values that have already matched kFormats, so the last return stands for "text" and not
// for unknown input.
Format formatValue(std::string_view v) {
  if (v == "json") return Format::Json;
  if (v == "jsonl") return Format::Jsonl;
  if (v == "sarif") return Format::Sarif;
  return Format::Text;
}

// The last return stands for "error", the one other word kFailLevels lets through.
FailOn failOnValue(std::string_view v) {
  if (v == "warning") return FailOn::Warning;
  if (v == "never") return FailOn::Never;
  return FailOn::Error;
}
constexpr Choice kOutputFormats[] = {{"csv", "csv"}, {"xlsx", "xlsx"}};

// One option: its name, the commands that take it, what its value is called
// in a refusal and the values it takes (none for a switch), and what it sets.
struct Option {
  std::string_view name;
  Scope scope;
  // Completes the sentence "Unknown ... "x" for --option", and stays empty for a switch, which has
  // no value to refuse.
  std::string_view valueNoun;
  // An empty span is what marks a switch: parseArguments then refuses "=value" and does not
  // consume the next argument.
  std::span<const Choice> choices;
  // A plain function pointer, so the lambdas in the table must not capture. A switch gets an empty
  // value, the others the value of the matched Choice and not the word typed.
  void (*apply)(Arguments&, std::string_view value);
};

// Rows are found by exact name, so their order carries no meaning, but names must be unique
// because findOption returns the first match.
constexpr Option kOptions[] = {
    {"--json", kEvery, {}, {}, [](Arguments& a, std::string_view) { a.json = true; }},
    {"--encoding", kEvery, "encoding", kSourceEncodings,
     [](Arguments& a, std::string_view v) { a.source.Encoding = v; }},
    {"--delimiter", kEvery, "delimiter", kSourceDelimiters,
     [](Arguments& a, std::string_view v) { a.source.Delimiter = v; }},
    {"--no-header", kEvery, {}, {}, [](Arguments& a, std::string_view) { a.source.Header = false; }},
    {"--quote-mode", kEvery, "quote mode", kQuoteModes,
     [](Arguments& a, std::string_view v) { a.source.QuoteMode = v; }},
    {"--headers", kReviewing, {}, {}, [](Arguments& a, std::string_view) { a.repairs.Headers = true; }},
    {"--pad-rows", kReviewing, {}, {}, [](Arguments& a, std::string_view) { a.repairs.PadRows = true; }},
    {"--keep-uneven", kReviewing, {}, {},
     [](Arguments& a, std::string_view) { a.repairs.KeepUneven = true; }},
    {"--formula-protection", kReviewing, {}, {},
     [](Arguments& a, std::string_view) { a.repairs.FormulaProtection = true; }},
    {"--pad-blank-rows", kReviewing, {}, {},
     [](Arguments& a, std::string_view) { a.repairs.PadBlankRows = true; }},
    {"--keep-long-rows", kReviewing, {}, {},
     [](Arguments& a, std::string_view) { a.repairs.KeepLongRows = true; }},
    {"--leave-out-long-rows", kReviewing, {}, {},
     [](Arguments& a, std::string_view) { a.repairs.LeaveOutLongRows = true; }},
    {"--keep-malformed", kReviewing, {}, {},
     [](Arguments& a, std::string_view) { a.repairs.KeepMalformed = true; }},
    {"--leave-out-malformed", kReviewing, {}, {},
     [](Arguments& a, std::string_view) { a.repairs.LeaveOutMalformed = true; }},
    {"--skip-preamble", kReviewing, {}, {},
     [](Arguments& a, std::string_view) { a.repairs.SkipPreamble = true; }},
    {"--output-encoding", kReviewing, "output encoding", kOutputEncodings,
     [](Arguments& a, std::string_view v) { a.output.Encoding = v; }},
    {"--output-delimiter", kReviewing, "output delimiter", kOutputDelimiters,
     [](Arguments& a, std::string_view v) { a.output.Delimiter = v; }},
    {"--line-ending", kReviewing, "line ending", kLineEndings,
     [](Arguments& a, std::string_view v) { a.output.LineEnding = v; }},
    {"--format", kDiagnose, "format", kFormats,
     [](Arguments& a, std::string_view v) { a.format = formatValue(v); }},
    {"--fail-on", kDiagnose, "level", kFailLevels,
     [](Arguments& a, std::string_view v) { a.failOn = failOnValue(v); }},
    {"--recursive", kDiagnose, {}, {}, [](Arguments& a, std::string_view) { a.recursive = true; }},
    {"--output-format", kReviewing, "output format", kOutputFormats,
     [](Arguments& a, std::string_view v) { a.output.Format = v; }},
};

// The options of delimited text, which a workbook copy has no use for.
constexpr std::string_view kTextOnlyOptions[] = {"--output-encoding", "--output-delimiter",
                                                 "--line-ending"};

// Gives every refusal the same form, so that parseArguments can return it directly in place of a
// result.
Error usage(std::string sentence) { return Error(std::move(sentence)); }

// "a, b or c" of the given words.
std::string listed(const std::vector<std::string_view>& words, std::string_view last = " or ") {
  // The last separator is used only before the final word: three words give "a, b or c", two give
  // "a or b", and one stands alone. No words give an empty string.
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += i + 1 == words.size() ? last : ", ";
    out += words[i];
  }
  return out;
}

// The words a refusal names: each value once, by its first word of more
// than one character.
std::string choiceWords(std::span<const Choice> choices) {
  std::vector<std::string_view> words;
  for (const Choice& c : choices) {
    if (c.word.size() < 2) continue;
    bool seen = false;
    // Looks only at the rows before this one, stopping when the addresses meet; that works because
    // both loops walk the same span by reference. One-character words do not count as earlier,
    // since they are not listed and would otherwise hide the name of their value.
    for (const Choice& earlier : choices) {
      if (&earlier == &c) break;
      seen = seen || (earlier.value == c.value && earlier.word.size() > 1);
    }
    if (!seen) words.push_back(c.word);
  }
  return listed(words);
}

// Names the commands in table order: kReviewing gives "review and export", kDiagnose just
// "diagnose".
std::string scopeWords(Scope scope) {
  std::vector<std::string_view> words;
  for (const CommandRow& c : kCommands) {
    if (scope & c.scope) words.push_back(c.name);
  }
  return listed(words, " and ");
}

// Returns a pointer into the static table, or null for an unknown name. Abbreviations do not
// match.
const Option* findOption(std::string_view name) {
  for (const Option& o : kOptions) {
    if (o.name == name) return &o;
  }
  return nullptr;
}

bool asksForHelp(std::string_view arg) { return arg == "--help" || arg == "-h"; }

}  // namespace

// Lists the encodings a user can name outright, "utf8, utf8bom, ..., shiftjis or gb18030". "auto"
// is left out because it asks for detection and is not an encoding.
std::string sourceEncodingNames() {
  std::vector<std::string_view> words;
  for (const Choice& c : kSourceEncodings) {
    if (c.word != "auto") words.push_back(c.word);
  }
  return listed(words);
}

// The raw literal ends at the first closing parenthesis followed directly by a double quote, so
// that pair must not occur inside the text. The first line starts right after the opening
// parenthesis to avoid a blank line at the top.
const char* usageText() {
  return R"(Usage:
  tabulix-cli diagnose [SOURCE] [BATCH] [--json] FILE|DIR...
  tabulix-cli review   [SOURCE] [REPAIRS] [OUTPUT] [--json] FILE
  tabulix-cli export   [SOURCE] [REPAIRS] [OUTPUT] [--json] FILE OUTPUT_PATH
  tabulix-cli --help | --version

Diagnoses .csv, .tsv and .txt files of at most 1 GiB, 1,048,576 records (the
header among them), 16,384 fields per record and 50,000,000 cells, reviews
opt-in repairs, and exports a new copy with a JSON repair report beside it
(OUTPUT_PATH with ".report.json" appended). A file past a limit is diagnosed
up to it (of a larger file its first 1 GiB, to the end of its last line
there) and cannot be exported. The source is never modified and
no existing file is ever replaced. Options may come before or after the file
arguments, each value as its own argument or after "=" (--delimiter=semicolon);
after "--" every argument is a file argument.

diagnose takes any number of files and folders. A DIR stands for its .csv,
.tsv and .txt files in byte order of their paths; symbolic links inside it are
not followed and names beginning with a dot are passed over. The files are
diagnosed side by side on the machine's cores and reported in the order of the
arguments.

SOURCE (defaults: automatic encoding and delimiter, header row, strict quoting):
  --encoding NAME        auto, utf8, utf8bom, utf16le, utf16be, windows1252,
                         or a legacy code page read exactly: windows1250
                         (Central European), windows1251 (Cyrillic), macroman,
                         shiftjis (Japanese) or gb18030 (Chinese)
  --delimiter D          auto, the character itself (, ; | or a TAB), or
                         comma, semicolon, tab, pipe
  --no-header            the first record is data, not a header row
  --quote-mode M         strict or literal

BATCH (diagnose only):
  --format F             text: a summary per file, then a totals line for
                         several; json: the document of one FILE (as --json);
                         jsonl: one line per file, {"file", "document"} or
                         {"file", "error"}; sarif: SARIF 2.1.0 for code
                         scanning, one result per finding at its record's line
  --fail-on L            error (the default), warning or never: the severity
                         of finding from which diagnose exits 1
  --recursive            descend into the subfolders of each DIR too

REPAIRS (all off by default):
  --headers              fill empty header names and rename repeated ones
  --pad-rows             add empty fields to short records, up to the header's
                         field count (without a header, the most common count)
  --pad-blank-rows       with --pad-rows, blank records get empty fields too
  --keep-uneven          accept short records as they are
  --keep-long-rows       accept records with more fields than expected
  --leave-out-long-rows  leave records with more fields than expected out of
                         the copy
  --formula-protection   prefix formula-risk cells with an apostrophe
  --keep-malformed       keep records strict quoting cannot read as the
                         literal text of their lines
  --leave-out-malformed  leave those records out of the copy
  --skip-preamble        leave out the lines above the header that do not fit
                         the table

OUTPUT (defaults: delimited text in UTF-8 BOM, the source's delimiter, CR LF):
  --output-format F      csv (delimited text) or xlsx (a workbook of one sheet
                         whose cells open exactly as the source holds them:
                         plain-decimal columns as numbers, every other cell as
                         text); an export to a name ending in .xlsx is xlsx
  --output-encoding E    utf8bom or utf8 (delimited text only)
  --output-delimiter D   , ; | or a TAB, or comma, semicolon, tab, pipe
                         (delimited text only); without it the copy keeps
                         the source's delimiter (comma for a file of one
                         column); one that stands inside cells is named on
                         standard error with the number of such cells
  --line-ending L        crlf or lf (delimited text only)

  --json                 print one JSON value on standard output; for an export
                         with blockers {"blockers": [...]}, the plan's blockers
  -h, --help             print this text (wherever it stands)
  --version              print "tabulix-cli" and the version

Exit status:
  diagnose  0 no finding reaches the --fail-on level, 1 at least one does
            (error: a finding of severity error; warning: of severity error
            or warning; never: none), 2 a file could not be read or a DIR
            holds no such file (the other files are still reported)
  review    0 the plan can be exported, 1 it has blockers
  export    0 the copy and its report were written (if standard output
            then fails, standard error says they were saved), 1 the plan has
            blockers (nothing written)
  all       2 bad usage (an unknown command, option or option value, or a
            missing or extra file argument), an unreadable source, a failed
            write, or output (also of --help and --version) that cannot be
            written

Errors go to standard error, one line each: "tabulix-cli: PATH: sentence".
After blockers, a hint line for each names the option that lifts it.
)";
}

constexpr std::string_view kChooseCommand = "Choose a command: diagnose, review or export";
constexpr std::string_view kGiveOutputPath = "Give the OUTPUT_PATH after FILE";
constexpr std::string_view kJsonOrFormat = "Give either --json or --format, not both";
constexpr std::string_view kJsonTakesOneFile =
    "--json is the document of one FILE; for several, use --format jsonl or --format sarif";

Result<Arguments> parseArguments(const std::vector<std::string>& args) {
  Arguments out;
  // Help and the version are given wherever they stand among the options,
  // whatever else is on the line.
  bool version = false;
  for (const std::string& arg : args) {
    // Past "--" even "--help" is a file name, so the search must stop here, as the main loop does.
    if (arg == "--") break;
    // Help returns at once while the version is only noted, so "--version --help" gives help
    // whatever their order. This pass does not know which options take values: "--delimiter
    // --help" gives help too.
    if (asksForHelp(arg)) {
      out.command = Command::Help;
      return out;
    }
    version = version || arg == "--version";
  }
  // The bare word counts only in the command's place; later on the line "help" is an ordinary file
  // argument.
  if (!args.empty() && args[0] == "help") {
    out.command = Command::Help;
    return out;
  }
  if (version) {
    out.command = Command::Version;
    return out;
  }
  // Everything below reads args[0], so an empty line has to be refused first.
  if (args.empty()) return usage(std::string(kChooseCommand));

  const std::string& name = args[0];
  const CommandRow* command = nullptr;
  for (const CommandRow& c : kCommands) {
    if (c.name == name) command = &c;
  }
  if (command == nullptr) {
    return usage("Unknown command \"" + name + "\"; choose diagnose, review or export");
  }
  out.command = command->command;

  bool optionsEnded = false;
  // The format alone cannot tell a default from a typed "--format text", and the check against
  // --json needs that difference.
  bool sawFormat = false;
  std::string_view textOption;  // the first option of delimited text given
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" and an empty argument count as file arguments, not as malformed options.
    if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
      out.operands.push_back(arg);
      continue;
    }
    if (arg == "--") {  // everything after it is a file argument
      optionsEnded = true;
      continue;
    }
    // --name VALUE or --name=VALUE
    const std::size_t equals = arg.find('=');
    // Without "=" the position is npos and substr keeps the whole argument. For
    // "--delimiter=semicolon" it is 11, so the name is the first 11 characters and the value
    // starts at 12. Only the first "=" splits.
    const std::string_view optionName = std::string_view(arg).substr(0, equals);
    const Option* option = findOption(optionName);
    if (option == nullptr) {
      return usage("Unknown option " + std::string(optionName) + " for " + name);
    }
    // Tested before any value is read, so an option of another command is refused for that reason
    // even when its value is missing or wrong.
    if (!(option->scope & command->scope)) {
      return usage("Option " + std::string(optionName) + " is for " + scopeWords(option->scope) +
                   ", not " + name);
    }
    if (option->choices.empty()) {
      // Tests for the sign and not for a value, so "--json=" is refused as well.
      if (equals != std::string::npos) {
        return usage("Option " + std::string(optionName) + " takes no value");
      }
      option->apply(out, {});
      continue;
    }
    std::string_view value;
    if (equals != std::string::npos) {
      value = std::string_view(arg).substr(equals + 1);
    } else if (i + 1 < args.size()) {
      // Takes the next argument whatever it looks like and steps over it, so it is not read again
      // as an option or a file. "--encoding --json" is therefore refused as an unknown encoding
      // "--json".
      value = args[++i];
    } else {
      return usage("Option " + std::string(optionName) + " needs a value: " +
                   choiceWords(option->choices));
    }
    for (std::string_view textOnly : kTextOnlyOptions) {
      // Keeps the table's name for the first such option, for the xlsx check at the end, which can
      // run only once the output format is settled.
      if (textOnly == option->name && textOption.empty()) textOption = option->name;
    }
    const Choice* chosen = nullptr;
    for (const Choice& c : option->choices) {
      if (c.word == value) chosen = &c;
    }
    if (chosen == nullptr) {
      return usage("Unknown " + std::string(option->valueNoun) + " \"" + std::string(value) +
                   "\" for " + std::string(optionName) + "; choose " +
                   choiceWords(option->choices));
    }
    // Stores the table's value, so "--delimiter tab" and a literal TAB leave the same result. A
    // repeated option overwrites the earlier one, so the last value wins.
    option->apply(out, chosen->value);
    sawFormat = sawFormat || option->name == "--format";
  }

  const std::size_t given = out.operands.size();
  if (given < command->operands) {
    // Export with one operand is missing only its destination, so it gets its own sentence; with
    // none it asks for the FILE like the other commands.
    return usage(out.command == Command::Export && given == 1 ? std::string(kGiveOutputPath)
                                                              : "Give the FILE to " + name);
  }
  // "review a.csv b.csv" gives 2 against 1 and is refused, while diagnose has `more` set and takes
  // any number.
  if (given > command->operands && !command->more) {
    return usage("Too many arguments: " + name + " takes " +
                 std::string(command->operandNames));
  }
  // Brings the two spellings of JSON output together. --json beside "--format json" passes, beside
  // another format it is refused.
  if (out.command == Command::Diagnose) {
    // --json is --format json, the one document of one file.
    if (out.json && sawFormat && out.format != Format::Json) {
      return usage(std::string(kJsonOrFormat));
    }
    if (out.json) out.format = Format::Json;
    // From here json is true exactly when the format is Json, so "--format json" alone sets it too
    // and falls under the one-file rule on the next line.
    out.json = out.format == Format::Json;
    if (out.json && given > 1) return usage(std::string(kJsonTakesOneFile));
  }
  // The counts checked above guarantee this element, and the second one for export. When diagnose
  // is given several files, this is just the first; the full list stays in operands.
  out.file = out.operands[0];
  if (out.command == Command::Export) out.outputPath = out.operands[1];
  // The file name decides only when --output-format was not given, so an explicit csv holds even
  // for a name ending in .xlsx. Review has no output path and gets xlsx only through the option.
  if (out.output.Format.empty() && out.command == Command::Export &&
      hasWorkbookExtension(out.outputPath)) {
    out.output.Format = "xlsx";
  }
  // Has to follow the choice by file name, so that "export --line-ending lf a.csv b.xlsx" is
  // refused just as it is with an explicit "--output-format xlsx".
  if (out.output.Format == "xlsx" && !textOption.empty()) {
    return usage("Option " + std::string(textOption) +
                 " is for delimited text; an xlsx copy has no encoding, delimiter or line ending");
  }
  return out;
}

}  // namespace tabulix::cli
