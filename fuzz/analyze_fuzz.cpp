// Analyze on arbitrary bytes under arbitrary source choices: the returned
// Document keeps its invariants and matches the plain model member by member.
// (The page JSON of records is read back by the review target.)
#include <string>

#include "engine/document.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const tabulix::ParseOptions options = fuzz::drawParseOptions(in);
  const std::string name = fuzz::drawName(in);
  const std::string bytes = in.ConsumeRemainingBytesAsString();

  const tabulix::Document d = tabulix::Analyze(bytes, name, options);
  fuzz::checkInvariants(d, bytes);
  fuzz::compareDocument(d, ref::analyze(bytes, name, options.Encoding, options.Delimiter,
                                        options.Header, options.QuoteMode));
  return 0;
}
