/*
 * Gives each code page its name and its title, and finds a page by comparing those same names, so
 * both directions agree.
 */
#include "codepage.h"

namespace tabulix {

std::string_view codePageName(CodePage page) {
  switch (page) {
    case CodePage::Windows1250: return "windows1250";
    case CodePage::Windows1251: return "windows1251";
    case CodePage::MacRoman: return "macroman";
    case CodePage::ShiftJIS: return "shiftjis";
    case CodePage::GB18030: return "gb18030";
  }
  return "";
}

std::string_view codePageTitle(CodePage page) {
  switch (page) {
    case CodePage::Windows1250: return "Windows-1250";
    case CodePage::Windows1251: return "Windows-1251";
    case CodePage::MacRoman: return "Mac Roman";
    case CodePage::ShiftJIS: return "Shift-JIS";
    case CodePage::GB18030: return "GB18030";
  }
  return "";
}

// The match is exact, case included: "windows1251" gives Windows1251, while the title
// "Windows-1251" gives nothing. A page left out of kCodePages is not found.
std::optional<CodePage> codePageNamed(std::string_view name) {
  for (const CodePage page : kCodePages) {
    if (codePageName(page) == name) return page;
  }
  return std::nullopt;
}

}  // namespace tabulix
