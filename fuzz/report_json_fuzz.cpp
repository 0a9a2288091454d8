// The repair report's JSON writer on reports whose every text, count and map
// comes from the input: the text is exactly the documented layout (written
// here a second time, plainly), it parses as JSON, and every string reads
// back as written, with each byte that is not UTF-8 as U+FFFD.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "engine/json.h"
#include "engine/review.h"
#include "fuzz/fuzz_support.h"

namespace {

// Fills one RepairReport from the fuzz input, renders it with both tabulix::reportJson and
// expectedReport, and compares the two byte for byte before anything is parsed. expectedReport
// builds its text through Layout, and every report text goes through jsonText, so escaping is
// decided in one place. Layout::member appends to the out buffer, while counts and strings only
// return a value for member to place, so the calls must follow the report's member order. The
// parsed report is then checked by key, with checkCounts comparing the two count maps entry by
// entry in order.
std::string jsonText(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t n = ref::sequenceLength(s, i);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // JSON lets these two separators stand raw, so a parser would read either form alike; only the
    // byte comparison notices the escape. The test must precede the n > 1 branch, which would copy
    // them unescaped.
    if (n == 3 && s.substr(i, 3) == "\xE2\x80\xA8") {
      out += "\\u2028";
    } else if (n == 3 && s.substr(i, 3) == "\xE2\x80\xA9") {
      out += "\\u2029";
    } else if (n > 1) {
      out.append(s.substr(i, n));
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\b') {
      out += "\\b";
    } else if (c == '\f') {
      out += "\\f";
    } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
    i += n;
  }
  return out + "\"";
}

// The documented layout: two-space indentation, one member per line, empty
// containers as {} and [].
struct Layout {
  std::string out;
  std::string pad(int depth) { return std::string(static_cast<std::size_t>(depth) * 2, ' '); }
  // value must already be rendered JSON, since only the key is escaped here. member(1, "header",
  // "true", false) appends two spaces, "header": true, a comma and a newline.
  void member(int depth, std::string_view key, const std::string& value, bool last) {
    out += pad(depth) + jsonText(key) + ": " + value + (last ? "\n" : ",\n");
  }
  // depth is that of the member holding the map, so at depth 1 the entries are indented four
  // spaces and the closing brace two. The counter i exists only to leave the comma off the last
  // entry.
  template <class Map>
  std::string counts(const Map& m, int depth) {
    if (m.empty()) return "{}";
    std::string s = "{\n";
    std::size_t i = 0;
    for (const auto& [k, v] : m) {
      s += pad(depth + 1) + jsonText(k) + ": " + std::to_string(v) + (++i == m.size() ? "\n" : ",\n");
    }
    return s + pad(depth) + "}";
  }
  std::string strings(const std::vector<std::string>& v, int depth) {
    if (v.empty()) return "[]";
    std::string s = "[\n";
    for (std::size_t i = 0; i < v.size(); ++i) {
      s += pad(depth + 1) + jsonText(v[i]) + (i + 1 == v.size() ? "\n" : ",\n");
    }
    return s + pad(depth) + "]";
  }
};

