// Analyze on arbitrary bytes under arbitrary source choices: the returned
// Document keeps its invariants, matches the plain model member by member,
// and its page JSON parses with every text intact.
#include <nlohmann/json.hpp>

#include <string>

#include "engine/document.h"
#include "engine/json.h"
#include "fuzz/fuzz_support.h"

namespace {

void checkPageJson(const tabulix::Document& d) {
  const std::string text = tabulix::documentJson(d);
  nlohmann::json j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  FUZZ_CHECK(!j.is_discarded(), "document JSON does not parse: " + fuzz::show(text));
  FUZZ_CHECK(j["rawPreview"] == d.RawPreview, "rawPreview changed on its way through JSON");
  FUZZ_CHECK(j["issues"].size() == d.Issues.size() && j["preview"].size() == d.Preview.size(),
             "lists lost on their way through JSON");
  for (std::size_t i = 0; i < d.Preview.size(); ++i) {
    const auto& cells = j["preview"][i]["cells"];
    FUZZ_CHECK(cells.size() == d.Preview[i].Cells.size(), "preview cells lost in JSON");
    for (std::size_t c = 0; c < cells.size(); ++c) {
      FUZZ_CHECK(cells[c] == std::string(d.Preview[i].Cells[c]), "preview cell changed in JSON");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const tabulix::ParseOptions options = fuzz::drawParseOptions(in);
  const std::string name = fuzz::drawName(in);
  const std::string bytes = in.ConsumeRemainingBytesAsString();

  const tabulix::Document d = tabulix::Analyze(bytes, name, options);
  fuzz::checkInvariants(d, bytes);
  fuzz::compareDocument(d, ref::analyze(bytes, name, options.Encoding, options.Delimiter,
                                        options.Header, options.QuoteMode));
  checkPageJson(d);
  return 0;
}
