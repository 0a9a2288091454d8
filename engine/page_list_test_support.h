// For tests that hold one of the page's own lists (finding codes, method
// names, blocker sentences) to the list it copies: the quoted texts of the
// list that follows `opening` in a page source file, up to `closing`.
#pragma once

#include <fstream>
#include <iterator>
#include <regex>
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
  static const std::regex quoted("'([^']*)'");
  std::vector<std::string> texts;
  for (auto it = std::sregex_iterator(list.begin(), list.end(), quoted); it != std::sregex_iterator();
       ++it) {
    texts.push_back((*it)[1]);
  }
  return texts;
}

}  // namespace tabulix
