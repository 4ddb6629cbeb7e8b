// The real ondacd in user mode under a fresh home, read as the app reads it: the replies to the
// app's requests and the pushes after Subscribe decode, nothing is unreadable.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "fake_daemon.hpp"
#include "lib/json_reader.hpp"
#include "ondara/model/decode.hpp"
#include "ondara/model/line_splitter.hpp"
#include "ondara/model/message.hpp"

namespace ondara::model {
namespace {

using namespace std::chrono_literals;
using ondac::cli::testing::TempDir;

class LiveDaemon {
 public:
  explicit LiveDaemon(const TempDir& home) : socket_(home.file(".ondac/daemon.sock")) {
    const std::string log = home.file("ondacd.log");
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::setenv("ONDACD_MODE", "user", 1);
      ::setenv("HOME", home.path().c_str(), 1);
      ::execl(ONDACD_PATH, "ondacd", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~LiveDaemon() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  // A connected socket, or -1 when the daemon did not listen within the bound.
  int connect() const {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strncpy(addr.sun_path, socket_.c_str(), sizeof addr.sun_path - 1);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
      ::close(fd);
      std::this_thread::sleep_for(50ms);
    }
    return -1;
  }

 private:
  std::string socket_;
  pid_t pid_ = -1;
};

TEST(LiveDaemon, ServedRepliesAndPushesDecode) {
  TempDir home;
  LiveDaemon daemon(home);
  const int fd = daemon.connect();
  ASSERT_GE(fd, 0) << "ondacd did not listen";
  const std::vector<std::pair<std::string, std::function<std::string(std::string_view)>>> served{
      {"GetStatus", [](std::string_view t) { auto r = decode<StatusResponse>(t); return r.ok() ? "" : r.error().text; }},
      {"GetSystemState", [](std::string_view t) { auto r = decode<SystemState>(t); return r.ok() ? "" : r.error().text; }},
      {"GetConnections", [](std::string_view t) { auto r = decode<ConnectionScan>(t); return r.ok() ? "" : r.error().text; }},
      {"GetLeftBehindProcesses", [](std::string_view t) { auto r = decode_list<LeftBehindProcess>(t); return r.ok() ? "" : r.error().text; }},
      {"GetCpuBreakdown", [](std::string_view t) {
         if (t == "null") return std::string();
         auto r = decode<CpuBreakdown>(t);
         return r.ok() ? "" : r.error().text;
       }},
      {"Subscribe", [](std::string_view) { return std::string(); }},
  };
  std::string requests;
  for (std::size_t i = 0; i < served.size(); ++i) {
    requests += R"({"jsonrpc":"2.0","method":")" + served[i].first + R"(","params":{},"id":)" +
                std::to_string(i + 1) + "}\n";
  }
  ASSERT_EQ(::send(fd, requests.data(), requests.size(), MSG_NOSIGNAL), ssize_t(requests.size()));

  std::map<std::string, int> replies, pushes;
  std::vector<std::string> problems;
  LineSplitter splitter;
  const auto on_line = [&](std::string_view line) {
    const auto m = read_message(line, true);
    if (!m) {
      problems.push_back("not an object: " + std::string(line.substr(0, 200)));
      return;
    }
    if (m->has_id) {
      const auto reply = ondac::read_json(line);
      const auto id = (*reply)["id"].get<std::size_t>();
      const auto& [method, check] = served.at(id - 1);
      if (!reply->contains("result")) {
        problems.push_back(method + " failed: " + std::string(line));
        return;
      }
      const std::string error = check(ondac::write_json_value((*reply)["result"]));
      if (!error.empty()) problems.push_back(method + ": " + error);
      ++replies[method];
      return;
    }
    const auto method = (*ondac::read_json(line))["method"].get<std::string>();
    ++pushes[method];
    if (m->notification) {
      if (const auto* u = std::get_if<Unreadable>(&*m->notification)) {
        problems.push_back("unreadable " + u->type + ": " + u->error);
      }
    }
  };
  // Until every reply, a system-state push and a CPU breakdown push are in (the breakdown needs
  // two process passes), bounded.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  char buffer[65536];
  while (std::chrono::steady_clock::now() < deadline &&
         (replies.size() < served.size() || pushes["SystemStateUpdate"] == 0 ||
          pushes["CpuBreakdownUpdate"] == 0)) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 500) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    ASSERT_GT(n, 0) << "the daemon closed the connection";
    splitter.append(std::string_view(buffer, std::size_t(n)));
    ASSERT_EQ(splitter.scan(on_line), LineSplitter::Status::Ok);
  }
  ::close(fd);
  EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
  EXPECT_EQ(replies.size(), served.size());
  EXPECT_GT(pushes["SystemStateUpdate"], 0);
  EXPECT_GT(pushes["CpuBreakdownUpdate"], 0);
}

}  // namespace
}  // namespace ondara::model
