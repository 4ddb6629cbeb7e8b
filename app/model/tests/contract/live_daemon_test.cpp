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
#include <ctime>
#include <functional>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "fake_daemon.hpp"
#include "lib/json_reader.hpp"
#include "ondara/model/wire/decode.hpp"
#include "ondara/model/wire/history_records.hpp"
#include "ondara/model/wire/tool_records.hpp"
#include "ondara/model/wire/line_splitter.hpp"
#include "ondara/model/wire/message.hpp"
#include "ondara/model/wire/service_records.hpp"

namespace ondara::model {
namespace {

using namespace std::chrono_literals;
using ondac::cli::testing::TempDir;

// Runs the ondacd binary as a child process and checks its replies and pushes with the app's
// decoders. The constructor forks, connect() retries until the socket accepts, and the destructor
// stops the child. Each test sends its requests in one batch with ids counted from 1 in table
// order, then feeds the received bytes to a LineSplitter, whose callback uses the id to find the
// matching check. Problems are collected as texts and judged at the end, so one run can report
// several. The TempDir must be declared before the daemon so that it outlives the process using
// it.
class LiveDaemon {
 public:
  // The path lies under the directory the child receives as HOME, so parent and daemon agree on it
  // without any message between them.
  explicit LiveDaemon(const TempDir& home) : socket_(home.file(".ondac/daemon.sock")) {
    const std::string log = home.file("ondacd.log");
    pid_ = ::fork();
    if (pid_ == 0) {
      // Output goes to a log in the temporary home instead of mixing with the test's own. If execl
      // fails, the child leaves through _exit, which skips the exit handlers copied from the
      // parent, and connect() then runs into its bound.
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
    // After a failed fork pid_ is -1, and kill(-1) would signal every process this user may
    // signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // Waiting for the exit reaps the child and makes sure it no longer writes to its home when the
    // TempDir goes away.
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  // A connected socket, or -1 when the daemon did not listen within the bound.
  int connect() const {
    // A steady clock keeps the bound at 60 seconds even if the system time is changed meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      // Each attempt uses a new socket, because the state of a socket after a failed connect is
      // not something to rely on.
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      // The address is zeroed and at most size - 1 bytes are copied, so the path stays terminated.
      std::strncpy(addr.sun_path, socket_.c_str(), sizeof addr.sun_path - 1);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
      ::close(fd);
      std::this_thread::sleep_for(50ms);
    }
    return -1;
  }

 private:
  std::string socket_;
  // Stays negative when there is no child, which the destructor tests.
  pid_t pid_ = -1;
};

TEST(LiveDaemon, ServedRepliesAndPushesDecode) {
  TempDir home;
  LiveDaemon daemon(home);
  const int fd = daemon.connect();
  ASSERT_GE(fd, 0) << "ondacd did not listen";
  // The position in this table decides the request id, index + 1. A check returns an empty string
  // when the result decodes and the error text otherwise.
  const std::vector<std::pair<std::string, std::function<std::string(std::string_view)>>> served{
      {"GetStatus", [](std::string_view t) { auto r = decode<StatusResponse>(t); return r.ok() ? "" : r.error().text; }},
      {"GetSystemState", [](std::string_view t) { auto r = decode<SystemState>(t); return r.ok() ? "" : r.error().text; }},
      {"GetConnections", [](std::string_view t) { auto r = decode<ConnectionScan>(t); return r.ok() ? "" : r.error().text; }},
      {"GetLeftBehindProcesses", [](std::string_view t) { auto r = decode_list<LeftBehindProcess>(t); return r.ok() ? "" : r.error().text; }},
      {"GetCpuBreakdown", [](std::string_view t) {
         // Null is a proper answer while there is no breakdown yet, since that takes two process
         // passes. Decoding is tried only on a real value.
         if (t == "null") return std::string();
         auto r = decode<CpuBreakdown>(t);
         return r.ok() ? "" : r.error().text;
       }},
      {"Subscribe", [](std::string_view) { return std::string(); }},
  };
  std::string requests;
  for (std::size_t i = 0; i < served.size(); ++i) {
    // One JSON object per line; the newline ends the request.
    requests += R"({"jsonrpc":"2.0","method":")" + served[i].first + R"(","params":{},"id":)" +
                std::to_string(i + 1) + "}\n";
  }
  // MSG_NOSIGNAL turns a connection closed by the daemon into an error return, where SIGPIPE would
  // end the whole test program.
  ASSERT_EQ(::send(fd, requests.data(), requests.size(), MSG_NOSIGNAL), ssize_t(requests.size()));

  // Keyed by method name, so replies.size() is the number of different methods answered with a
  // result.
  std::map<std::string, int> replies, pushes;
  std::vector<std::string> problems;
  LineSplitter splitter;
  const auto on_line = [&](std::string_view line) {
    const auto m = read_message(line, true);
    if (!m) {
      problems.push_back("not an object: " + std::string(line.substr(0, 200)));
      return;
    }
    // An id marks a reply to a request; lines without one are pushes.
    if (m->has_id) {
      const auto reply = ondac::read_json(line);
      const auto id = (*reply)["id"].get<std::size_t>();
      // Undoes the index + 1 of the requests. at() throws on an id that was not sent, including 0,
      // which wraps to a huge index.
      const auto& [method, check] = served.at(id - 1);
      if (!reply->contains("result")) {
        problems.push_back(method + " failed: " + std::string(line));
        return;
      }
      // The checks take text, as the app's decoders do, so the parsed result is written out again.
      const std::string error = check(ondac::write_json_value((*reply)["result"]));
      if (!error.empty()) problems.push_back(method + ": " + error);
      ++replies[method];
      return;
    }
    const auto method = (*ondac::read_json(line))["method"].get<std::string>();
    ++pushes[method];
    if (m->notification) {
      // A push that could not be decoded arrives as an Unreadable value, not as a missing message,
      // so it has to be looked for.
      if (const auto* u = std::get_if<Unreadable>(&*m->notification)) {
        problems.push_back("unreadable " + u->type + ": " + u->error);
      }
    }
  };
  // Until every reply, a system-state push and a CPU breakdown push are in (the breakdown needs
  // two process passes), bounded.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  char buffer[65536];
  // Reading pushes with [] inserts a zero for a method not seen yet. That is harmless there, but
  // on replies it would falsify the size compared here.
  while (std::chrono::steady_clock::now() < deadline &&
         (replies.size() < served.size() || pushes["SystemStateUpdate"] == 0 ||
          pushes["CpuBreakdownUpdate"] == 0)) {
    pollfd p{fd, POLLIN, 0};
    // The half-second timeout brings the loop back to its deadline even when the daemon is silent.
    if (::poll(&p, 1, 500) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    ASSERT_GT(n, 0) << "the daemon closed the connection";
    // A read can end in the middle of a line; the splitter keeps the rest until more bytes arrive.
    splitter.append(std::string_view(buffer, std::size_t(n)));
    ASSERT_EQ(splitter.scan(on_line), LineSplitter::Status::Ok);
  }
  ::close(fd);
  EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
  EXPECT_EQ(replies.size(), served.size());
  EXPECT_GT(pushes["SystemStateUpdate"], 0);
  EXPECT_GT(pushes["CpuBreakdownUpdate"], 0);
}

// Gives a decoder the signature the table below needs: an empty string for success, else the error
// text.
template <class T>
std::string check_one(std::string_view t) {
  auto r = decode<T>(t);
  return r.ok() ? "" : r.error().text;
}
// The same for answers that are JSON arrays.
template <class T>
std::string check_list(std::string_view t) {
  auto r = decode_list<T>(t);
  return r.ok() ? "" : r.error().text;
}

// The history, recording, build and address answers, as the daemon builds them; the watch list
// holds the full recording the test starts, which find() must pick.
TEST(LiveDaemon, HistoryRecordingAndAddressRepliesDecode) {
  TempDir home;
  LiveDaemon daemon(home);
  const int fd = daemon.connect();
  ASSERT_GE(fd, 0) << "ondacd did not listen";
  // GetTopAt takes a point in time, so the current Unix time in seconds is pasted into its
  // parameters as a bare number.
  const std::string now = std::to_string(std::time(nullptr));
  struct Ask {
    std::string method, params;
    std::function<std::string(std::string_view)> check;
  };
  // AddWatch comes first so that the full recording is requested before ListWatches looks for it.
  // Its 900 seconds outlast the 60 seconds this test waits at most.
  const std::vector<Ask> asks{
      {"AddWatch", R"({"all":true,"ttl_secs":900})", [](std::string_view) { return std::string(); }},
      {"GetProcessHistory", R"({"name":"ondacd","window":"LastHour"})", check_one<ProcessHistory>},
      {"GetBatteryHistory", R"({"window":"LastHour"})", check_list<BatteryHistoryPoint>},
      {"GetTopConsumers", R"({"window":"LastHour"})", check_list<TopConsumerSeries>},
      {"GetClassBreakdown", R"({"window":"LastHour"})", check_list<ClassBreakdown>},
      {"GetSystemResourceHistory", R"({"window":"LastHour"})", check_list<SystemResourcePoint>},
      {"GetTopAt", R"({"at":)" + now + R"(,"metric":"cpu","span_secs":60})", check_list<TopAtEntry>},
      {"ListWatches", "{}",
       [](std::string_view t) {
         // Decoding is not enough here: the list must contain the recording and give it an end
         // time.
         const auto r = FullRecording::find(t);
         return r && r->expires_at > 0 ? std::string() : "no full recording in " + std::string(t);
       }},
      {"GetRecordingCost", "{}", check_one<RecordingCost>},
      {"GetBuildWarning", "{}", check_one<BuildWarningSettings>},
      {"LookupGeo", R"({"ips":["10.0.0.1","192.0.2.7"]})", check_list<GeoLookupRow>},
      {"GetActionSettings", "{}", check_one<RemedySettings>},
      {"GetSessionUsage", R"({"window":"LastHour"})", check_one<SessionUsageReply>},
      {"GetHostTraffic", R"({"limit":500})", check_list<HostTraffic>},
      {"GetScanCorrelation", R"({"scanners":["ondacd"],"window":"LastHour"})",
       check_one<ScanCorrelation>},
  };
  std::string requests;
  for (std::size_t i = 0; i < asks.size(); ++i) {
    requests += R"({"jsonrpc":"2.0","method":")" + asks[i].method + R"(","params":)" +
                asks[i].params + R"(,"id":)" + std::to_string(i + 1) + "}\n";
  }
  ASSERT_EQ(::send(fd, requests.data(), requests.size(), MSG_NOSIGNAL), ssize_t(requests.size()));

  std::size_t answered = 0;
  std::vector<std::string> problems;
  LineSplitter splitter;
  const auto on_line = [&](std::string_view line) {
    const auto reply = ondac::read_json(line);
    // Lines without a usable id are skipped; this test sends no Subscribe and checks replies only.
    if (!reply.ok() || !reply->contains("id") || (*reply)["id"].is_null()) return;
    const auto& ask = asks.at((*reply)["id"].get<std::size_t>() - 1);
    // Counted before the result is looked at, so an error reply counts as answered too. The loop
    // then ends once every request has its line, and the error is reported from problems.
    ++answered;
    if (!reply->contains("result")) {
      problems.push_back(ask.method + " failed: " + std::string(line));
      return;
    }
    const std::string error = ask.check(ondac::write_json_value((*reply)["result"]));
    if (!error.empty()) problems.push_back(ask.method + ": " + error);
  };
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  char buffer[65536];
  while (std::chrono::steady_clock::now() < deadline && answered < asks.size()) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 500) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    ASSERT_GT(n, 0) << "the daemon closed the connection";
    splitter.append(std::string_view(buffer, std::size_t(n)));
    ASSERT_EQ(splitter.scan(on_line), LineSplitter::Status::Ok);
  }
  ::close(fd);
  EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
  // Catches requests that got no line before the deadline, which leave no entry in problems.
  EXPECT_EQ(answered, asks.size());
}

}  // namespace
}  // namespace ondara::model
