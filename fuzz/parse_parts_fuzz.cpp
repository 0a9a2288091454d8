// The parse in parts against the serial parse. The input's last bytes choose
// the delimiter, the quoting, whether to recover, and where to cut the text
// (up to eight cuts, anywhere, past the end included), so a small text is
// cut at every kind of place: inside quotes, between CR and LF, inside a
// record that strict quoting cannot read. The two must agree exactly:
// records, lines, blank marks, unreadable records and the error.
#include <string>
#include <vector>

#include "engine/parse.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  static const char* const kDelimiters[] = {",", ";", "\t", "|"};
  const char* delimiter = kDelimiters[in.ConsumeIntegralInRange<int>(0, 3)];
  const char* mode = in.ConsumeBool() ? "literal" : "strict";
  const auto onMalformed =
      in.ConsumeBool() ? tabulix::OnMalformed::Stop : tabulix::OnMalformed::Recover;
  std::vector<std::size_t> cuts(in.ConsumeIntegralInRange<std::size_t>(1, 8));
  for (std::size_t& cut : cuts) cut = in.ConsumeIntegral<uint16_t>();
  const std::string text = in.ConsumeRemainingBytesAsString();
  for (std::size_t& cut : cuts) cut %= text.size() + 2;

  tabulix::TextArena a, b;
  const tabulix::ParseResult serial = tabulix::Parse(text, delimiter, mode, a, onMalformed);
  const tabulix::ParseResult parts =
      tabulix::ParseInParts(text, delimiter, mode, b, onMalformed, cuts);

  std::string where = std::string(mode) + ", cuts";
  for (std::size_t cut : cuts) where += " " + std::to_string(cut);
  FUZZ_CHECK((parts.ok() ? std::string() : parts.error->message()) ==
                 (serial.ok() ? std::string() : serial.error->message()),
             "error, " + where);
  FUZZ_CHECK(parts.rows.size() == serial.rows.size(),
             "records " + std::to_string(parts.rows.size()) + " in parts, " +
                 std::to_string(serial.rows.size()) + " serially, " + where);
  for (std::size_t i = 0; i < serial.rows.size(); ++i) {
    FUZZ_CHECK(parts.rows[i] == serial.rows[i], "record " + std::to_string(i + 1) + ", " + where);
  }
  FUZZ_CHECK(parts.malformed == serial.malformed, "unreadable records, " + where);
  return 0;
}
