// Our own JSON writer: it produces the exact bytes the page receives and the
// byte-exact report file (two-space indented mode), with the report's string
// escaping in both modes.
//
// Keys: a record's JSON key is its field's name with the first word in lower
// case (RowCount "rowCount", SHA256 "sha256", CreatedUTC "createdUTC"). The
// fields whose key differs, each because a field cannot take its type's name,
// are these two (written in app/bridge.cpp):
//   Snapshot::Doc          "document"
//   ReviewResult::Reviewed "plan"
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tabulix {

struct Document;
struct Plan;
struct RepairReport;
struct Row;
struct ExportOptions;

class JsonWriter {
 public:
  enum class Mode { Compact, Indented };
  explicit JsonWriter(Mode mode = Mode::Compact) : mode_(mode) {}

  JsonWriter& beginObject();
  JsonWriter& endObject();
  JsonWriter& beginArray();
  JsonWriter& endArray();
  JsonWriter& key(std::string_view name);
  JsonWriter& value(std::string_view text);
  JsonWriter& value(const char* text) { return value(std::string_view(text)); }
  JsonWriter& value(int64_t number);
  JsonWriter& value(int number) { return value(static_cast<int64_t>(number)); }
  JsonWriter& value(bool flag);
  JsonWriter& value(double number);
  JsonWriter& null();

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  struct Level {
    bool empty;
  };
  void beforeValue();
  JsonWriter& open(char bracket);
  JsonWriter& close(char bracket);
  void newline(std::size_t depth);

  Mode mode_;
  std::string out_;
  std::vector<Level> stack_;
  bool afterKey_ = false;
};

// Appends `text` as a JSON string literal: quotation mark and backslash
// escaped, \n \r \t \b \f, other controls as \u00XX, < > & as \u003c \u003e
// \u0026, U+2028/U+2029 escaped, each byte not part of valid UTF-8 as \ufffd.
void appendJsonString(std::string& out, std::string_view text);

// The records as the page receives them (compact unless said otherwise).
void writeJson(JsonWriter& w, const Row& row);
void writeJson(JsonWriter& w, const Document& document);  // never writes Rows
void writeJson(JsonWriter& w, const ExportOptions& options);
void writeJson(JsonWriter& w, const RepairReport& report);
void writeJson(JsonWriter& w, const Plan& plan);  // never writes Data

std::string documentJson(const Document& document);
std::string planJson(const Plan& plan);
// The report file's text without the final LF (ExportCopy appends it).
std::string reportJson(const RepairReport& report);

}  // namespace tabulix
