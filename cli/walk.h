// The files one `diagnose` call checks: each FILE argument as given, and the
// delimited text files of each folder argument.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tabulix::cli {

struct Source {
  std::string path;   // as given, or the folder's path joined with the names below it
  std::string error;  // a folder that could not be read or held no file; empty otherwise
  int64_t bytes = 0;  // the size the file's status gave, 0 when it gave none
};

// The arguments in their order; a folder stands for its .csv, .tsv and .txt
// files (any letter case) in byte order of their paths, and with `recursive`
// for those of its subfolders too. Inside a folder, symbolic links are not
// followed, anything but a regular file or a folder is passed over, and so
// are names beginning with a dot (a shell's * leaves them out too: editor
// lock files, copies a file manager made). A folder argument that holds no
// such file, and a subfolder that cannot be read, become a Source with an
// error, in their place. Any other argument is a file for the guarded
// reader, which gives its own refusal.
std::vector<Source> listSources(const std::vector<std::string>& arguments, bool recursive);

// A path given in UTF-8 as the file system names it (UTF-16 on Windows), and
// back; with '/' between the parts in `portablePath`.
std::filesystem::path localPath(const std::string& utf8);
std::string utf8Path(const std::filesystem::path& path);
std::string portablePath(const std::filesystem::path& path);

// The sentence for a folder argument with nothing to check.
std::string noFileSentence(bool recursive);

}  // namespace tabulix::cli