std::string expectedReport(const tabulix::RepairReport& r) {
  Layout l;
  // std::to_string would turn a bool into 1 or 0, where JSON needs the words.
  auto b = [](bool v) { return std::string(v ? "true" : "false"); };
  l.out = "{\n";
  l.member(1, "application", jsonText(r.Application), false);
  l.member(1, "version", jsonText(r.Version), false);
  l.member(1, "createdUTC", jsonText(r.CreatedUTC), false);
  l.member(1, "sourceName", jsonText(r.SourceName), false);
  l.member(1, "sourceSHA256", jsonText(r.SourceSHA256), false);
  l.member(1, "sourceEncoding", jsonText(r.SourceEncoding), false);
  l.member(1, "sourceDelimiter", jsonText(r.SourceDelimiter), false);
  l.member(1, "sourceLineEnding", jsonText(r.SourceLineEnding), false);
  l.member(1, "quoteMode", jsonText(r.QuoteMode), false);
  l.member(1, "header", b(r.Header), false);
  l.member(1, "outputSHA256", jsonText(r.OutputSHA256), false);
  l.member(1, "outputFormat", jsonText(r.OutputFormat), false);
  // member indents only the first line of a value, so the nested object carries its own
  // indentation: four spaces for its members, two for its closing brace.
  l.member(1, "output",
           "{\n    \"encoding\": " + jsonText(r.Output.Encoding) + ",\n    \"delimiter\": " +
               jsonText(r.Output.Delimiter) + ",\n    \"lineEnding\": " + jsonText(r.Output.LineEnding) +
               "\n  }",
           false);
  l.member(1, "inputRows", std::to_string(r.InputRows), false);
  l.member(1, "outputRows", std::to_string(r.OutputRows), false);
  l.member(1, "outputColumns", l.strings(r.OutputColumns, 1), false);
  l.member(1, "findings", l.counts(r.Findings, 1), false);
  std::string changes = "[]";
  if (!r.Changes.empty()) {
    changes = "[\n";
    for (std::size_t i = 0; i < r.Changes.size(); ++i) {
      const tabulix::Change& c = r.Changes[i];
      changes += "    {\n      \"kind\": " + jsonText(c.Kind) + ",\n      \"count\": " +
                 std::to_string(c.Count) + ",\n      \"description\": " + jsonText(c.Description) +
                 "\n    }" + (i + 1 == r.Changes.size() ? "\n" : ",\n");
    }
    changes += "  ]";
  }
  l.member(1, "changes", changes, false);
  l.member(1, "remaining", l.counts(r.Remaining, 1), false);
  // The one call with last set, so no comma follows. A member added after notes must take that
  // flag over.
  l.member(1, "notes", l.strings(r.Notes, 1), true);
  l.out += "}";
  return l.out;
}

// Any bytes may come back, broken UTF-8 included. The 64-byte cap keeps one field from using up a
// long input, and an exhausted input yields empty strings.
std::string text(FuzzedDataProvider& in) { return in.ConsumeRandomLengthString(64); }

