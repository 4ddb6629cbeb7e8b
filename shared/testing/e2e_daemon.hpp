#pragma once
// The real ondacd program in user mode under a given home, for the tests that talk to it: one
// child with its standard output and error in a log file, killed at the end unless it already
// exited.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace ondac::testing {

class E2eDaemon {
 public:
  E2eDaemon(const std::filesystem::path& program, const std::filesystem::path& home,
            const std::filesystem::path& log)
      : log_(log) {
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 2);
      ::dup2(fd, 1);
      ::setenv("ONDACD_MODE", "user", 1);
      ::setenv("HOME", home.c_str(), 1);
      ::unsetenv("SPDLOG_LEVEL");
      ::execl(program.c_str(), "ondacd", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~E2eDaemon() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  E2eDaemon(const E2eDaemon&) = delete;
  E2eDaemon& operator=(const E2eDaemon&) = delete;

  pid_t pid() const { return pid_; }
  void signal(int number) const {
    if (pid_ > 0 && !status_) ::kill(pid_, number);
  }

  // The exit status, waiting for it (the daemon stops within a second of a signal; the bound only
  // keeps a broken build from hanging the suite).
  std::optional<int> wait_exit(std::chrono::seconds bound = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!status_ && std::chrono::steady_clock::now() < until) {
      int raw = 0;
      if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_;
  }

  std::string log() const {
    std::ifstream in(log_, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  // Waits until the log holds `text`; false when the daemon exited first or the bound passed.
  bool wait_for_log(const std::string& text, std::chrono::seconds bound = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < until) {
      if (log().find(text) != std::string::npos) return true;
      if (wait_exit(std::chrono::seconds(0))) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  std::filesystem::path log_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace ondac::testing
