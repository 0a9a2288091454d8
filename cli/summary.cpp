#include "cli/summary.h"

#include "engine/guess.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string_view>
#include <vector>

#include "cli/terminal.h"
#include "engine/encode.h"
#include "engine/findings.h"
#include "engine/text.h"

namespace tabulix::cli {

namespace {

// The severity of a code from the catalogue; counts hold findings that were
// not stored, so the severity cannot always be read off an Issue.
std::string_view severityOf(std::string_view code) {
  const FindingKind* kind = findingKind(code);
  return kind == nullptr ? std::string_view() : kind->severity;
}

// Text from the file (names, the user's own option values) shown on a
// terminal: control characters become visible escapes.
std::string shown(std::string_view text) { return terminalText(text); }

std::string quoted(std::string_view text) {
  std::string out = "\"";
  out += shown(text);
  out += '"';
  return out;
}

std::string plural(int64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

std::string location(const Issue& issue) {
  if (issue.Row == 0) return {};
  std::string out = "record " + std::to_string(issue.Row);
  if (issue.Column != 0) out += " field " + std::to_string(issue.Column);
  return out;
}

void line(std::string& out, std::string_view label, std::string_view value) {
  out += "  ";
  out += label;
  out.append(label.size() < 14 ? 14 - label.size() : 1, ' ');
  out += value;
  out += '\n';
}

constexpr std::size_t kLocationsShown = 5;
constexpr std::size_t kColumnsShown = 8;
constexpr std::size_t kNameShownBytes = 40;

// A field as the user knows it: its header name, quoted, when the first
// record is a header and the name is not blank; otherwise "field N".
std::string fieldName(const Document& d, int64_t column) {
  if (d.Header && !d.Preview.empty() && column >= 1 &&
      column <= static_cast<int64_t>(d.Preview.front().Cells.size())) {
    std::string_view name = d.Preview.front().Cells[static_cast<std::size_t>(column - 1)];
    if (!trimWhiteSpace(name).empty()) {
      if (name.size() <= kNameShownBytes) return quoted(name);
      return quoted(std::string(name.substr(0, cutPoint(name, kNameShownBytes))) + "\xE2\x80\xA6");
    }
  }
  return "field " + std::to_string(column);
}

// The fields that raised `code`, most affected first: "card_number" (30) for
// the cell risks, the header name and its field for the header findings.
std::string fieldsOf(const Document& d, const std::string& code, const FindingKind& kind) {
  auto it = d.FieldCounts.find(code);
  if (it == d.FieldCounts.end()) return {};
  std::vector<FieldCount> fields = it->second;
  // Header names read left to right: a repeated name's first holder (placed
  // with no finding of its own) stands before its repeats.
  if (kind.locates == Locates::HeaderCell) {
    std::sort(fields.begin(), fields.end(),
              [](const FieldCount& a, const FieldCount& b) { return a.Column < b.Column; });
  }
  std::string out;
  for (std::size_t i = 0; i < fields.size() && i < kColumnsShown; ++i) {
    if (i > 0) out += ", ";
    const FieldCount& f = fields[i];
    const std::string name = fieldName(d, f.Column);
    if (kind.locates == Locates::HeaderCell) {
      const std::string field = "field " + std::to_string(f.Column);
      out += name == field ? field : name + " (" + field + ")";
    } else {
      out += name + " (" + std::to_string(f.Count) + ")";
    }
  }
  if (fields.size() > kColumnsShown) {
    out += ", +" + plural(static_cast<int64_t>(fields.size() - kColumnsShown), "more column",
                          "more columns");
  }
  return out;
}

}  // namespace

std::string delimiterName(const std::string& delimiter) {
  if (delimiter == ",") return "comma";
  if (delimiter == ";") return "semicolon";
  if (delimiter == "\t") return "tab";
  if (delimiter == "|") return "pipe";
  if (delimiter.empty()) return "none";
  return quoted(delimiter);
}

std::string lineEndingName(const std::string& lineEnding) {
  if (lineEnding == "\r\n") return "CRLF";
  if (lineEnding == "\n") return "LF";
  return quoted(lineEnding);
}

namespace {

Level levelOf(std::string_view severity) {
  if (severity == "error") return Level::Error;
  if (severity == "warning") return Level::Warning;
  if (severity == "info") return Level::Info;
  return Level::None;
}

}  // namespace

Level highestLevel(const Document& document) {
  Level out = Level::None;
  // The counts cover every finding, also those past the stored ones; a code
  // outside the catalogue has its severity on its stored issues.
  for (const auto& [code, count] : document.Counts) {
    if (count > 0) out = std::max(out, levelOf(severityOf(code)));
  }
  for (const Issue& issue : document.Issues) out = std::max(out, levelOf(issue.Severity));
  return out;
}

bool hasErrorFinding(const Document& document) { return highestLevel(document) == Level::Error; }

std::string documentSummary(const Document& d, std::string_view title) {
  std::string out;
  out += shown(title.empty() ? std::string_view(d.Name) : title) + "\n";
  line(out, "Size", plural(d.Bytes, "byte", "bytes"));
  line(out, "SHA-256", d.SHA256);
  line(out, "Encoding",
       shown(d.Encoding.empty() ? "none" : d.Encoding) +
           (d.EncodingConfirmed ? " (confirmed)" : " (not confirmed)"));
  // Each code page that reads the bytes, with its reading of the same
  // lines, so the user picks by reading; once a page is chosen and reads
  // the file, the JSON still lists them.
  const bool unsettled = !d.EncodingConfirmed || d.Counts.count(findingKind(Finding::EncodingError).code) > 0;
  for (std::size_t i = 0; unsettled && i < d.EncodingCandidates.size(); ++i) {
    const EncodingCandidate& c = d.EncodingCandidates[i];
    std::string head = c.Encoding + ", " + codePageDescription(c.Encoding);
    if (i == 0) head += ", the likeliest";
    line(out, i == 0 ? "Code pages" : "", shown(head) + ":");
    std::size_t start = 0;
    while (start <= c.Sample.size()) {
      std::size_t end = c.Sample.find('\n', start);
      if (end == std::string::npos) end = c.Sample.size();
      line(out, "", "  " + shown(std::string_view(c.Sample).substr(start, end - start)));
      start = end + 1;
    }
  }
  line(out, "Delimiter",
       delimiterName(d.Delimiter) + (d.DelimiterConfirmed ? " (confirmed)" : " (not confirmed)"));
  line(out, "Line endings", d.LineEnding.empty() ? "none" : d.LineEnding);
  line(out, "Quote mode", shown(d.QuoteMode));
  line(out, "Header row", d.Header ? "yes" : "no");
  std::string records = plural(d.RowCount, "record", "records");
  if (d.RowCount > 0) {
    records += ", " + plural(d.Columns, "field", "fields") + " expected";
    if (d.MaxColumns != d.Columns) records += ", widest " + std::to_string(d.MaxColumns);
  }
  if (!d.Parsed) records += " (parsing did not complete)";
  line(out, "Records", records);

  int64_t total = 0;
  for (const auto& [code, count] : d.Counts) total += count;
  if (total == 0) {
    out += "\nNo findings.\n";
    return out;
  }
  out += '\n';
  out += plural(total, "finding", "findings");
  out += ":\n";
  for (const auto& [code, count] : d.Counts) {
    std::vector<const Issue*> stored;
    for (const Issue& issue : d.Issues) {
      if (issue.Code == code) stored.push_back(&issue);
    }
    std::string_view severity = severityOf(code);
    if (severity.empty() && !stored.empty()) severity = stored.front()->Severity;
    out += "  " + code + " (" + std::string(severity) + ") x" + std::to_string(count);
    if (!stored.empty()) out += ": " + shown(stored.front()->Message);
    out += '\n';
    // Where the findings of a code carry different sentences (what each
    // program does with a date), each is named once.
    std::vector<std::string_view> messages;
    for (const Issue* issue : stored) {
      const std::string_view m = issue->Message;
      if (m != stored.front()->Message && std::find(messages.begin(), messages.end(), m) == messages.end()) {
        messages.push_back(m);
        out += "      also: " + shown(m) + "\n";
      }
    }

    const FindingKind* kind = findingKind(code);
    if (kind != nullptr && (kind->locates == Locates::Cell || kind->locates == Locates::HeaderCell)) {
      const std::string fields = fieldsOf(d, code, *kind);
      if (!fields.empty()) out += "      in " + fields + "\n";
    }

    std::string at;
    std::size_t listed = 0;
    for (const Issue* issue : stored) {
      const std::string where = location(*issue);
      if (where.empty()) continue;
      if (listed == kLocationsShown) break;
      if (listed > 0) at += ", ";
      at += where;
      ++listed;
    }
    if (listed > 0) {
      if (count > static_cast<int64_t>(listed)) at += ", ...";
      out += "      at " + at + "\n";
    }
  }
  return out;
}

std::string outputDelimiterWarning(const Document& document, const std::string& delimiter) {
  if (delimiter.empty() || delimiter == document.Delimiter ||
      defaultOutputDelimiter(document) != document.Delimiter) {
    return {};
  }
  int64_t cells = 0;
  int64_t record = 0;
  int64_t field = 0;
  std::string_view first;
  int64_t r = 0;
  for (const Row& row : document.Rows) {
    ++r;
    int64_t f = 0;
    for (std::string_view cell : row.Cells) {
      ++f;
      if (cell.find(delimiter) == std::string_view::npos) continue;
      if (cells++ == 0) record = r, field = f, first = cell;
    }
  }
  if (cells == 0) return {};
  const std::string name = delimiterName(delimiter);
  std::string example(first.substr(0, cutPoint(first, kNameShownBytes)));
  if (example.size() < first.size()) example += "\xE2\x80\xA6";
  return plural(cells, "cell holds", "cells hold") + " the " + name + " itself, the first at record " +
         std::to_string(record) + " field " + std::to_string(field) + " (\"" + example +
         "\"). With a " + name + " delimiter they are written in quotes, and a spreadsheet set up for " +
         delimiterName(document.Delimiter) + "s shows each record in one column";
}

namespace {

// The bytes of the copy's first records on one line: each line break as the
// \r or \n it is, everything else as a terminal shows it safely.
std::string writtenBytes(std::string_view sample) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t i = 0; i <= sample.size(); ++i) {
    if (i < sample.size() && sample[i] != '\r' && sample[i] != '\n') continue;
    out += terminalText(sample.substr(from, i - from));
    if (i < sample.size()) out += sample[i] == '\r' ? "\\r" : "\\n";
    from = i + 1;
  }
  return out;
}

}  // namespace

