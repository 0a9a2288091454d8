/*
 * Writes a SARIF log as pieces of text that a caller joins. sarifBegin leaves the root object, the
 * run and its results array open, sarifResults gives the objects that go inside, and sarifEnd
 * closes the brackets in reverse order. Neither neighbour of a results piece writes a comma, so
 * the caller separates the non-empty ones. The artifact number given to sarifResults and
 * sarifNotification has to be the file's position in the list handed to sarifEnd.
 */
#include "cli/sarif.h"

#include <cctype>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "cli/walk.h"
#include "engine/findings.h"
#include "engine/json.h"
#include "engine/version.h"

namespace tabulix::cli {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSchema =
    "https://docs.oasis-open.org/sarif/sarif/v2.1.0/errata01/os/schemas/sarif-schema-2.1.0.json";

// SARIF's three levels for the catalogue's three severities.
std::string_view sarifLevel(std::string_view severity) {
  if (severity == "error") return "error";
  if (severity == "warning") return "warning";
  // Any other string, an empty one included, ends here, so the level is always one that SARIF
  // knows.
  return "note";
}

// Works on bytes, not characters: a two-byte UTF-8 letter C3 A9 becomes "%C3%A9". A percent sign
// in a file name is encoded too ("a%b" gives "a%25b"), so the path must not be encoded already.
std::string percentEncoded(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    // isalnum needs the unsigned value, and in some locales it accepts bytes from 0x80 up; the
    // second test keeps those encoded.
    if (std::isalnum(c) != 0 && c < 0x80) {
      out += ch;
    } else if (c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// "formula-risk" as words ("Formula risk") and as a name ("FormulaRisk").
std::string codeWords(std::string_view code) {
  std::string out(code);
  for (char& c : out) {
    if (c == '-') c = ' ';
  }
  // The empty check must come first, since out[0] is written to.
  if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

std::string codeName(std::string_view code) {
  std::string out;
  // Set at the start and after each hyphen, so the next letter is raised; hyphens in a row act as
  // one.
  bool upper = true;
  for (const char c : code) {
    if (c == '-') {
      upper = true;
      continue;
    }
    out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return out;
}

// A catalogue message for a rule's description: the numbers a finding fills
// in ("Expected %d fields, found %d.") stand as N, M, K.
std::string ruleMessage(std::string_view message) {
  static constexpr std::string_view kLetters[] = {"N", "M", "K"};
  std::string out;
  std::size_t filled = 0;
  for (std::size_t i = 0; i < message.size(); ++i) {
    if (message[i] == '%' && i + 1 < message.size() && message[i + 1] == 'd') {
      // The example becomes "Expected N fields, found M."; a fourth number and later ones would
      // repeat K.
      out += kLetters[filled < 3 ? filled : 2];
      ++filled;
      ++i;
    } else {
      out += message[i];
    }
  }
  return out;
}

// Leaves physicalLocation open so that the caller can add a region; the caller must close it with
// one more endObject.
void writeLocation(JsonWriter& w, const std::string& uri, std::size_t artifact) {
  w.key("physicalLocation").beginObject();
  w.key("artifactLocation").beginObject();
  w.key("uri").value(uri);
  w.key("index").value(static_cast<int64_t>(artifact));
  w.endObject();
}

// An absolute path as a file: URI, "file:///srv/a.csv" or "file:///C:/a.csv".
std::string fileUri(std::string absolute) {
  std::string out = "file://";
  if (absolute.size() >= 2 && absolute[1] == ':' &&
      std::isalpha(static_cast<unsigned char>(absolute[0])) != 0) {
    // The drive is copied unencoded because percentEncoded would turn its colon into "%3A". The
    // slash added here stands in for the leading one that "/srv/a.csv" brings itself.
    out += '/';
    out.append(absolute, 0, 2);
    absolute.erase(0, 2);
  }
  out += percentEncoded(absolute);
  return out;
}

}  // namespace

std::string sarifUri(const std::string& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(localPath(path), ec).lexically_normal();
  // Without an absolute path there is nothing to compare with the current folder, so the path is
  // encoded as it was given.
  if (ec) return percentEncoded(path);
  const fs::path here = fs::current_path(ec);
  // Compares the paths as text, without following links. The result is empty when no relative path
  // exists, as between two drives, and an unknown current folder is treated the same way: both
  // give a file: URI.
  const fs::path relative = ec ? fs::path() : absolute.lexically_relative(here);
  if (relative.empty()) return fileUri(portablePath(absolute));
  return percentEncoded(portablePath(relative));
}

std::string sarifResults(const Document& document, const std::string& uri, std::size_t artifact) {
  std::string out;
  for (const Issue& issue : document.Issues) {
    JsonWriter w;
    w.beginObject();
    w.key("ruleId").value(issue.Code);
    const FindingKind* kind = findingKind(issue.Code);
    if (kind != nullptr) {
      // Relies on the finding's enum value being its position in kFindingCatalogue, the order in
      // which sarifBegin writes the rules. A code outside the catalogue gets no index and takes
      // its level from the issue itself.
      w.key("ruleIndex").value(static_cast<int64_t>(kind->finding));
    }
    w.key("level").value(sarifLevel(kind != nullptr ? kind->severity : issue.Severity));
    w.key("message").beginObject().key("text").value(issue.Message).endObject();
    w.key("locations").beginArray().beginObject();
    writeLocation(w, uri, artifact);
    // A finding about the whole file has no line; a record's is the line
    // on which the record begins in the source.
    const auto record = static_cast<std::size_t>(issue.Row);
    // Records count from 1, so record 1 reads Rows[0]. A record beyond the rows held gets no
    // region but is still named in the properties below.
    if (record >= 1 && record <= document.Rows.size()) {
      w.key("region").beginObject();
      w.key("startLine").value(document.Rows[record - 1].Line);
      w.endObject();
    }
    w.endObject();  // physicalLocation
    w.endObject().endArray();
    if (issue.Row != 0) {
      w.key("properties").beginObject();
      w.key("record").value(issue.Row);
      // Column 0 means that the finding concerns the record as a whole, so no field is written.
      if (issue.Column != 0) w.key("field").value(issue.Column);
      w.endObject();
    }
    w.endObject();
    // The separator goes before each object but the first, which leaves the piece without a
    // trailing comma.
    if (!out.empty()) out += ",\n";
    out += w.str();
  }
  return out;
}

// A null document yields the location alone; the entry is still needed, because the indexes of
// later files count it.
std::string sarifArtifact(const std::string& uri, const Document* document) {
  JsonWriter w;
  w.beginObject();
  w.key("location").beginObject().key("uri").value(uri).endObject();
  if (document != nullptr) {
    w.key("length").value(document->Bytes);
    w.key("hashes").beginObject().key("sha-256").value(document->SHA256).endObject();
    w.key("properties").beginObject();
    w.key("findings").beginObject();
    for (const auto& [code, count] : document->Counts) w.key(code).value(count);
    w.endObject();
    w.endObject();
  }
  w.endObject();
  return w.take();
}

std::string sarifNotification(const std::string& uri, std::size_t artifact,
                              const std::string& sentence) {
  JsonWriter w;
  w.beginObject();
  w.key("level").value("error");
  w.key("message").beginObject().key("text").value(sentence).endObject();
  w.key("locations").beginArray().beginObject();
  writeLocation(w, uri, artifact);
  // Closes the physicalLocation that writeLocation left open; no region is added.
  w.endObject();
  w.endObject().endArray();
  w.endObject();
  return w.take();
}

std::string sarifBegin() {
  JsonWriter w;
  w.beginObject();
  w.key("name").value("tabulix-cli");
  w.key("version").value(kVersion);
  w.key("semanticVersion").value(kVersion);
  w.key("rules").beginArray();
  // The order of this loop is what ruleIndex in the results refers to.
  for (const FindingKind& kind : kFindingCatalogue) {
    w.beginObject();
    w.key("id").value(kind.code);
    w.key("name").value(codeName(kind.code));
    w.key("shortDescription").beginObject().key("text").value(codeWords(kind.code)).endObject();
    if (!kind.message.empty()) {
      w.key("fullDescription").beginObject().key("text").value(ruleMessage(kind.message));
      w.endObject();
    }
    w.key("defaultConfiguration").beginObject().key("level").value(sarifLevel(kind.severity));
    w.endObject();
    w.endObject();
  }
  w.endArray();
  w.endObject();

  // Written by hand because these brackets stay open across pieces, while each JsonWriter here
  // builds one complete object.
  std::string out = "{\"$schema\":";
  appendJsonString(out, kSchema);
  out += ",\"version\":\"2.1.0\",\"runs\":[{\"tool\":{\"driver\":";
  out += w.str();
  out += "},\"results\":[\n";
  return out;
}

std::string sarifEnd(const std::vector<std::string>& artifacts,
                     const std::vector<std::string>& notifications, int exitStatus) {
  std::string out = "\n],\"artifacts\":[\n";
  for (std::size_t i = 0; i < artifacts.size(); ++i) {
    if (i > 0) out += ",\n";
    out += artifacts[i];
  }
  out += "\n],\"invocations\":[{\"executionSuccessful\":";
  // Depends only on whether there are notifications: a run that ends with a non-zero status but
  // has none still counts as successful.
  out += notifications.empty() ? "true" : "false";
  out += ",\"exitCode\":" + std::to_string(exitStatus);
  out += ",\"toolExecutionNotifications\":[";
  for (std::size_t i = 0; i < notifications.size(); ++i) {
    out += i > 0 ? ",\n" : "\n";
    out += notifications[i];
  }
  // Closes, in order, the notifications, the invocation, the invocations, the run, the runs and
  // the root object.
  out += "]}]}]}\n";
  return out;
}

}  // namespace tabulix::cli
