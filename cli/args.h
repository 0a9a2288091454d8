// Command-line arguments of tabulix-cli: subcommand, options (each value its
// own argument or after "=", before or after the file arguments) and the file
// arguments.
#pragma once

#include <string>
#include <vector>

#include "engine/document.h"
#include "engine/encode.h"
#include "engine/result.h"
#include "engine/review.h"

namespace tabulix::cli {

enum class Command { Diagnose, Review, Export, Help, Version };

// What diagnose writes: today's summary per file (with a totals line for
// several), the single document's JSON, one JSON line per file, or SARIF.
enum class Format { Text, Json, Jsonl, Sarif };

// The finding severity from which diagnose exits 1.
enum class FailOn { Error, Warning, Never };

struct Arguments {
  Command command = Command::Help;
  // The window's defaults for a file opened there.
  ParseOptions source{"auto", "auto", true, "strict"};
  Repairs repairs;
  // The page's defaults for an export. The format is "csv" unless
  // --output-format says otherwise or an export's OUTPUT_PATH ends in .xlsx.
  // The delimiter stays empty unless --output-delimiter gives one: the copy
  // then keeps the source's (defaultOutputDelimiter, once it is diagnosed).
  ExportOptions output{"utf8bom", "", "\r\n"};
  bool json = false;  // --json, or diagnose --format json
  // diagnose only
  Format format = Format::Text;
  FailOn failOn = FailOn::Error;
  bool recursive = false;
  // The file arguments in the order given; their number is checked against
  // the command's (`file` and `outputPath` name them).
  std::vector<std::string> operands;
  std::string file;        // the first file argument
  std::string outputPath;  // export only
};

// Parses argv[1..]. A usage error carries the sentence shown before the hint
// to run --help.
Result<Arguments> parseArguments(const std::vector<std::string>& args);

// The source encodings --encoding takes besides auto, as the usage text and
// the hints list them ("utf8, utf8bom, … or windows1252").
std::string sourceEncodingNames();

// The usage text printed by --help (the manual page is made from it too).
const char* usageText();

}  // namespace tabulix::cli
