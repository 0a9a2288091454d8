/*
 * Turns the blocker sentences of a plan into advice on command-line options. sourceFacts first
 * copies from the Document the few values the advice depends on, so blockerHints can work later
 * from those and the plan alone. hintFor recognises a blocker by its text, then returns a fixed
 * sentence or has one built around the detected encoding or delimiter.
 */
#include "cli/hints.h"

#include <algorithm>
#include <string_view>

#include "cli/args.h"
#include "cli/summary.h"
#include "engine/findings.h"
#include "engine/guess.h"
#include "engine/review.h"

namespace tabulix::cli {

namespace {

// "a", "a and b", "a, b and c"
std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The last name is tested for first, so two names are joined by " and " with no comma.
    if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
    out += names[i];
  }
  return out;
}

// For bytes a code page reads: the likeliest, and where to read the others
// before choosing. Confirming the detected page is offered only when it is
// the likeliest.
std::string codePageHint(const SourceFacts& source) {
  // The list must not be empty: front() and begin() + 1 both rely on it, and each caller checks
  // codePages before calling.
  const std::string& best = source.codePages.front();
  const std::vector<std::string> others(source.codePages.begin() + 1, source.codePages.end());
  std::string out = "--encoding " + best;
  out += best == source.encoding ? " confirms the detected encoding, "
                                 : " reads it as ";
  out += codePageDescription(best);
  out += best == source.encoding ? "" : ", the likeliest";
  if (!others.empty()) {
    out += "; diagnose shows how " + joined(others) + (others.size() == 1 ? " reads" : " read") +
           " it too";
  }
  return out;
}
bool oneOfTheFour(const std::string& delimiter) {
  return delimiter == "," || delimiter == ";" || delimiter == "\t" || delimiter == "|";
}

// A finding with no entry in Counts reads as zero.
int64_t countOf(const Document& document, Finding finding) {
  auto it = document.Counts.find(findingKind(finding).code);
  return it == document.Counts.end() ? 0 : it->second;
}

// Code page candidates come first even when an encoding is set, because codePageHint words both
// the matching and the differing case.
std::string encodingHint(const SourceFacts& source) {
  if (!source.codePages.empty()) return codePageHint(source);
  if (source.encoding.empty()) return "--encoding NAME, one of " + sourceEncodingNames();
  return "--encoding " + source.encoding + " confirms the detected encoding";
}

// The delimiter can be set while delimiterUsable is false: it is then a candidate the records were
// not cut by.
std::string delimiterHint(const SourceFacts& source) {
  if (source.delimiter.empty()) return "--delimiter comma, semicolon, tab or pipe";
  return "--delimiter " + delimiterName(source.delimiter) + ", the best candidate";
}

// The engine's blocker sentences, each with the option that lifts it.
std::string hintFor(const std::string& blocker, const SourceFacts& source) {
  if (blocker == kBlockEncoding) return encodingHint(source);
  if (blocker == kBlockDelimiter) return delimiterHint(source);
  if (blocker == kBlockUneven) {
    return "--pad-rows fills short records, --keep-uneven keeps them as they are";
  }
  if (blocker == kBlockLong) {
    return "--keep-long-rows keeps them as they are, --leave-out-long-rows leaves them out of the copy";
  }
  if (blocker == kBlockMalformed) {
    return "--keep-malformed keeps them as the literal text of their lines, "
           "--leave-out-malformed leaves them out";
  }
  if (blocker == kBlockMalformedBoth) return "give --keep-malformed or --leave-out-malformed, not both";
  if (blocker == kBlockHeader) {
    return "--headers needs a header row: leave out --no-header";
  }
  // Found anywhere in the sentence, where the other blockers must match whole, so the text around
  // the limit may vary.
  if (blocker.find(kWorkbookCellLimit) != std::string::npos) {
    return "--output-format csv writes a copy that holds every cell whole";
  }
  // One blocker covers several causes, tested from decoding to delimiter to quoting. The order
  // matters: a file with decoding errors gets the encoding hint even if parseError is also set,
  // and the parser's own sentence is quoted only when no option applies.
  if (blocker == kBlockParse) {
    if (source.decodingFailed) {
      if (!source.codePages.empty()) return codePageHint(source);
      return "--encoding NAME with the file's real encoding, one of " + sourceEncodingNames();
    }
    if (!source.delimiterUsable) return delimiterHint(source);
    if (source.quotingFailed) {
      return "--quote-mode literal reads quotation marks as ordinary characters";
    }
    if (!source.parseError.empty()) return "no option lifts this: " + source.parseError;
    return "no option lifts this: the file holds no record";
  }
  // An unrecognised blocker gets an empty hint.
  return {};
}

}  // namespace

SourceFacts sourceFacts(const Document& document) {
  SourceFacts facts;
  facts.encoding = document.Encoding;
  for (const EncodingCandidate& c : document.EncodingCandidates) facts.codePages.push_back(c.Encoding);
  facts.delimiterUsable = oneOfTheFour(document.Delimiter);
  if (facts.delimiterUsable) {
    facts.delimiter = document.Delimiter;
  } else {
    // The first acceptable candidate wins: with ":" before ";" the result is ";". If none is
    // acceptable the delimiter stays empty, and delimiterHint lists the choices.
    for (const Candidate& c : document.Candidates) {
      if (oneOfTheFour(c.Delimiter)) {
        facts.delimiter = c.Delimiter;
        break;
      }
    }
  }
  // Taken from the counts, which go on past the number of issues stored.
  facts.decodingFailed = countOf(document, Finding::EncodingError) > 0;
  for (const Issue& issue : document.Issues) {
    // Only the first parse error is used.
    if (issue.Code != findingKind(Finding::ParseError).code) continue;
    // quotingFailed below depends on how this message ends, so the parser's wording and that
    // suffix must change together. It stays false in literal mode, where the hint would name the
    // mode already in use.
    facts.parseError = issue.Message;
    // The strict parser's syntax errors say so; the limits and a bad
    // delimiter are not lifted by reading quotes literally.
    facts.quotingFailed = document.QuoteMode != "literal" &&
                          issue.Message.ends_with("under strict parsing");
    break;
  }
  return facts;
}

std::vector<std::string> blockerHints(const Plan& plan, const SourceFacts& source) {
  std::vector<std::string> out;
  out.reserve(plan.Blockers.size());
  for (const std::string& blocker : plan.Blockers) {
    std::string hint = hintFor(blocker, source);
    // A file no encoding read is blocked twice (unread, unconfirmed), and
    // one choice of encoding lifts both.
    if (!hint.empty() && std::find(out.begin(), out.end(), hint) != out.end()) {
      hint = "the same --encoding lifts this too";
    }
    // Empty hints are added too, so hint i belongs to blocker i.
    out.push_back(std::move(hint));
  }
  return out;
}

}  // namespace tabulix::cli
