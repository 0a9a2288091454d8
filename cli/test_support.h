// Shared by the command-line tests: runs the built tabulix-cli in a scratch
// folder of its own and captures what a script sees.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tabulix::clitest {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tabulix-cli-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the program in the test's folder with the given arguments; its
  // standard output goes to `outPath`, or is closed when that is "-".
  Outcome run(const std::vector<std::string>& args, std::string outPath = {}) {
    if (outPath.empty()) outPath = (dir_ / ".stdout").string();
    const std::string errPath = (dir_ / ".stderr").string();
    Outcome o;
    o.status = wait(start(args, outPath, errPath));
    o.err = readBytes(errPath);
    if (outPath.rfind(dir_.string(), 0) == 0) {
      o.out = readBytes(outPath);
      fs::remove(outPath);
    }
    fs::remove(errPath);
    return o;
  }

  // scripts/test-windows runs the same cases against the Windows program
  // under wine64: TABULIX_CLI_RUNNER is wine64, TABULIX_CLI_PROGRAM the .exe.
  static bool underWindows() {
    const char* runner = std::getenv("TABULIX_CLI_RUNNER");
    return runner != nullptr && *runner != '\0';
  }

  // Starts the program as run does and returns at once.
  pid_t start(const std::vector<std::string>& args, const std::string& outPath,
              const std::string& errPath) {
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(127);
      const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (err < 0) _exit(127);
      dup2(err, 2);
      if (outPath == "-") {
        close(1);
      } else {
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out < 0) _exit(127);
        dup2(out, 1);
      }
      std::vector<char*> argv;
      std::string program = TABULIX_CLI;
      std::string windowsProgram;
      if (underWindows()) {
        const char* p = std::getenv("TABULIX_CLI_PROGRAM");
        windowsProgram = p != nullptr ? p : "";
        program = std::getenv("TABULIX_CLI_RUNNER");
        argv.push_back(program.data());
        argv.push_back(windowsProgram.data());
        // Wine reads the arguments and names the files in the locale's encoding.
        setenv("LC_ALL", "C.UTF-8", 1);
      } else {
        argv.push_back(program.data());
      }
      std::vector<std::string> copies = args;
      for (std::string& a : copies) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    return pid;
  }

  // The exit status of a started program; 128 + the signal that ended it.
  static int wait(pid_t pid) {
    int raw = 0;
    waitpid(pid, &raw, 0);
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  }

  std::set<std::string> listing() const {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      out.insert(entry.path().filename().string());
    }
    return out;
  }

  std::string copyIn(const std::string& fixture, const std::string& name) {
    fs::copy_file(fixture, dir_ / name);
    return name;
  }

  fs::path dir_;
};

}  // namespace tabulix::clitest
