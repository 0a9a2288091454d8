#include "cli/walk.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "engine/text.h"

namespace tabulix::cli {

namespace {

namespace fs = std::filesystem;

constexpr const char* kCannotReadFolder = "Cannot read the folder: ";

// `folder` joined with `name`, with one separator between them.
std::string joined(const std::string& folder, const std::string& name) {
  std::string out = folder;
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

// Appends the files of `folder` (and of its subfolders when `recursive`) to
// `out`, unsorted; a subfolder that cannot be read adds its error.
void walk(const std::string& folder, bool recursive, std::vector<Source>& out) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    out.push_back({folder, std::string(kCannotReadFolder) + ec.message(), 0, true});
    return;
  }
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    const std::string path = joined(folder, name);
    // The entry itself, never what a link points at.
    const fs::file_status status = it->symlink_status(ec);
    if (ec) {
      out.push_back({path, kCannotReadFolder + ec.message(), 0, true});
      ec.clear();
      continue;
    }
    if (fs::is_directory(status)) {
      if (recursive) walk(path, true, out);
    } else if (fs::is_regular_file(status) && hasDelimitedTextExtension(name)) {
      const std::uintmax_t size = it->file_size(ec);
      out.push_back({path, {}, ec ? 0 : static_cast<int64_t>(size), true});
      ec.clear();
    }
  }
  if (ec) out.push_back({folder, kCannotReadFolder + ec.message(), 0, true});
}

}  // namespace

std::string noFileSentence(bool recursive) {
  return recursive ? "The folder and its subfolders hold no .csv, .tsv or .txt file"
                   : "The folder holds no .csv, .tsv or .txt file";
}

std::vector<Source> listSources(const std::vector<std::string>& arguments, bool recursive) {
  std::vector<Source> out;
  for (const std::string& argument : arguments) {
    // The argument itself may be a link: the user named it.
    struct stat st {};
    const bool known = argument.find('\0') == std::string::npos &&
                       ::stat(argument.c_str(), &st) == 0;
    if (!known || !S_ISDIR(st.st_mode)) {
      out.push_back({argument, {}, known && S_ISREG(st.st_mode) ? st.st_size : 0, false});
      continue;
    }
    std::vector<Source> found;
    walk(argument, recursive, found);
    // Byte order of the whole path, the same in every locale.
    std::sort(found.begin(), found.end(),
              [](const Source& a, const Source& b) { return a.path < b.path; });
    if (found.empty()) found.push_back({argument, noFileSentence(recursive), 0, true});
    for (Source& s : found) out.push_back(std::move(s));
  }
  return out;
}

}  // namespace tabulix::cli
