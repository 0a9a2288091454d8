#include "cli/walk.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "engine/text.h"
#if defined(_WIN32)
#include "engine/system_windows.h"
#endif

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
  fs::directory_iterator it(localPath(folder), ec);
  if (ec) {
    out.push_back({folder, std::string(kCannotReadFolder) + ec.message(), 0});
    return;
  }
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    const std::string name = utf8Path(it->path().filename());
    if (name.empty() || name[0] == '.') continue;
    const std::string path = joined(folder, name);
    // The entry itself, never what a link points at.
    const fs::file_status status = it->symlink_status(ec);
    if (ec) {
      out.push_back({path, kCannotReadFolder + ec.message(), 0});
      ec.clear();
      continue;
    }
    if (fs::is_directory(status)) {
      if (recursive) walk(path, true, out);
    } else if (fs::is_regular_file(status) && hasDelimitedTextExtension(name)) {
      const std::uintmax_t size = it->file_size(ec);
      out.push_back({path, {}, ec ? 0 : static_cast<int64_t>(size)});
      ec.clear();
    }
  }
  if (ec) out.push_back({folder, kCannotReadFolder + ec.message(), 0});
}

}  // namespace

std::filesystem::path localPath(const std::string& utf8) {
#if defined(_WIN32)
  return std::filesystem::path(wideName(utf8));
#else
  return std::filesystem::path(utf8);
#endif
}

std::string utf8Path(const std::filesystem::path& path) {
#if defined(_WIN32)
  return utf8Name(path.native());
#else
  return path.native();
#endif
}

std::string portablePath(const std::filesystem::path& path) {
  std::string out = utf8Path(path);
#if defined(_WIN32)
  std::replace(out.begin(), out.end(), '\\', '/');
#endif
  return out;
}

std::string noFileSentence(bool recursive) {
  return recursive ? "The folder and its subfolders hold no .csv, .tsv or .txt file"
                   : "The folder holds no .csv, .tsv or .txt file";
}

std::vector<Source> listSources(const std::vector<std::string>& arguments, bool recursive) {
  std::vector<Source> out;
  for (const std::string& argument : arguments) {
    // The argument itself may be a link: the user named it. A name holding
    // a NUL byte, or one that names nothing, is for the reader to refuse.
    std::error_code ec;
    const fs::path path = localPath(argument);
    const fs::file_status status = argument.find('\0') == std::string::npos
                                       ? fs::status(path, ec)
                                       : fs::file_status(fs::file_type::not_found);
    if (ec || !fs::is_directory(status)) {
      const std::uintmax_t size = fs::is_regular_file(status) ? fs::file_size(path, ec) : 0;
      out.push_back({argument, {}, ec ? 0 : static_cast<int64_t>(size)});
      continue;
    }
    std::vector<Source> found;
    walk(argument, recursive, found);
    // Byte order of the whole path, the same in every locale.
    std::sort(found.begin(), found.end(),
              [](const Source& a, const Source& b) { return a.path < b.path; });
    if (found.empty()) found.push_back({argument, noFileSentence(recursive), 0});
    for (Source& s : found) out.push_back(std::move(s));
  }
  return out;
}

}  // namespace tabulix::cli
