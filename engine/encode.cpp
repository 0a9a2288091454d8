#include "encode.h"

#include <array>
#include <cstring>

#include "text.h"

namespace tabulix {

Status ValidateExport(const ExportOptions& options) {
  if (options.Encoding != "utf8" && options.Encoding != "utf8bom") {
    return Error("Choose UTF-8 or UTF-8 BOM");
  }
  const std::string& d = options.Delimiter;
  if (d.size() != 1 || (d[0] != ',' && d[0] != ';' && d[0] != '\t' && d[0] != '|')) {
    return Error("Unsupported output delimiter");
  }
  if (options.LineEnding != "\r\n" && options.LineEnding != "\n") {
    return Error("Choose CRLF or LF");
  }
  return {};
}

namespace {

// How one field is written.
enum class Form : unsigned char {
  Plain,         // unchanged
  Quoted,        // enclosed in quotes, no quote inside
  QuotedDoubled  // enclosed in quotes, its quotes doubled
};

bool asciiWhiteSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Leading or trailing Unicode white space. Most fields begin and end with an
// ordinary ASCII character, which settles it without decoding anything.
bool hasOuterWhiteSpace(std::string_view field) {
  const auto first = static_cast<unsigned char>(field.front());
  const auto last = static_cast<unsigned char>(field.back());
  if (first < 0x80 && last < 0x80) return asciiWhiteSpace(first) || asciiWhiteSpace(last);
  return trimWhiteSpace(field).size() != field.size();
}

class Encoder {
 public:
  explicit Encoder(const ExportOptions& options) : options_(options) {
    special_.fill(false);
    special_[static_cast<unsigned char>('"')] = true;
    special_[static_cast<unsigned char>('\r')] = true;
    special_[static_cast<unsigned char>('\n')] = true;
    if (options.Delimiter.size() == 1) {
      special_[static_cast<unsigned char>(options.Delimiter[0])] = true;
    }
  }

  // The quoting rule, tested in its order: a quote, CR, LF or the delimiter;
  // then outer white space; then the lone empty field. `extra` receives the
  // bytes the field adds beyond its own text.
  Form formOf(std::string_view field, bool alone, std::size_t& extra) const {
    if (field.empty()) {
      extra = alone ? 2 : 0;
      return alone ? Form::Quoted : Form::Plain;
    }
    std::size_t quotes = 0;
    bool special = false;
    for (unsigned char c : field) {
      if (special_[c]) {
        special = true;
        quotes += c == '"';
      }
    }
    if (!special && options_.Delimiter.size() > 1 &&
        field.find(options_.Delimiter) != std::string_view::npos) {
      special = true;
    }
    if (special || hasOuterWhiteSpace(field)) {
      extra = 2 + quotes;
      return quotes > 0 ? Form::QuotedDoubled : Form::Quoted;
    }
    extra = 0;
    return Form::Plain;
  }

 private:
  const ExportOptions& options_;
  std::array<bool, 256> special_{};
};

char* put(char* out, std::string_view text) {
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

}  // namespace

std::string Encode(const std::vector<Row>& rows, const ExportOptions& options) {
  const Encoder encoder(options);
  const bool bom = options.Encoding == "utf8bom";
  const std::string_view delimiter = options.Delimiter;
  const std::string_view lineEnding = options.LineEnding;

  // First pass: the form of every field and the exact size of the file, so
  // that the output is allocated once and filled with plain copies.
  std::size_t cells = 0;
  for (const Row& row : rows) cells += row.Cells.size();
  std::vector<Form> forms;
  forms.reserve(cells);
  std::size_t size = bom ? 3 : 0;
  for (const Row& row : rows) {
    const bool alone = row.Cells.size() == 1;
    for (std::string_view cell : row.Cells) {
      std::size_t extra = 0;
      forms.push_back(encoder.formOf(cell, alone, extra));
      size += cell.size() + extra;
    }
    if (!row.Cells.empty()) size += (row.Cells.size() - 1) * delimiter.size();
    size += lineEnding.size();
  }

  std::string out;
  out.resize(size);
  char* p = out.data();
  if (bom) p = put(p, "\xEF\xBB\xBF");
  std::size_t k = 0;
  for (const Row& row : rows) {
    bool first = true;
    for (std::string_view cell : row.Cells) {
      if (!first) p = put(p, delimiter);
      first = false;
      switch (forms[k++]) {
        case Form::Plain:
          p = put(p, cell);
          break;
        case Form::Quoted:
          *p++ = '"';
          p = put(p, cell);
          *p++ = '"';
          break;
        case Form::QuotedDoubled:
          *p++ = '"';
          for (char c : cell) {
            *p++ = c;
            if (c == '"') *p++ = '"';
          }
          *p++ = '"';
          break;
      }
    }
    p = put(p, lineEnding);
  }
  return out;
}

}  // namespace tabulix
