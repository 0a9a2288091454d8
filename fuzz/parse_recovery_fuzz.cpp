// The recovering strict parse against the stopping one and the plain model.
// On a text strict quoting reads whole, the two parses must be identical,
// record for record and byte for byte; where the stopping parse fails, the
// records it read before the failure must open the recovering parse's list;
// and the recovering parse must match the plain model's, its unreadable
// records included.
#include <string>

#include "engine/parse.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  static const char* const kDelimiters[] = {",", ";", "\t", "|"};
  const char* delimiter = kDelimiters[in.ConsumeIntegralInRange<int>(0, 3)];
  const std::string text = in.ConsumeRemainingBytesAsString();

  tabulix::TextArena a, b;
  const tabulix::ParseResult stop = tabulix::Parse(text, delimiter, "strict", a);
  const tabulix::ParseResult recover =
      tabulix::Parse(text, delimiter, "strict", b, tabulix::OnMalformed::Recover);

  if (stop.ok()) {
    FUZZ_CHECK(recover.ok() && recover.malformed.empty(), "a clean text recovered something");
    FUZZ_CHECK(recover.rows == stop.rows, "a clean text read differently when recovering");
  } else {
    FUZZ_CHECK(recover.rows.size() >= stop.rows.size(), "recovering lost records");
    for (std::size_t i = 0; i < stop.rows.size(); ++i) {
      FUZZ_CHECK(recover.rows[i] == stop.rows[i],
                 "record " + std::to_string(i + 1) + " before the failure read differently");
    }
  }

  const ref::Recovered want = ref::parseRecovering(text, delimiter);
  FUZZ_CHECK((recover.ok() ? std::string() : recover.error->message()) ==
                 want.parsed.error.value_or(""),
             "error " + (recover.ok() ? std::string("none") : recover.error->message()));
  fuzz::compareRows(recover.rows, want.parsed.rows, "rows");
  FUZZ_CHECK(recover.malformed.size() == want.malformed.size(), "number of malformed records");
  for (std::size_t i = 0; i < recover.malformed.size(); ++i) {
    const tabulix::Malformed& g = recover.malformed[i];
    const ref::Malformed& w = want.malformed[i];
    FUZZ_CHECK(g.record == w.record && g.line == w.line && g.column == w.column &&
                   g.reason == w.reason,
               "malformed record " + std::to_string(i + 1));
  }
  return 0;
}
