/*
 * Looks findings up in the catalogue and builds the messages that carry values. The enum overload
 * of findingKind indexes the table directly, so the check below keeps table and enum in step. Both
 * message builders cut the catalogue's sentence at its placeholders and join the pieces with the
 * values.
 */
#include "findings.h"

namespace tabulix {

static_assert(
    [] {
      for (std::size_t i = 0; i < kFindingKinds; ++i) {
        if (static_cast<std::size_t>(kFindingCatalogue[i].finding) != i) return false;
      }
      return true;
    }(),
    "the catalogue lists every finding at its own position");

const FindingKind* findingKind(std::string_view code) {
  for (const FindingKind& kind : kFindingCatalogue) {
    if (kind.code == code) return &kind;
  }
  return nullptr;
}

// `finding` must be one whose message holds two %d, as UnevenRow and LongRow do.
std::string fieldCountMessage(Finding finding, int64_t expected, int64_t found) {
  // The catalogue's sentence with its two %d filled in, in order.
  const std::string_view text = findingKind(finding).message;
  const std::size_t first = text.find("%d");
  const std::size_t second = text.find("%d", first + 2);
  std::string out;
  out.reserve(text.size() + 16);
  out.append(text.substr(0, first));
  out.append(std::to_string(expected));
  // Each +2 steps over a placeholder: in uneven-row's text the %d stand at 9 and 26, leaving 15
  // characters between.
  out.append(text.substr(first + 2, second - first - 2));
  out.append(std::to_string(found));
  out.append(text.substr(second + 2));
  return out;
}

std::string malformedRecordMessage(int64_t line, int64_t column, std::string_view reason) {
  const std::string_view text = findingKind(Finding::MalformedRecord).message;
  const std::size_t first = text.find("%d");
  const std::size_t second = text.find("%d", first + 2);
  const std::size_t third = text.find("%s", second + 2);
  std::string out;
  out.reserve(text.size() + reason.size() + 16);
  out.append(text.substr(0, first));
  out.append(std::to_string(line));
  out.append(text.substr(first + 2, second - first - 2));
  out.append(std::to_string(column));
  out.append(text.substr(second + 2, third - second - 2));
  // Placeholders are located in the catalogue's text alone, so a % inside `reason` is copied as it
  // is.
  out.append(reason);
  out.append(text.substr(third + 2));
  return out;
}

}  // namespace tabulix
