// The window shell's context as the service sees it: native open and save
// dialogs. The GTK shell implements it; tests use a scripted fake.
#pragma once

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
  std::string defaultDirectory;  // empty: no starting folder
  std::vector<FileFilter> filters;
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
};

}  // namespace tabulix
