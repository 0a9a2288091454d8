/*
 * Turns documents, plans and reports into JSON text in a single forward pass. The writeJson
 * overloads walk the structures and call JsonWriter, which appends to one string and places commas
 * and indentation from a stack of open levels and a flag set by a key. Each begin call needs its
 * matching end, and inside an object each value must follow a key. The functions at the end create
 * a writer for each call and take its text; the report's is indented.
 */
#include "json.h"

#include <charconv>
#include <cstdio>

#include "document.h"
#include "encode.h"
#include "review.h"
#include "text.h"

namespace tabulix {


void appendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  std::size_t plainStart = 0;
  auto flush = [&](std::size_t end) {
    if (end > plainStart) out.append(text.data() + plainStart, end - plainStart);
  };
  while (i < n) {
    const unsigned char c = p[i];
    // The characters <, > and & are legal in JSON strings, but escaping them keeps a cell holding
    // </script> from ending a script element if the JSON is placed in HTML.
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      const std::size_t len = utf8SequenceLength(p + i, n - i);
      // Length 0 marks a byte that starts no valid sequence. It alone becomes U+FFFD and the scan
      // resumes at the very next byte, so valid text after it is kept.
      if (len == 0) {
        flush(i);
        out.append("\\ufffd");
        ++i;
        plainStart = i;
        continue;
      }
      // U+2028 and U+2029 are E2 80 A8 and E2 80 A9 in UTF-8. JSON allows them raw, but older
      // JavaScript treats them as line ends inside string literals.
      if (len == 3 && c == 0xE2 && p[i + 1] == 0x80 && (p[i + 2] == 0xA8 || p[i + 2] == 0xA9)) {
        flush(i);
        out.append(p[i + 2] == 0xA8 ? "\\u2028" : "\\u2029");
        i += 3;
        plainStart = i;
        continue;
      }
      i += len;
      continue;
    }
    flush(i);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '<': out.append("\\u003c"); break;
      case '>': out.append("\\u003e"); break;
      case '&': out.append("\\u0026"); break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
        break;
    }
    ++i;
    plainStart = i;
  }
  flush(n);
  out.push_back('"');
}

void JsonWriter::newline(std::size_t depth) {
  out_.push_back('\n');
  out_.append(depth * 2, ' ');
}

// Runs before each key, value and opening bracket. A value right after its key takes neither comma
// nor line break, because the key already had them; the flag is cleared so that the next member
// gets its own.
void JsonWriter::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  // The outermost value belongs to no level and needs no separator.
  if (stack_.empty()) return;
  Level& level = stack_.back();
  if (!level.empty) out_.push_back(',');
  level.empty = false;
  if (mode_ == Mode::Indented) newline(stack_.size());
}

JsonWriter& JsonWriter::open(char bracket) {
  beforeValue();
  out_.push_back(bracket);
  // Pushed only after beforeValue has run, so that the comma and indentation are those of the
  // enclosing level.
  stack_.push_back({true});
  return *this;
}

// An empty object or array closes right after it opens, as `{}` and `[]`.
JsonWriter& JsonWriter::close(char bracket) {
  // There must be an open level. The bracket is not compared with the one that opened it, so
  // callers have to pair them.
  const bool empty = stack_.back().empty;
  stack_.pop_back();
  // With the level already popped, the bracket lines up with the line that opened it: members of
  // the outermost object are indented by two spaces, its closing brace by none.
  if (!empty && mode_ == Mode::Indented) newline(stack_.size());
  out_.push_back(bracket);
  return *this;
}

JsonWriter& JsonWriter::beginObject() { return open('{'); }
JsonWriter& JsonWriter::endObject() { return close('}'); }
JsonWriter& JsonWriter::beginArray() { return open('['); }
JsonWriter& JsonWriter::endArray() { return close(']'); }

JsonWriter& JsonWriter::key(std::string_view name) {
  beforeValue();
  appendJsonString(out_, name);
  out_.push_back(':');
  if (mode_ == Mode::Indented) out_.push_back(' ');
  // Left set until the next value or opening bracket, which may come from another function.
  afterKey_ = true;
  return *this;
}

