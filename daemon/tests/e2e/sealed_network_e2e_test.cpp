// The real ondacd inside a network namespace the test makes, with no way out: the client's
// namespace and a server's namespace joined only by a veth pair, no default route in either, the
// server on fec0::2 (public under the scope rule, held by no real host), and a fixture pack that
// maps fec0::/10 to AS 64512. A slow curl in the daemon's namespace must be counted per process,
// listed among the connections, stored per host with its place, and, with the learning start in
// the past, raise the new-network INFO line at the final flush.
//
// Needs root, `ip` (iproute2) and `curl`; skipped with the reason when any is missing or the
// namespaces cannot be made. Nothing is ever sent outside the two namespaces: before any traffic
// the test checks that neither has a route out.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../core/temp_dir.hpp"
#include "../geo/fixture_pack.hpp"
#include "lib/json_reader.hpp"
#include "storage/mod.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct SealedRan {
  int status = -1;
  std::string out;
};

// Runs a shell command; its exit status and its output (standard error too).
SealedRan sealed_run(const std::string& command) {
  SealedRan ran;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return ran;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) ran.out.append(buf, n);
  const int status = ::pclose(pipe);
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

bool sealed_has_program(const char* name) {
  return sealed_run(std::string("command -v ") + name + " >/dev/null").status == 0;
}

std::string sealed_read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Moves the calling thread into the named network namespace.
bool sealed_enter(const std::string& name) {
  const int fd = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::setns(fd, CLONE_NEWNET) == 0;
  ::close(fd);
  return ok;
}

// Two namespaces joined by a veth pair: the client's holds fec0::1, the server's fec0::2; both
// have only their loopback and the pair. Removed, with the pair, at destruction.
class SealedPair {
 public:
  SealedPair() {
    const std::string tag = std::to_string(::getpid());
    client = "ondt-c" + tag;
    server = "ondt-s" + tag;
    client_link = "ondc" + tag;
    server_link = "onds" + tag;
    const std::vector<std::string> steps{
        "ip netns add " + client,
        "ip netns add " + server,
        "ip link add " + client_link + " netns " + client + " type veth peer name " + server_link + " netns " + server,
        "ip -n " + client + " link set lo up",
        "ip -n " + server + " link set lo up",
        "ip -n " + client + " addr add fec0::1/64 dev " + client_link + " nodad",
        "ip -n " + server + " addr add fec0::2/64 dev " + server_link + " nodad",
        "ip -n " + client + " link set " + client_link + " up",
        "ip -n " + server + " link set " + server_link + " up",
        // Programs run in a namespace through ip netns exec, which needs a mount namespace too.
        "ip netns exec " + client + " true",
    };
    for (const auto& step : steps) {
      const auto ran = sealed_run(step);
      if (ran.status != 0) {
        why_not = step + ": " + ran.out;
        return;
      }
      made_any = true;
    }
  }
  ~SealedPair() {
    if (!made_any) return;
    sealed_run("ip netns del " + client);
    sealed_run("ip netns del " + server);
  }

  // Why the namespace `name` could reach anything beyond the pair, or empty when it cannot.
  std::string way_out(const std::string& name, const std::string& link, const std::string& peer) const {
    const std::string ns = "ip -n " + name;
    for (const char* family : {"-4", "-6"}) {
      const auto defaults = sealed_run(ns + " " + family + " route show default");
      if (defaults.status != 0 || !defaults.out.empty()) return std::string("a default route: ") + defaults.out;
    }
    // Neither family routes a public address anywhere.
    for (const char* target : {"192.0.2.1", "2001:db8::1"}) {
      const auto route = sealed_run(ns + " route get " + target);
      if (route.status == 0) return std::string("a route to ") + target + ": " + route.out;
    }
    const auto links = sealed_run(ns + " -o link show");
    std::size_t count = 0;
    for (std::size_t at = 0; (at = links.out.find('\n', at)) != std::string::npos; ++at) ++count;
    if (count != 2) return "links other than loopback and the pair: " + links.out;
    const auto by_pair = sealed_run(ns + " -6 route get " + peer);
    if (by_pair.status != 0 || by_pair.out.find("dev " + link) == std::string::npos) {
      return peer + " is not reached by the pair: " + by_pair.out;
    }
    return {};
  }

