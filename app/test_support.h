// Shared by the service tests: a scripted stand-in for the window shell's
// dialogs, a scratch folder and small fixture files.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/dialogs.h"

namespace tabulix::testing {

// Answers each dialog from a script, in order; an exhausted script cancels.
// Records the settings every dialog was shown with. Safe to use from several
// threads at once.
class ScriptedDialogs : public Dialogs {
 public:
  void answerOpen(Result<std::string> answer) {
    std::lock_guard<std::mutex> lock(mu_);
    openAnswers_.push_back(std::move(answer));
  }
  void answerSave(Result<std::string> answer) {
    std::lock_guard<std::mutex> lock(mu_);
    saveAnswers_.push_back(std::move(answer));
  }
  // Runs inside the dialog before it answers (to block, count or throw).
  void duringOpen(std::function<void()> f) {
    std::lock_guard<std::mutex> lock(mu_);
    duringOpen_ = std::move(f);
  }
  void duringSave(std::function<void()> f) {
    std::lock_guard<std::mutex> lock(mu_);
    duringSave_ = std::move(f);
  }

  std::vector<DialogOptions> opens() const {
    std::lock_guard<std::mutex> lock(mu_);
    return opens_;
  }
  std::vector<DialogOptions> saves() const {
    std::lock_guard<std::mutex> lock(mu_);
    return saves_;
  }

  Result<std::string> OpenFile(const DialogOptions& options) override {
    return show(options, opens_, openAnswers_, duringOpen_);
  }
  Result<std::string> SaveFile(const DialogOptions& options) override {
    return show(options, saves_, saveAnswers_, duringSave_);
  }
  Status ShowInFolder(const std::string& path) override {
    std::lock_guard<std::mutex> lock(mu_);
    shownInFolder_.push_back(path);
    return {};
  }
  std::vector<std::string> shownInFolder() const {
    std::lock_guard<std::mutex> lock(mu_);
    return shownInFolder_;
  }

 private:
  Result<std::string> show(const DialogOptions& options, std::vector<DialogOptions>& shown,
                           std::deque<Result<std::string>>& answers,
                           const std::function<void()>& during) {
    std::function<void()> hook;
    Result<std::string> answer = std::string();
    {
      std::lock_guard<std::mutex> lock(mu_);
      shown.push_back(options);
      hook = during;
      if (!answers.empty()) {
        answer = std::move(answers.front());
        answers.pop_front();
      }
    }
    if (hook) hook();
    return answer;
  }

  mutable std::mutex mu_;
  std::deque<Result<std::string>> openAnswers_, saveAnswers_;
  std::function<void()> duringOpen_, duringSave_;
  std::vector<DialogOptions> opens_, saves_;
  std::vector<std::string> shownInFolder_;
};

// A fresh folder, removed with everything in it at the end of the test.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tabulix-service-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "cannot create a scratch folder";
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string file(const std::string& name) const { return (path_ / name).string(); }

  std::string write(const std::string& name, const std::string& bytes) const {
    const std::string p = file(name);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream out(p, std::ios::binary);
    out << bytes;
    return p;
  }

  bool exists(const std::string& name) const { return std::filesystem::exists(path_ / name); }

  std::string read(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::size_t count() const {
    std::size_t n = 0;
    for (auto it = std::filesystem::recursive_directory_iterator(path_);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
      if (it->is_regular_file()) ++n;
    }
    return n;
  }

 private:
  std::filesystem::path path_;
};

// A clean comma file: confirmed UTF-8 and delimiter, even records.
inline const std::string kCleanCsv = "id,name,city\n1,Ana,Porto\n2,Bo,Oslo\n3,Cy,Lima\n";
// Another file, told apart by its name and contents.
inline const std::string kOtherCsv = "code;label\nA;=SUM(1)\nB;plain\n";

inline ParseOptions autoOptions() {
  ParseOptions o;
  o.Encoding = "auto";
  o.Delimiter = "auto";
  o.Header = true;
  o.QuoteMode = "strict";
  return o;
}

inline ExportOptions utf8Comma() { return ExportOptions{"utf8", ",", "\n"}; }

inline bool isIdentifier(const std::string& id) {
  if (id.size() != 32) return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace tabulix::testing
