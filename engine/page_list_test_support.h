// For tests that hold one of the page's own lists (finding codes, method
// names, blocker sentences) to the list it copies: the quoted texts of the
// list that follows `opening` in a page source file, up to `closing`.
#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace tabulix {

// Empty when the file or the opening is missing.
inline std::vector<std::string> PageList(const std::string& file, std::string_view opening,
                                         char closing) {
  std::ifstream in(file);
  const std::string source{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::size_t start = source.find(opening);
  if (start == std::string::npos) return {};
  const std::size_t end = source.find(closing, start + opening.size());
  const std::string list = source.substr(start, end == std::string::npos ? end : end - start);
  std::vector<std::string> texts;
  for (std::size_t open = list.find('\''); open != std::string::npos;) {
    const std::size_t close = list.find('\'', open + 1);
    if (close == std::string::npos) break;
    texts.push_back(list.substr(open + 1, close - open - 1));
    open = list.find('\'', close + 1);
  }
  return texts;
}

}  // namespace tabulix