  std::string client, server, client_link, server_link;
  std::string why_not;
  bool made_any = false;
};

// A server on [fec0::2] in the server's namespace that answers every connection with a slow,
// endless HTTP body until it is stopped.
class SlowServer {
 public:
  explicit SlowServer(const std::string& netns) {
    std::promise<int> bound;
    auto port = bound.get_future();
    thread_ = std::thread([this, netns, bound = std::move(bound)]() mutable { serve(netns, bound); });
    port_ = port.get();
  }
  ~SlowServer() {
    stop_ = true;
    thread_.join();
  }
  int port() const { return port_; }

 private:
  void serve(const std::string& netns, std::promise<int>& bound) {
    if (!sealed_enter(netns)) {
      bound.set_value(-1);
      return;
    }
    const int listener = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    ::inet_pton(AF_INET6, "fec0::2", &addr.sin6_addr);
    socklen_t len = sizeof addr;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 4) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      if (listener >= 0) ::close(listener);
      bound.set_value(-1);
      return;
    }
    bound.set_value(ntohs(addr.sin6_port));
    std::vector<int> peers;
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n";
    const std::string chunk(2048, 'x');
    while (!stop_) {
      pollfd p{listener, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) {
        const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (peer >= 0) {
          [[maybe_unused]] const auto n = ::send(peer, head.data(), head.size(), MSG_NOSIGNAL);
          peers.push_back(peer);
        }
      }
      for (auto it = peers.begin(); it != peers.end();) {
        if (::send(*it, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0 && errno != EAGAIN) {
          ::close(*it);
          it = peers.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (const int peer : peers) ::close(peer);
    ::close(listener);
  }

  std::thread thread_;
  std::atomic<bool> stop_{false};
  int port_ = -1;
};

// A program run only under `ip netns exec` in the named namespace (the daemon, or curl); `ip`
// execs the program itself, so the child's pid is the program's.
class SealedChild {
 public:
  SealedChild(const std::string& netns, const std::vector<std::string>& argv, const std::vector<std::string>& env,
              const fs::path& log) {
    std::vector<std::string> command{"ip", "netns", "exec", netns};
    command.insert(command.end(), argv.begin(), argv.end());
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> args;
      for (const auto& a : command) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
  }
  ~SealedChild() { stop(SIGKILL); }
  void stop(int signal_number) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal_number);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

bool sealed_wait_for(const fs::path& log, const std::string& text) {
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < until) {
    if (sealed_read(log).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// One connection to the daemon's socket (a Unix socket path, reachable from any namespace).
class SealedLink {
 public:
  explicit SealedLink(const fs::path& socket_path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof(addr.sun_path) - 1);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~SealedLink() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return fd_ >= 0; }

  // The reply to `method` (pushes in between are skipped), or null when none came.
  ondac::Json ask(const std::string& method, const std::string& params) {
    const std::string id = std::to_string(++next_id_);
    const std::string line =
        R"({"jsonrpc":"2.0","method":")" + method + R"(","params":)" + params + R"(,"id":)" + id + "}\n";
    if (::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return nullptr;
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
      for (std::size_t end; (end = buffer_.find('\n')) != std::string::npos;) {
        auto read = ondac::read_json(std::string_view(buffer_).substr(0, end));
        buffer_.erase(0, end + 1);
        if (read.ok() && read->contains("id") && (*read)["id"] == std::stoi(id)) return *read;
      }
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char buf[65536];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return nullptr;
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
    return nullptr;
  }

 private:
  int fd_ = -1;
  int next_id_ = 0;
  std::string buffer_;
};

// The bytes the daemon last counted for a process named `name`, or -1 when it lists none.
double sealed_net_bytes(const ondac::Json& reply, const std::string& name) {
  if (!reply.is_object() || !reply.contains("result")) return -1;
  const ondac::Json& result = reply["result"];
  const ondac::Json* rows = &result;
  if (result.is_object() && result.contains("processes")) rows = &result["processes"];
  ondac::Json one = ondac::Json::array();
  if (result.is_object() && result.contains("process")) {
    one.push_back(result["process"]);
    rows = &one;
  }
  if (!rows->is_array()) return -1;
  double best = -1;
  for (const auto& row : *rows) {
    const ondac::Json& sample = row.contains("sample") ? row["sample"] : row;
    if (!sample.contains("name") || sample["name"] != name) continue;
    if (sample.contains("net_io_delta") && sample["net_io_delta"].is_number()) {
      best = std::max(best, sample["net_io_delta"].get<double>());
    } else {
      best = std::max(best, 0.0);
    }
  }
  return best;
}

TEST(SealedNetworkE2e, CurlInTheDaemonsNamespaceIsCountedPlacedAndRaisesANewNetwork) {
  if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
  if (!sealed_has_program("ip")) GTEST_SKIP() << "ip (iproute2) is not installed";
  if (!sealed_has_program("curl")) GTEST_SKIP() << "curl is not installed";
  SealedPair net;
  if (!net.why_not.empty()) GTEST_SKIP() << "the sealed namespaces could not be made: " << net.why_not;
  // Before any traffic: no way out of either namespace.
  const std::string client_out = net.way_out(net.client, net.client_link, "fec0::2");
  ASSERT_EQ(client_out, "") << "the client namespace is not sealed";
  const std::string server_out = net.way_out(net.server, net.server_link, "fec0::1");
  ASSERT_EQ(server_out, "") << "the server namespace is not sealed";

  ondac::daemon::testing::TempDir home;
  const fs::path pack = home.path() / "geoip.pack";
  {
    const auto bytes = ondac::daemon::geo::test::fixture_bytes(ondac::daemon::geo::test::standard_fixture());
    std::ofstream out(pack, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // The store the daemon will open, with new-network learning started long ago.
  fs::create_directories(home.path() / ".ondac");
  {
    auto store = ondac::storage::Storage::open(home.path() / ".ondac" / "daemon.db");
    ASSERT_TRUE(store.ok()) << store.error().message();
    ASSERT_TRUE(ondac::storage::Storage::wait(store.value()->set_setting("network_learning_since", "0")).ok());
  }

  SlowServer server(net.server);
  ASSERT_GT(server.port(), 0) << "the server could not listen on [fec0::2]";

  const std::vector<std::string> env{"ONDACD_MODE=user", "HOME=" + home.path().string(),
                                     "ONDACD_GEOIP_PACK=" + pack.string()};
  const fs::path log = home.path() / "ondacd.log";
  const fs::path socket = home.path() / ".ondac" / "daemon.sock";
  SealedChild daemon(net.client, {ONDACD_PATH}, env, log);
  ASSERT_TRUE(sealed_wait_for(log, "ondacd ready")) << sealed_read(log);

  // A subscriber makes the process pass read the traffic every second and the scan run.
  SealedLink subscriber(socket);
  ASSERT_TRUE(subscriber.connected());
  ASSERT_TRUE(subscriber.ask("Subscribe", "{}").contains("result"));

  const std::string url = "http://[fec0::2]:" + std::to_string(server.port()) + "/";
  SealedChild curl(net.client, {"curl", "-6", "-s", "-o", "/dev/null", "--max-time", "600", url}, {},
                   home.path() / "curl.log");

  // The daemon counts curl's bytes and lists its connection, within a bound.
  SealedLink asker(socket);
  ASSERT_TRUE(asker.connected());
  double counted = -1;
  bool listed = false;
  const auto until = std::chrono::steady_clock::now() + 90s;
  while (std::chrono::steady_clock::now() < until && (counted <= 0 || !listed)) {
    // Asked by name and pid: a busy machine's top 500 need not hold an idle curl.
    const std::string detail = R"({"name":"curl","pid":)" + std::to_string(curl.pid()) + "}";
    counted = std::max(counted, sealed_net_bytes(asker.ask("GetProcessDetail", detail), "curl"));
    const auto connections = asker.ask("GetConnections", "{}");
    listed = listed || ondac::write_json_value(connections).find("fec0::2") != std::string::npos;
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_GT(counted, 0) << "no bytes counted for curl in the daemon's namespace\n" << sealed_read(log);
  EXPECT_TRUE(listed) << "curl's connection to fec0::2 was not listed";

  // The final flush judges the held host traffic: curl reached AS 64512 for the first time.
  daemon.stop(SIGTERM);
  curl.stop(SIGKILL);
  const std::string text = sealed_read(log);
  const auto line_at = text.find("Process reached a network it did not use in the last 7 days");
  ASSERT_NE(line_at, std::string::npos) << text;
  const auto line_start = text.rfind('\n', line_at);
  const auto from = line_start == std::string::npos ? 0 : line_start + 1;
  const std::string line = text.substr(from, text.find('\n', line_at) - from);
  EXPECT_NE(line.find(" INFO "), std::string::npos) << line;
  EXPECT_NE(line.find("process=curl"), std::string::npos) << line;
  EXPECT_NE(line.find("asn=64512"), std::string::npos) << line;
  EXPECT_NE(line.find("Sealed Test Net"), std::string::npos) << line;

  // What was stored carries its place when read back.
  const fs::path second_log = home.path() / "second.log";
  SealedChild again(net.client, {ONDACD_PATH}, env, second_log);
  ASSERT_TRUE(sealed_wait_for(second_log, "ondacd ready")) << sealed_read(second_log);
  SealedLink reader(socket);
  ASSERT_TRUE(reader.connected());
  const auto traffic = reader.ask("GetHostTraffic", R"({"since":0,"process":"curl"})");
  ASSERT_TRUE(traffic.contains("result")) << traffic;
  bool placed = false;
  for (const auto& row : traffic["result"]) {
    if (row["remote_ip"] != "fec0::2") continue;
    placed = true;
    EXPECT_EQ(row["process"], "curl");
    EXPECT_EQ(row["asn"], 64512);
    EXPECT_EQ(row["scope"], "public");
    EXPECT_EQ(row["org"], "Sealed Test Net");
    EXPECT_GT(row["bytes_in"].get<double>(), 0);
  }
  EXPECT_TRUE(placed) << traffic;
}

// The bytes the store holds for one process run's pid, summed over its rows; -1 when it is unreadable.
long long sealed_stored_bytes(const fs::path& db, pid_t pid) {
  sqlite3* handle = nullptr;
  if (::sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    ::sqlite3_close(handle);
    return -1;
  }
  long long bytes = -1;
  sqlite3_stmt* query = nullptr;
  if (::sqlite3_prepare_v2(handle, "SELECT COALESCE(SUM(net_io_delta), 0) FROM process_snapshots WHERE pid = ?",
                           -1, &query, nullptr) == SQLITE_OK &&
      ::sqlite3_bind_int(query, 1, pid) == SQLITE_OK && ::sqlite3_step(query) == SQLITE_ROW) {
    bytes = ::sqlite3_column_int64(query, 0);
  }
  ::sqlite3_finalize(query);
  ::sqlite3_close(handle);
  return bytes;
}

// Without a subscriber the daemon reads the network every 15 s. A download over the loopback of
// its namespace, right after its first reading and ended before the stop, is stored at the stop
// for both ends: the server that lives on, and the client that ended unread by any pass.
TEST(SealedNetworkE2e, AStopStoresWhatBothEndsMovedSinceTheLastReading) {
  if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
  if (!sealed_has_program("ip")) GTEST_SKIP() << "ip (iproute2) is not installed";
  SealedPair net;
  if (!net.why_not.empty()) GTEST_SKIP() << "the sealed namespaces could not be made: " << net.why_not;
  ASSERT_EQ(net.way_out(net.client, net.client_link, "fec0::2"), "") << "the client namespace is not sealed";

  ondac::daemon::testing::TempDir home;
  const std::vector<std::string> env{"ONDACD_MODE=user", "HOME=" + home.path().string()};
  const fs::path log = home.path() / "ondacd.log";
  const fs::path socket = home.path() / ".ondac" / "daemon.sock";
  SealedChild daemon(net.client, {ONDACD_PATH}, env, log);
  ASSERT_TRUE(sealed_wait_for(log, "ondacd ready")) << sealed_read(log);
  SealedLink asker(socket);
  ASSERT_TRUE(asker.connected());
  // Every run stored, whatever its score.
  ASSERT_TRUE(asker.ask("AddWatch", R"({"all":true})").contains("result"));
  // The first pass has read the network: the next reading is 15 s away.
  bool sampled = false;
  const auto until = std::chrono::steady_clock::now() + 90s;
  while (!sampled && std::chrono::steady_clock::now() < until) {
    const auto status = asker.ask("GetStatus", "{}");
    sampled = status.contains("result") && status["result"].contains("collector") &&
              status["result"]["collector"]["last_sample_at"].is_number();
    if (!sampled) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(sampled) << "no pass in 90 s\n" << sealed_read(log);

  // Each end a process of its own in the daemon's namespace: a server that sends the bytes and
  // then waits to be let go, and a client that receives them all and ends.
  constexpr std::size_t kBytes = 5'000'000;
  int port_pipe[2];
  int hold[2];
  ASSERT_EQ(::pipe2(port_pipe, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
  const pid_t server = ::fork();
  ASSERT_GE(server, 0);
  if (server == 0) {
    ::close(port_pipe[0]);
    ::close(hold[1]);
    if (!sealed_enter(net.client)) ::_exit(2);
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::write(port_pipe[1], &addr.sin_port, sizeof addr.sin_port) != sizeof addr.sin_port) {
      ::_exit(3);
    }
    const int peer = ::accept(listener, nullptr, nullptr);
    static char chunk[65536];
    for (std::size_t sent = 0; peer >= 0 && sent < kBytes;) {
      const auto n = ::write(peer, chunk, std::min(sizeof chunk, kBytes - sent));
      if (n <= 0) ::_exit(4);
      sent += static_cast<std::size_t>(n);
    }
    ::close(peer);
    char end = 0;
    (void)::read(hold[0], &end, 1);
    ::_exit(0);
  }
  ::close(port_pipe[1]);
  ::close(hold[0]);
  in_port_t port = 0;
  ASSERT_EQ(::read(port_pipe[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  ::close(port_pipe[0]);
  const pid_t client = ::fork();
  ASSERT_GE(client, 0);
  if (client == 0) {
    if (!sealed_enter(net.client)) ::_exit(2);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = port;
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(3);
    static char chunk[65536];
    std::size_t got = 0;
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) got += static_cast<std::size_t>(n);
    ::_exit(got == kBytes ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(client, &status, 0), client);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  daemon.stop(SIGTERM);
  ::close(hold[1]);
  ASSERT_EQ(::waitpid(server, &status, 0), server);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const fs::path db = home.path() / ".ondac" / "daemon.db";
  EXPECT_GE(sealed_stored_bytes(db, server), static_cast<long long>(kBytes)) << sealed_read(log);
  EXPECT_GE(sealed_stored_bytes(db, client), static_cast<long long>(kBytes)) << sealed_read(log);
}

}  // namespace