JsonWriter& JsonWriter::value(std::string_view text) {
  beforeValue();
  appendJsonString(out_, text);
  return *this;
}

JsonWriter& JsonWriter::value(int64_t number) {
  beforeValue();
  // The longest int64_t, -9223372036854775808, takes 20 characters, so the conversion cannot run
  // out of room and ec needs no check.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, number);
  out_.append(buf, end);
  return *this;
}

JsonWriter& JsonWriter::value(bool flag) {
  beforeValue();
  out_.append(flag ? "true" : "false");
  return *this;
}

JsonWriter& JsonWriter::value(double number) {
  beforeValue();
  // The shortest form of a double takes at most 24 characters, as in -2.2250738585072014e-308.
  char buf[32];
  // Shortest text that reads back as the same double.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, number);
  out_.append(buf, end);
  return *this;
}

JsonWriter& JsonWriter::null() {
  beforeValue();
  out_.append("null");
  return *this;
}

namespace {

template <class Map>
void writeCounts(JsonWriter& w, const Map& counts) {
  w.beginObject();
  for (const auto& [code, count] : counts) w.key(code).value(count);  // std::map: ascending
  w.endObject();
}

void writeChanges(JsonWriter& w, const std::vector<Change>& changes) {
  w.beginArray();
  for (const Change& c : changes) {
    w.beginObject();
    w.key("kind").value(c.Kind);
    w.key("count").value(c.Count);
    w.key("description").value(c.Description);
    w.endObject();
  }
  w.endArray();
}

void writeRows(JsonWriter& w, const Records& rows) {
  w.beginArray();
  for (const Row& r : rows) writeJson(w, r);
  w.endArray();
}

void writeIssues(JsonWriter& w, const std::vector<Issue>& issues) {
  w.beginArray();
  for (const Issue& i : issues) {
    w.beginObject();
    w.key("code").value(i.Code);
    w.key("severity").value(i.Severity);
    w.key("message").value(i.Message);
    w.key("row").value(i.Row);
    w.key("column").value(i.Column);
    w.endObject();
  }
  w.endArray();
}

// Gives each code an array of column and count pairs, where writeCounts gives it a single number.
template <class Map>
void writeFieldCounts(JsonWriter& w, const Map& byCode) {
  w.beginObject();
  for (const auto& [code, fields] : byCode) {  // std::map: ascending
    w.key(code).beginArray();
    for (const FieldCount& f : fields) {
      w.beginObject();
      w.key("column").value(f.Column);
      w.key("count").value(f.Count);
      w.endObject();
    }
    w.endArray();
  }
  w.endObject();
}

}  // namespace

void writeJson(JsonWriter& w, const Row& row) {
  w.beginObject();
  w.key("cells").beginArray();
  for (std::string_view cell : row.Cells) w.value(cell);
  w.endArray();
  w.key("line").value(row.Line);
  w.key("blank").value(row.Blank);
  w.endObject();
}

// Members appear in the order of these calls. Of the records only d.Preview is written, not
// d.Rows, so the size of the JSON does not follow the full table.
void writeJson(JsonWriter& w, const Document& d) {
  w.beginObject();
  w.key("name").value(d.Name);
  w.key("bytes").value(d.Bytes);
  w.key("sha256").value(d.SHA256);
  w.key("encoding").value(d.Encoding);
  w.key("encodingConfirmed").value(d.EncodingConfirmed);
  w.key("encodingCandidates").beginArray();
  for (const EncodingCandidate& c : d.EncodingCandidates) {
    w.beginObject();
    w.key("encoding").value(c.Encoding);
    w.key("sample").value(c.Sample);
    w.endObject();
  }
  w.endArray();
  w.key("delimiter").value(d.Delimiter);
  w.key("delimiterConfirmed").value(d.DelimiterConfirmed);
  w.key("candidates").beginArray();
  for (const Candidate& c : d.Candidates) {
    w.beginObject();
    w.key("delimiter").value(c.Delimiter);
    w.key("columns").value(c.Columns);
    w.key("consistency").value(c.Consistency);
    w.endObject();
  }
  w.endArray();
  w.key("lineEnding").value(d.LineEnding);
  w.key("parsed").value(d.Parsed);
  w.key("header").value(d.Header);
  w.key("quoteMode").value(d.QuoteMode);
  w.key("rowCount").value(d.RowCount);
  w.key("columns").value(d.Columns);
  w.key("maxColumns").value(d.MaxColumns);
  w.key("multilineRecords").value(d.MultilineRecords);
  // The key is left open here, and the object that writeCounts begins becomes its value. The same
  // holds wherever a key stands alone before a helper call.
  w.key("counts");
  writeCounts(w, d.Counts);
  w.key("issues");
  writeIssues(w, d.Issues);
  w.key("preview");
  writeRows(w, d.Preview);
  w.key("rawPreview").value(d.RawPreview);
  w.key("fieldCounts");
  writeFieldCounts(w, d.FieldCounts);
  w.key("previewFindings").beginArray();
  for (const PreviewFinding& f : d.PreviewFindings) {
    w.beginObject();
    w.key("row").value(f.Row);
    w.key("column").value(f.Column);
    // f.Code is the enum value, so the catalogue supplies its text; an Issue already carries its
    // code as text.
    w.key("code").value(findingKind(f.Code).code);
    w.endObject();
  }
  w.endArray();
  w.endObject();
}

