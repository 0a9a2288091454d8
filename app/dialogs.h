// The window shell's context as the service sees it: native open and save
// dialogs. The GTK shell implements it; tests use a scripted fake.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/result.h"

namespace tabulix {

struct FileFilter {
  std::string displayName;  // e.g. "Delimited text (*.csv; *.tsv; *.txt)"
  std::string pattern;      // pattern list separated by ';', e.g. "*.csv;*.tsv;*.txt"
};

struct DialogOptions {
  std::string title;
  std::string defaultFilename;   // empty: none
  std::string defaultDirectory;  // empty: the user's home folder
  std::vector<FileFilter> filters;
  // Asked, before the dialog closes, whether the chosen path may be taken: a
  // sentence keeps the dialog open and tells the user why; empty accepts.
  // Runs on the thread that shows the dialog, so it must be quick.
  std::function<std::string(const std::string& path)> refuse;
  bool showHiddenFiles = false;
  bool canCreateDirectories = false;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // The chosen path; empty when the user cancelled. May be called from any
  // thread; the implementation runs the dialog where it must.
  virtual Result<std::string> OpenFile(const DialogOptions& options) = 0;
  virtual Result<std::string> SaveFile(const DialogOptions& options) = 0;
  // Shows the file at `path` selected in the desktop's file manager, or its
  // folder where no file manager answers. Any thread.
  virtual Status ShowInFolder(const std::string& path) = 0;
};

}  // namespace tabulix