// Compares in order, which works because ordered_json keeps members as they stood in the text. A
// sorting container could move them: a key of byte 0x80 sorts before é as raw bytes, but after it
// once read back as U+FFFD.
template <class Map>
void checkCounts(const nlohmann::ordered_json& got, const Map& want, const char* what) {
  std::vector<std::pair<std::string, int64_t>> expected;
  for (const auto& [k, v] : want) expected.emplace_back(ref::replaceInvalid(k), v);
  std::vector<std::pair<std::string, int64_t>> read;
  for (const auto& [k, v] : got.items()) read.emplace_back(k, v.get<int64_t>());
  // Two keys that differ only in invalid bytes read back as one name; the
  // byte-exact layout check above already covers such maps.
  for (std::size_t i = 1; i < expected.size(); ++i) {
    // The keys FF and FE, for example, both become U+FFFD, leaving two entries in expected but one
    // in read. With at most four entries per map the pairwise search costs little.
    for (std::size_t k = 0; k < i; ++k) {
      if (expected[i].first == expected[k].first) return;
    }
  }
  FUZZ_CHECK(read == expected, std::string(what) + " did not read back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  tabulix::RepairReport r;
  r.Application = text(in);
  r.Version = text(in);
  r.CreatedUTC = text(in);
  r.SourceName = text(in);
  r.SourceSHA256 = text(in);
  r.SourceEncoding = text(in);
  r.SourceDelimiter = text(in);
  r.SourceLineEnding = text(in);
  r.QuoteMode = text(in);
  r.Header = in.ConsumeBool();
  r.OutputSHA256 = text(in);
  r.Output.Encoding = text(in);
  r.Output.Delimiter = text(in);
  r.Output.LineEnding = text(in);
  r.InputRows = in.ConsumeIntegral<int64_t>();
  r.OutputRows = in.ConsumeIntegral<int64_t>();
  // The right side of an assignment is evaluated first, so the count is drawn before its key. A
  // key drawn twice overwrites the earlier count, so the map may end up with fewer than n entries.
  for (int n = in.ConsumeIntegralInRange(0, 4); n > 0; --n) r.Findings[text(in)] = in.ConsumeIntegral<int64_t>();
  for (int n = in.ConsumeIntegralInRange(0, 3); n > 0; --n) {
    tabulix::Change c;
    c.Kind = text(in);
    c.Count = in.ConsumeIntegral<int64_t>();
    c.Description = text(in);
    r.Changes.push_back(std::move(c));
  }
  for (int n = in.ConsumeIntegralInRange(0, 4); n > 0; --n) r.Remaining[text(in)] = in.ConsumeIntegral<int64_t>();
  for (int n = in.ConsumeIntegralInRange(0, 4); n > 0; --n) r.Notes.push_back(text(in));
  // The workbook's members: a format and a type per column. Either may be any
  // text here; the writer does not judge them.
  if (in.ConsumeBool()) {
    // When both draws are false, OutputFormat keeps its default and the output options drawn above
    // stay in place.
    r.OutputFormat = text(in);
  } else if (in.ConsumeBool()) {
    r.OutputFormat = "xlsx";
    r.Output = {};  // a workbook's report: encoding, delimiter and line ending empty
  }
  for (int n = in.ConsumeIntegralInRange(0, 4); n > 0; --n) r.OutputColumns.push_back(text(in));

  const std::string json = tabulix::reportJson(r);
  const std::string want = expectedReport(r);
  FUZZ_CHECK(json == want, "report text\n" + json + "\nexpected\n" + want);
  FUZZ_CHECK(ref::validUtf8(json), "report is not UTF-8");

  // The false argument turns exceptions off, so a syntax error yields a discarded value, which the
  // next check reports.
  const auto j = nlohmann::ordered_json::parse(json, nullptr, false);
  FUZZ_CHECK(!j.is_discarded(), "report does not parse as JSON");
  // contains has to be asked first: j is const, and operator[] on a const object requires the key
  // to exist.
  auto same = [&](const char* key, const std::string& value) {
    FUZZ_CHECK(j.contains(key) && j[key] == ref::replaceInvalid(value),
               std::string(key) + " did not read back: " + fuzz::show(value));
  };
  same("application", r.Application);
  same("version", r.Version);
  same("createdUTC", r.CreatedUTC);
  same("sourceName", r.SourceName);
  same("sourceSHA256", r.SourceSHA256);
  same("sourceEncoding", r.SourceEncoding);
  same("sourceDelimiter", r.SourceDelimiter);
  same("sourceLineEnding", r.SourceLineEnding);
  same("quoteMode", r.QuoteMode);
  same("outputSHA256", r.OutputSHA256);
  same("outputFormat", r.OutputFormat);
  FUZZ_CHECK(j["header"] == r.Header && j["inputRows"] == r.InputRows && j["outputRows"] == r.OutputRows,
             "flags or counts did not read back");
  FUZZ_CHECK(j["output"]["encoding"] == ref::replaceInvalid(r.Output.Encoding) &&
                 j["output"]["delimiter"] == ref::replaceInvalid(r.Output.Delimiter) &&
                 j["output"]["lineEnding"] == ref::replaceInvalid(r.Output.LineEnding),
             "output options did not read back");
  checkCounts(j["findings"], r.Findings, "findings");
  checkCounts(j["remaining"], r.Remaining, "remaining");
  // Sizes are compared before the loop so that no index runs past the parsed array.
  FUZZ_CHECK(j["changes"].size() == r.Changes.size(), "changes lost");
  for (std::size_t i = 0; i < r.Changes.size(); ++i) {
    const auto& c = j["changes"][i];
    FUZZ_CHECK(c["kind"] == ref::replaceInvalid(r.Changes[i].Kind) && c["count"] == r.Changes[i].Count &&
                   c["description"] == ref::replaceInvalid(r.Changes[i].Description),
               "change " + std::to_string(i + 1) + " did not read back");
  }
  // is_array matters for the empty case: a null also reports size 0 and would otherwise pass for
  // an empty list.
  FUZZ_CHECK(j["outputColumns"].is_array() && j["outputColumns"].size() == r.OutputColumns.size(),
             "output columns lost");
  for (std::size_t i = 0; i < r.OutputColumns.size(); ++i) {
    FUZZ_CHECK(j["outputColumns"][i] == ref::replaceInvalid(r.OutputColumns[i]), "output column did not read back");
  }
  FUZZ_CHECK(j["notes"].size() == r.Notes.size(), "notes lost");
  for (std::size_t i = 0; i < r.Notes.size(); ++i) {
    FUZZ_CHECK(j["notes"][i] == ref::replaceInvalid(r.Notes[i]), "note did not read back");
  }
  return 0;
}