void writeJson(JsonWriter& w, const ExportOptions& o) {
  w.beginObject();
  w.key("encoding").value(o.Encoding);
  w.key("delimiter").value(o.Delimiter);
  w.key("lineEnding").value(o.LineEnding);
  w.endObject();
}

// Serves both the report on its own and the one nested in a plan. The layout belongs to the
// writer, so the same calls give indented text in one and follow the plan's mode in the other.
void writeJson(JsonWriter& w, const RepairReport& r) {
  w.beginObject();
  w.key("application").value(r.Application);
  w.key("version").value(r.Version);
  w.key("createdUTC").value(r.CreatedUTC);
  w.key("sourceName").value(r.SourceName);
  w.key("sourceSHA256").value(r.SourceSHA256);
  w.key("sourceEncoding").value(r.SourceEncoding);
  w.key("sourceDelimiter").value(r.SourceDelimiter);
  w.key("sourceLineEnding").value(r.SourceLineEnding);
  w.key("quoteMode").value(r.QuoteMode);
  w.key("header").value(r.Header);
  w.key("outputSHA256").value(r.OutputSHA256);
  w.key("outputFormat").value(r.OutputFormat);
  w.key("output");
  writeJson(w, r.Output);
  w.key("inputRows").value(r.InputRows);
  w.key("outputRows").value(r.OutputRows);
  w.key("outputColumns").beginArray();
  for (const std::string& type : r.OutputColumns) w.value(type);
  w.endArray();
  w.key("findings");
  writeCounts(w, r.Findings);
  w.key("changes");
  writeChanges(w, r.Changes);
  w.key("remaining");
  writeCounts(w, r.Remaining);
  w.key("notes").beginArray();
  for (const std::string& note : r.Notes) w.value(note);
  w.endArray();
  w.endObject();
}

void writeJson(JsonWriter& w, const Plan& p) {
  w.beginObject();
  w.key("canExport").value(p.CanExport);
  w.key("blockers").beginArray();
  for (const std::string& b : p.Blockers) w.value(b);
  w.endArray();
  w.key("changes");
  writeChanges(w, p.Changes);
  w.key("before");
  writeRows(w, p.Before);
  w.key("after");
  writeRows(w, p.After);
  w.key("report");
  writeJson(w, p.Report);
  w.key("remainingIssues");
  writeIssues(w, p.RemainingIssues);
  w.key("remainingFieldCounts");
  writeFieldCounts(w, p.RemainingFieldCounts);
  w.key("sample").value(p.Sample);
  w.endObject();
}

std::string documentJson(const Document& document) {
  JsonWriter w;
  writeJson(w, document);
  return w.take();
}

std::string planJson(const Plan& plan) {
  JsonWriter w;
  writeJson(w, plan);
  return w.take();
}

// Same members as the plan's "report", with line breaks and two spaces per level.
std::string reportJson(const RepairReport& report) {
  JsonWriter w(JsonWriter::Mode::Indented);
  writeJson(w, report);
  return w.take();
}

}  // namespace tabulix
