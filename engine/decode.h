// Text decoding: bytes become UTF-8 text, and nothing is ever guessed or
// replaced silently. The bytes come from the guarded reader (read.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "read.h"
#include "result.h"

namespace tabulix {

struct Decoded {
  // UTF-8 text without NUL; a view into the given bytes (UTF-8 input) or
  // into *converted (UTF-16, Windows-1252). Empty on error.
  std::string_view text;
  std::unique_ptr<const std::string> converted;
  std::string encoding;    // the name used or tried
  bool confirmed = false;  // the encoding is certain
  std::optional<Error> error;
  // The bytes are none of the Unicode forms (no byte-order mark, not UTF-16,
  // not UTF-8): a single-byte or legacy code page is all that can read them.
  // Known under detection, and for a code page or UTF-8 chosen by name.
  bool legacyBytes = false;

  bool ok() const { return !error.has_value(); }
};

// Decodes under an encoding name ("auto"/empty detects; also the names of
// codepage.h, read exactly). The returned text
// may point into `bytes`, which must outlive it.
Decoded Decode(std::string_view bytes, std::string_view encoding);

// UTF-16 without a byte-order mark, judged on the first 4,096 bytes.
bool looksUTF16(std::string_view bytes, bool littleEndian);

// "CRLF", "LF", "CR", "Mixed" or "None".
std::string lineStyle(std::string_view text);

}  // namespace tabulix