std::string planSummary(const Plan& plan, bool written) {
  std::string out;
  const RepairReport& r = plan.Report;
  out += "Export of " + shown(r.SourceName) + "\n";
  if (r.OutputFormat == "xlsx") {
    int64_t numbers = 0;
    for (const std::string& type : r.OutputColumns) numbers += type == "number";
    const auto columns = static_cast<int64_t>(r.OutputColumns.size());
    line(out, "Output", "xlsx workbook, " + plural(columns, "column", "columns") + " (" +
                            std::to_string(numbers) + " as numbers, " +
                            std::to_string(columns - numbers) + " as text)");
  } else {
    line(out, "Output",
         shown(r.Output.Encoding) + ", " + delimiterName(r.Output.Delimiter) + ", " +
             lineEndingName(r.Output.LineEnding));
    // Where the copy is written otherwise than the source, cells alone look
    // the same before and after: the first records' bytes show the change.
    const bool rewritten =
        std::any_of(plan.Changes.begin(), plan.Changes.end(),
                    [](const Change& c) { return c.Kind == "encoding" || c.Kind == "delimiter"; }) ||
        lineEndingName(r.Output.LineEnding) != r.SourceLineEnding;
    if (rewritten && !plan.Sample.empty()) line(out, "Written", writtenBytes(plan.Sample));
  }
  line(out, "Records", std::to_string(r.InputRows) + " in, " + std::to_string(r.OutputRows) + " out");
  if (plan.CanExport) {
    line(out, "Output size", plural(static_cast<int64_t>(outputSize(plan)), "byte", "bytes"));
    line(out, "SHA-256", r.OutputSHA256);
  }

  out += "\nChanges:\n";
  for (const Change& c : plan.Changes) {
    out += "  " + c.Kind + " x" + std::to_string(c.Count) + ": " + c.Description + "\n";
  }

  if (!plan.Blockers.empty()) {
    out += "\nBlockers (nothing can be exported until they are resolved):\n";
    for (const std::string& b : plan.Blockers) out += "  - " + shown(b) + "\n";
  }

  out += "\nRemaining findings after the repairs:";
  if (r.Remaining.empty()) {
    out += " none\n";
  } else {
    out += '\n';
    for (const auto& [code, count] : r.Remaining) {
      out += "  " + code + " x" + std::to_string(count) + "\n";
    }
  }
  if (!written) {
    out += plan.CanExport ? "\nThe plan can be exported.\n" : "\nThe plan cannot be exported.\n";
  }
  return out;
}

}  // namespace tabulix::cli
