// The RPC server over a real Unix socket in a temporary directory: framing, the line limit, push
// forwarding and lag, restart, peer admission and caller kinds. Every wait is for an event (a
// reply, a closed socket, a subscriber count), never for a span of time.

#include <gtest/gtest.h>

#include <grp.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "../core/temp_dir.hpp"
#include "lib/json_value.hpp"
#include "lib/log.hpp"
#include "lib/push.hpp"
#include "rpc/connection.hpp"
#include "rpc/identity.hpp"
#include "rpc/line_budget.hpp"
#include "rpc/listener.hpp"
#include "rpc/peer_warnings.hpp"
#include "rpc/process_tree.hpp"
#include "rpc/reply_budget.hpp"
#include "rpc/reply_text.hpp"
#include "rpc/server.hpp"
#include "spine/state.hpp"
#include "spine/state_lock.hpp"
#include "sync/broadcast.hpp"
#include "lib/json_text.hpp"

namespace ondac::daemon::rpc {
namespace {

constexpr const char* kTransportNope = R"({"jsonrpc":"2.0","method":"Nope","id":7})";
constexpr const char* kTransportNopeReply =
    R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found: Nope. Call 'Describe' for available methods."},"id":7})";

// Waits for a condition another thread makes true; fails the test (instead of hanging) only if it
// never comes.
template <class F>
bool transport_eventually(F&& done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::yield();
  }
  return true;
}

// A plain blocking client of the socket.
class TransportPeer {
 public:
  explicit TransportPeer(const std::filesystem::path& socket) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    timeval guard{60, 0};  // a broken server fails the test instead of hanging it
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  }
  ~TransportPeer() { ::close(fd_); }
  TransportPeer(const TransportPeer&) = delete;
  TransportPeer& operator=(const TransportPeer&) = delete;

  bool connected() const { return connected_; }

  // False once the daemon stopped taking bytes (it closed the connection).
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  void shut_write() { ::shutdown(fd_, SHUT_WR); }

  // Bytes the daemon sent that this peer has not read yet.
  std::size_t queued() const {
    int n = 0;
    return ::ioctl(fd_, FIONREAD, &n) == 0 && n > 0 ? static_cast<std::size_t>(n) : 0;
  }

  // The next line without its newline; none when the connection ended first.
  std::optional<std::string> line() {
    for (;;) {
      const auto newline = pending_.find('\n');
      if (newline != std::string::npos) {
        std::string out = pending_.substr(0, newline);
        pending_.erase(0, newline + 1);
        return out;
      }
      char buffer[65536];
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) return std::nullopt;
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  // Reads until the daemon closes the connection; the bytes read, with those already taken in.
  std::size_t drain() {
    std::size_t total = pending_.size();
    pending_.clear();
    char buffer[65536];
    ssize_t n = 0;
    while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) total += static_cast<std::size_t>(n);
    return total;
  }

  // True when the daemon closed the connection without sending anything more.
  bool closed_without_reply() {
    char c = 0;
    const ssize_t n = ::read(fd_, &c, 1);
    return pending_.empty() && (n == 0 || (n < 0 && errno == ECONNRESET));
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string pending_;
};

struct TransportRun {
  int status = -1;
  std::string out;
};

// Runs `program` with `args`, collecting its standard output.
TransportRun transport_run(const std::string& program, const std::vector<std::string>& args) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  TransportRun run;
  if (rc == 0) {
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) run.out.append(buffer, static_cast<std::size_t>(n));
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  ::close(pipe_fds[0]);
  return run;
}

// The trusted test client whose path ends with `name`.
std::optional<std::string> transport_client(const std::vector<std::string>& paths, std::string_view name) {
  for (const auto& p : paths) {
    if (p.ends_with(name) && std::filesystem::exists(p)) return p;
  }
  return std::nullopt;
}

class TransportServer : public ::testing::Test {
 protected:
  void start(PeerPolicy policy = PeerPolicy{static_cast<std::uint32_t>(::geteuid()), std::nullopt},
             std::shared_ptr<LineBudget> budget = nullptr) {
    auto listener = server::setup_listener(socket_path());
    ASSERT_TRUE(listener.ok()) << listener.error();
    auto server = std::make_unique<RpcServer>(std::move(listener).value(), state_, nullptr, nullptr, push_,
                                              token_, workers_.get_executor());
    server->set_peer_policy(policy);
    if (budget) server->set_partial_line_budget(std::move(budget));
    if (reply_budget_) server->set_reply_budget(reply_budget_);
    if (peer_warnings_) server->set_peer_warnings(peer_warnings_);
    asio::co_spawn(io_, RpcServer::run(std::move(server)), [this](std::exception_ptr) { finished_ = true; });
    thread_ = std::thread([this] { io_.run(); });
  }

  void TearDown() override {
    token_.cancel();
    if (thread_.joinable()) {
      EXPECT_TRUE(transport_eventually([&] { return finished_.load(); }));
      io_.stop();
      thread_.join();
    }
    workers_.join();
    log::set_filter("ondacd=info");
  }

  std::filesystem::path socket_path() const { return dir_ / "run" / "ondacd.sock"; }

  // Runs `body` on the event loop thread and waits for it.
  template <class F>
  auto on_loop(F body) {
    std::packaged_task<decltype(body())()> task(std::move(body));
    auto result = task.get_future();
    asio::post(io_, [&task] { task(); });
    return result.get();
  }

  testing::TempDir dir_;
  std::shared_ptr<SharedState> state_ = share_state(DaemonState{});
  sync::BroadcastSender<PushEvent> push_{64};
  sync::CancellationToken token_;
  asio::io_context io_{1};
  asio::thread_pool workers_{1};
  std::thread thread_;
  std::atomic<bool> finished_{false};
  // Set before `start` to bound the replies waiting for their readers with it.
  std::shared_ptr<ReplyBudget> reply_budget_;
  // Set before `start` to space the peers' warnings on a clock of the test's.
  std::shared_ptr<PeerWarnings> peer_warnings_;
};

TEST_F(TransportServer, EmptyLineThenUnknownMethodInOneWrite) {
  start();
  TransportPeer peer(socket_path());
  ASSERT_TRUE(peer.connected());
  ASSERT_TRUE(peer.send(std::string("\n") + kTransportNope + "\n"));
  const auto first = peer.line();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->starts_with(R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error: )")) << *first;
  EXPECT_TRUE(first->ends_with(R"("}})")) << *first;  // no id member
  EXPECT_EQ(peer.line(), kTransportNopeReply);
  // The connection stays usable.
  ASSERT_TRUE(peer.send("  \n"));
  EXPECT_NE(peer.line()->find("-32700"), std::string::npos);
}

TEST_F(TransportServer, LastLineWithoutNewlineIsAnsweredBeforeTheEnd) {
  start();
  TransportPeer peer(socket_path());
  ASSERT_TRUE(peer.send(kTransportNope));
  peer.shut_write();
  EXPECT_EQ(peer.line(), kTransportNopeReply);
  EXPECT_TRUE(peer.closed_without_reply());
}

TEST_F(TransportServer, LineLimitIsOneMebibyteIncludingTheNewline) {
  start();
  auto padded = [](std::size_t total) {
    std::string line = R"({"jsonrpc":"2.0","method":"Nope","id":7)";
    line.append(total - line.size() - 2, ' ');
    return line + "}\n";
  };
  // A peer stalled halfway through a line, and a bystander: neither is harmed by the others.
  TransportPeer stalled(socket_path());
  ASSERT_TRUE(stalled.send(R"({"jsonrpc":"2.0",)"));
  TransportPeer bystander(socket_path());

  TransportPeer exact(socket_path());
  ASSERT_TRUE(exact.send(padded(kMaxRequestLine)));
  EXPECT_EQ(exact.line(), kTransportNopeReply);

  ::testing::internal::CaptureStderr();
  TransportPeer over(socket_path());
  (void)over.send(padded(kMaxRequestLine + 1));
  const bool closed = over.closed_without_reply();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(closed);
  EXPECT_NE(log.find("RPC request too large (1048577 bytes), dropping client"), std::string::npos) << log;

  ASSERT_TRUE(bystander.send(std::string(kTransportNope) + "\n"));
  EXPECT_EQ(bystander.line(), kTransportNopeReply);
  ASSERT_TRUE(stalled.send(R"("method":"Nope","id":7})" "\n"));
  EXPECT_EQ(stalled.line(), kTransportNopeReply);
}

// A clock for the line budget that moves only when the test moves it.
struct TransportFakeClock {
  std::shared_ptr<std::atomic<std::int64_t>> ms = std::make_shared<std::atomic<std::int64_t>>(0);
  LineBudget::Clock clock() const {
    return [ms = ms] { return LineBudget::TimePoint{} + std::chrono::milliseconds(ms->load()); };
  }
  void advance(std::chrono::milliseconds by) const { *ms += by.count(); }
};

// Unfinished lines share one bound: the line that has waited longest for a byte gives way to a
// line that needs room (its connection ends, with a warning, and its share is given back), the
// others finish their lines, a bystander is answered, a bad line cut short by its peer is answered
// with only the start of its token, and only a line the whole bound could not hold is refused.
TEST_F(TransportServer, UnfinishedLinesShareOneBound) {
  const TransportFakeClock time;
  auto budget = std::make_shared<LineBudget>(1000000, kPartialLineIdleLimit, time.clock());
  start(PeerPolicy{static_cast<std::uint32_t>(::geteuid()), std::nullopt}, budget);
  std::string request = R"({"jsonrpc":"2.0","method":"Nope","id":7)";
  request.append(400000 - request.size(), ' ');
  const std::string unterminated = R"({"jsonrpc":"2.0","method":")" + std::string(400000 - 27, 'x');

  TransportPeer first(socket_path());
  ASSERT_TRUE(first.send(request));
  ASSERT_TRUE(transport_eventually([&] { return budget->held() == 400000; }));
  time.advance(std::chrono::seconds(1));
  TransportPeer second(socket_path());
  ASSERT_TRUE(second.send(unterminated));
  ASSERT_TRUE(transport_eventually([&] { return budget->held() == 800000; }));
  time.advance(std::chrono::seconds(1));

  log::Capture capture;
  TransportPeer third(socket_path());
  ASSERT_TRUE(third.send(request));
  EXPECT_TRUE(first.closed_without_reply());
  ASSERT_TRUE(transport_eventually([&] { return budget->held() == 800000; }));
  EXPECT_EQ(capture.count("Unfinished RPC request line of 400000 bytes had waited longest (2 s) when another "
                          "needed room, dropping client"),
            1u);

  TransportPeer bystander(socket_path());
  ASSERT_TRUE(bystander.send(R"({"jsonrpc":"2.0","method":"GetStatus","id":1})" "\n"));
  const auto status = bystander.line();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->starts_with(R"({"jsonrpc":"2.0","result":{)")) << *status;

  ASSERT_TRUE(third.send("}\n"));
  EXPECT_EQ(third.line(), kTransportNopeReply);
  second.shut_write();
  const auto parse_error = second.line();
  ASSERT_TRUE(parse_error);
  EXPECT_LT(parse_error->size(), 300u);
  EXPECT_NE(parse_error->find(R"(last read: '\")" + std::string(39, 'x') + "...'"), std::string::npos)
      << *parse_error;
  EXPECT_TRUE(second.closed_without_reply());
  ASSERT_TRUE(transport_eventually([&] { return budget->held() == 0; }));

  TransportPeer huge(socket_path());
  (void)huge.send(std::string(1000001, ' '));
  EXPECT_TRUE(huge.closed_without_reply());
  EXPECT_EQ(capture.count("Unfinished RPC request lines would hold more than 1000000 bytes in all"), 1u);
  // Room again for a whole line.
  TransportPeer fourth(socket_path());
  ASSERT_TRUE(fourth.send(request + "}\n"));
  EXPECT_EQ(fourth.line(), kTransportNopeReply);
  EXPECT_TRUE(transport_eventually([&] { return budget->held() == 0; }));
}

// The daemon's own bound filled by peers that each sit on a line of nearly a mebibyte: a new
// client's request of 14 KB, and a request written in two pieces, are answered all the same; the
// holders that waited longest are the ones that go.
TEST_F(TransportServer, IdleHoldersNeverLockOutAnotherClient) {
  const TransportFakeClock time;
  auto budget = std::make_shared<LineBudget>(kPartialLineBudget, kPartialLineIdleLimit, time.clock());
  start(PeerPolicy{static_cast<std::uint32_t>(::geteuid()), std::nullopt}, budget);
  constexpr std::size_t kHolders = kPartialLineBudget / kMaxRequestLine + 1;
  const std::string partial(kMaxRequestLine - 1, ' ');
  std::vector<std::unique_ptr<TransportPeer>> holders;
  for (std::size_t i = 0; i < kHolders; ++i) {
    holders.push_back(std::make_unique<TransportPeer>(socket_path()));
    ASSERT_TRUE(holders.back()->send(partial));
    const std::size_t full = std::min(i + 1, kHolders - 1) * partial.size();
    ASSERT_TRUE(transport_eventually([&] { return budget->held() == full; })) << i;
    time.advance(std::chrono::milliseconds(100));  // all well within the idle limit
  }
  EXPECT_TRUE(holders[0]->closed_without_reply());

  std::string large = R"({"jsonrpc":"2.0","method":"GetStatus","id":2)";
  large.append(14000 - large.size() - 2, ' ');
  large += "}\n";
  TransportPeer client(socket_path());
  ASSERT_TRUE(client.send(large));
  const auto answer = client.line();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->starts_with(R"({"jsonrpc":"2.0","result":{)")) << *answer;
  EXPECT_NE(answer->find(R"("id":2)"), std::string::npos);
  EXPECT_TRUE(holders[1]->closed_without_reply());

  TransportPeer split(socket_path());
  ASSERT_TRUE(split.send(R"({"jsonrpc":"2.0","meth)"));
  time.advance(std::chrono::milliseconds(100));
  ASSERT_TRUE(split.send(R"(od":"GetStatus","id":3})" "\n"));
  const auto second_answer = split.line();
  ASSERT_TRUE(second_answer);
  EXPECT_TRUE(second_answer->starts_with(R"({"jsonrpc":"2.0","result":{)")) << *second_answer;

  // The newest holder is still served: its line, finished, is answered (a parse error).
  ASSERT_TRUE(holders.back()->send("\n"));
  const auto last = holders.back()->line();
  ASSERT_TRUE(last);
  EXPECT_NE(last->find("-32700"), std::string::npos) << *last;
}

// A line that gets no byte for the idle limit is dropped even while the bound has room.
TEST_F(TransportServer, UnfinishedLineIdlePastTheLimitIsDropped) {
  auto budget = std::make_shared<LineBudget>(kPartialLineBudget, std::chrono::milliseconds(1));
  start(PeerPolicy{static_cast<std::uint32_t>(::geteuid()), std::nullopt}, budget);
  log::Capture capture;
  TransportPeer stalled(socket_path());
  ASSERT_TRUE(stalled.send(R"({"jsonrpc":"2.0",)"));
  EXPECT_TRUE(stalled.closed_without_reply());
  EXPECT_TRUE(transport_eventually([&] { return budget->held() == 0; }));
  EXPECT_EQ(capture.count("Unfinished RPC request line of 17 bytes got no byte for "), 1u);
  // A line that comes whole is never idle.
  TransportPeer whole(socket_path());
  ASSERT_TRUE(whole.send(std::string(kTransportNope) + "\n"));
  EXPECT_EQ(whole.line(), kTransportNopeReply);
}

// The budget's rules on its own clock: room is made by dropping the line that waited longest (the
// one growing never counts), a line the whole bound cannot hold is refused without dropping any,
// and the idle limit is measured from each line's last byte.
TEST(TransportLineBudget, LongestWaitingGivesWayAndIdleLinesEnd) {
  const TransportFakeClock time;
  auto budget = std::make_shared<LineBudget>(100, std::chrono::seconds(30), time.clock());
  std::vector<std::pair<char, LineDrop>> drops;
  auto share = [&](char name) {
    return std::make_unique<LineBudget::Share>(budget, [&drops, name](LineDrop why) { drops.emplace_back(name, why); });
  };
  auto a = share('a');
  auto b = share('b');
  auto c = share('c');
  ASSERT_TRUE(a->hold(40));
  time.advance(std::chrono::seconds(1));
  ASSERT_TRUE(b->hold(40));
  time.advance(std::chrono::seconds(1));
  ASSERT_TRUE(c->hold(20));
  EXPECT_EQ(budget->held(), 100u);
  time.advance(std::chrono::seconds(1));
  // a waited longest, but it is the one that grows: b goes.
  ASSERT_TRUE(a->hold(50));
  EXPECT_EQ(drops, (std::vector<std::pair<char, LineDrop>>{{'b', LineDrop::Room}}));
  EXPECT_EQ(budget->held(), 70u);
  EXPECT_EQ(b->dropped(), LineDrop::Room);
  EXPECT_FALSE(b->hold(10));
  EXPECT_EQ(b->bytes(), 0u);

  auto d = share('d');
  EXPECT_FALSE(d->hold(101));
  EXPECT_EQ(drops.size(), 1u);
  EXPECT_EQ(budget->held(), 70u);

  // c's last byte came at 2 s, a's at 3 s.
  time.advance(std::chrono::seconds(28));  // 31 s
  EXPECT_EQ(c->idle_left(), std::chrono::seconds(1));
  EXPECT_FALSE(c->drop_if_idle());
  time.advance(std::chrono::seconds(1));  // 32 s
  EXPECT_EQ(c->idle_left(), std::chrono::seconds(0));
  EXPECT_TRUE(c->drop_if_idle());
  EXPECT_EQ(drops.back(), std::make_pair('c', LineDrop::Idle));
  EXPECT_EQ(budget->held(), 50u);
  time.advance(std::chrono::seconds(1));  // 33 s
  EXPECT_EQ(budget->drop_idle(), 1u);     // a
  EXPECT_EQ(budget->held(), 0u);
  EXPECT_FALSE(a->idle_left());

  // Shrinking always succeeds; a share's bytes go back with it.
  auto e = share('e');
  ASSERT_TRUE(e->hold(100));
  ASSERT_TRUE(e->hold(10));
  EXPECT_EQ(budget->held(), 10u);
  e.reset();
  EXPECT_EQ(budget->held(), 0u);
  EXPECT_EQ(budget->dropped(), 3u);
}

TEST_F(TransportServer, InvalidUtf8EndsTheConnectionWithoutAReply) {
  const TransportFakeClock time;
  peer_warnings_ = std::make_shared<PeerWarnings>(time.clock());
  start();
  log::Capture capture;
  const std::string lines[] = {
      "\xff\n",
      std::string(R"({"jsonrpc":"2.0","method":"N)") + "\xc0\x80" + R"(","id":1})" "\n",
  };
  for (const auto& bad : lines) {
    TransportPeer peer(socket_path());
    ASSERT_TRUE(peer.send(bad + kTransportNope + "\n"));
    EXPECT_TRUE(peer.closed_without_reply());
  }
  // The second within the same period is counted, not said.
  EXPECT_EQ(capture.count("Read error: stream did not contain valid UTF-8"), 1u);
}

// Whatever a peer can make the daemon warn about once a connection or once a request (a line that
// is not UTF-8, a line too long, a refused restart or diagnostic) it can make it warn about as
// often as it likes: each kind is said at once, then at most once a period over all connections,
// with the count of those left out, and a flood of one kind never holds back the first of another.
TEST_F(TransportServer, WarningsAnyPeerCanRaiseAreSpacedWithTheCountLeftOut) {
  const TransportFakeClock time;
  peer_warnings_ = std::make_shared<PeerWarnings>(time.clock());
  start();  // this test program is a caller of kind other: it is refused what it asks
  log::Capture capture;
  const std::string uid = std::to_string(::geteuid());
  struct Case {
    std::string line;
    std::string warning;
    bool ends;  // the connection ends without a reply; else the request is refused (-32010)
  };
  const Case cases[] = {
      {"\xff\n", "Read error: stream did not contain valid UTF-8", true},
      {std::string(kMaxRequestLine + 1, ' '), "RPC request too large (1048577 bytes), dropping client", true},
      {R"({"jsonrpc":"2.0","method":"Restart","id":1})" "\n", "Restart refused uid=" + uid, false},
      {R"({"jsonrpc":"2.0","method":"SampleProcess","params":{"seconds":1},"id":1})" "\n",
       "Diagnostic request refused uid=" + uid, false},
  };
  auto raise = [&](const Case& c) {
    TransportPeer peer(socket_path());
    if (c.ends) {
      (void)peer.send(c.line);
      EXPECT_TRUE(peer.closed_without_reply()) << c.warning;
      return;
    }
    ASSERT_TRUE(peer.send(c.line));
    const auto reply = peer.line();
    ASSERT_TRUE(reply) << c.warning;
    EXPECT_NE(reply->find(R"("code":-32010)"), std::string::npos) << *reply;
  };
  for (int round = 0; round < 5; ++round) {
    for (const auto& c : cases) raise(c);
  }
  for (const auto& c : cases) EXPECT_EQ(capture.count(c.warning), 1u) << c.warning;
  EXPECT_EQ(capture.count("suppressed="), 0u);

  time.advance(std::chrono::duration_cast<std::chrono::milliseconds>(kPeerWarningPeriod));
  for (const auto& c : cases) raise(c);
  for (const auto& c : cases) {
    EXPECT_EQ(capture.count(c.warning), 2u) << c.warning;
    EXPECT_EQ(capture.count(c.warning + " suppressed=4"), 1u) << c.warning;
  }
}

TEST(TransportUtf8, StrictDecoding) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain {\"a\":1}\n", true},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", true},  // é € 😀
      {"\xf4\x8f\xbf\xbf", true},                      // U+10FFFF
      {"\xc0\x80", false},                             // overlong NUL
      {"\xe0\x80\xaf", false},                         // overlong '/'
      {"\xed\xa0\x80", false},                         // a surrogate
      {"\xf4\x90\x80\x80", false},                     // above U+10FFFF
      {"\xe2\x82", false},                             // cut short
      {"\x80", false},                                 // continuation first
      {"\xf8\x88\x80\x80\x80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(json::is_valid_utf8(c.bytes), c.valid) << ::testing::PrintToString(c.bytes);
}

TEST_F(TransportServer, SubscriberGetsOnlyLaterEventsAndLagIsCounted) {
  start();
  auto battery = [](std::uint64_t t) {
    BatteryState b;
    b.timestamp = t;
    return PushEvent{b};
  };
  // Nobody listens yet: this one is never delivered.
  EXPECT_EQ(push_.send(battery(1000)), 0u);

  TransportPeer peer(socket_path());
  ASSERT_TRUE(peer.send(R"({"jsonrpc":"2.0","method":"Subscribe","id":1})" "\n"));
  EXPECT_EQ(peer.line(), R"({"jsonrpc":"2.0","result":{"subscribed":true},"id":1})");
  ASSERT_TRUE(transport_eventually([&] { return push_.receiver_count() == 1; }));

  // 70 events in one turn of the loop: the connection cannot take any before the last is sent.
  ::testing::internal::CaptureStderr();
  on_loop([&] {
    for (std::uint64_t t = 0; t < 70; ++t) push_.send(battery(t));
    return 0;
  });
  for (std::uint64_t t = 6; t < 70; ++t) {
    const auto line = peer.line();
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->starts_with(R"({"jsonrpc":"2.0","method":"BatteryUpdate","params":{)")) << *line;
    EXPECT_NE(line->find("\"timestamp\":" + std::to_string(t) + "}"), std::string::npos) << *line;
  }
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Client lagged, dropped 6 events"), std::string::npos) << log;
  EXPECT_EQ(on_loop([&] { return state_->state.collector.subscriber_lagged_events; }), 6u);

  // Unsubscribed, the connection leaves the channel and answers as before.
  ASSERT_TRUE(peer.send(R"({"jsonrpc":"2.0","method":"Unsubscribe","id":2})" "\n"));
  EXPECT_EQ(peer.line(), R"({"jsonrpc":"2.0","result":{"subscribed":false},"id":2})");
  ASSERT_TRUE(transport_eventually([&] { return push_.receiver_count() == 0; }));
}

// Lines far longer than the socket takes at once, to a peer that lets the daemon fill the socket
// before it reads: a reply (its text and its newline go out together) and a process snapshot with
// a small event behind it arrive whole, byte for byte and in order.
TEST_F(TransportServer, LinesLongerThanTheSocketBufferArriveWholeAndInOrder) {
  start();
  TransportPeer peer(socket_path());
  // The reply carries the request's id as sent: a reply of close to a mebibyte.
  const std::string id(1000000, 'i');
  ASSERT_TRUE(peer.send(R"({"jsonrpc":"2.0","method":"Nope","id":")" + id + R"("})" "\n"));
  ASSERT_TRUE(transport_eventually([&] { return peer.queued() >= 131072; }));
  EXPECT_EQ(peer.line(),
            R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found: Nope. Call 'Describe' for available methods."},"id":")" +
                id + R"("})");

  ASSERT_TRUE(peer.send(R"({"jsonrpc":"2.0","method":"Subscribe","id":8})" "\n"));
  EXPECT_EQ(peer.line(), R"({"jsonrpc":"2.0","result":{"subscribed":true},"id":8})");
  ASSERT_TRUE(transport_eventually([&] { return push_.receiver_count() == 1; }));
  // Well over what the daemon asks of the kernel for a subscriber's socket.
  auto list = std::make_shared<std::vector<ScoredProcess>>();
  for (std::int32_t pid = 1; pid <= 5000; ++pid) {
    ScoredProcess p;
    p.sample.pid = pid;
    p.sample.name = std::string(1500, static_cast<char>('a' + pid % 26));
    list->push_back(std::move(p));
  }
  const PushEvent snapshot{ProcessSnapshotList(std::move(list))};
  const std::string snapshot_line = *shared_notification_line(snapshot);
  ASSERT_GT(snapshot_line.size(), 8000000u);
  BatteryState battery;
  battery.timestamp = 42;
  on_loop([&] {
    push_.send(snapshot);
    push_.send(PushEvent{battery});
    return 0;
  });
  ASSERT_TRUE(transport_eventually([&] { return peer.queued() >= 131072; }));
  const auto first = peer.line();
  ASSERT_TRUE(first);
  EXPECT_TRUE(*first + "\n" == snapshot_line)
      << first->size() << " bytes against " << snapshot_line.size();
  std::string battery_line = *shared_notification_line(PushEvent{battery});
  battery_line.pop_back();
  EXPECT_EQ(peer.line(), battery_line);
}

// The snapshot lines written for subscribers are kept while any subscriber stays and let go of
// when the last one leaves, by unsubscribing or by closing its connection.
TEST_F(TransportServer, TheLastSubscriberToLeaveLetsTheKeptLinesGo) {
  start();
  auto list = std::make_shared<std::vector<ScoredProcess>>(3);
  for (std::size_t i = 0; i < list->size(); ++i) (*list)[i].sample.pid = 70 + static_cast<std::int32_t>(i);
  const PushEvent snapshot{ProcessSnapshotList(list)};
  TransportPeer leaving(socket_path());
  std::optional<TransportPeer> staying;
  staying.emplace(socket_path());
  for (auto* peer : {&leaving, &*staying}) {
    ASSERT_TRUE(peer->send(R"({"jsonrpc":"2.0","method":"Subscribe","id":1})" "\n"));
    EXPECT_EQ(peer->line(), R"({"jsonrpc":"2.0","result":{"subscribed":true},"id":1})");
  }
  ASSERT_TRUE(transport_eventually([&] { return push_.receiver_count() == 2; }));
  on_loop([&] { return push_.send(snapshot); });
  const auto sent = leaving.line();
  ASSERT_TRUE(sent);
  EXPECT_EQ(staying->line(), sent);
  const SharedLine kept = shared_notification_line(snapshot);
  EXPECT_EQ(*kept, *sent + "\n");

  // Every step of a connection runs on the loop's one thread: a round trip through it waits for
  // what the connection does as its subscriber leaves.
  ASSERT_TRUE(leaving.send(R"({"jsonrpc":"2.0","method":"Unsubscribe","id":2})" "\n"));
  EXPECT_EQ(leaving.line(), R"({"jsonrpc":"2.0","result":{"subscribed":false},"id":2})");
  ASSERT_TRUE(transport_eventually([&] { return push_.receiver_count() == 1; }));
  on_loop([] { return 0; });
  EXPECT_EQ(shared_notification_line(snapshot).get(), kept.get()) << "kept for the subscriber that stays";

  staying.reset();  // closes its connection
  ASSERT_TRUE(transport_eventually([&] { return push_.receiver_count() == 0; }));
  on_loop([] { return 0; });
  const SharedLine written_again = shared_notification_line(snapshot);
  EXPECT_NE(written_again.get(), kept.get());
  EXPECT_EQ(*written_again, *kept);
}

TEST_F(TransportServer, PeerThatNeverReadsHoldsUpOnlyItself) {
  start();
  TransportPeer deaf(socket_path());
  ASSERT_TRUE(deaf.send(R"({"jsonrpc":"2.0","method":"Subscribe","id":1})" "\n"));
  ASSERT_TRUE(transport_eventually([&] { return push_.receiver_count() == 1; }));
  // Far more than a socket buffer holds: the deaf peer's writes stall.
  BatteryState b;
  for (int round = 0; round < 200; ++round) {
    on_loop([&] {
      for (int i = 0; i < 64; ++i) push_.send(PushEvent{b});
      return 0;
    });
  }
  TransportPeer other(socket_path());
  ASSERT_TRUE(other.send(std::string(kTransportNope) + "\n"));
  EXPECT_EQ(other.line(), kTransportNopeReply);
}

// Processes whose tree text is megabytes, far more than a socket holds for a peer that never reads.
std::vector<ScoredProcess> transport_processes(char letter, std::int32_t count = 600) {
  std::vector<ScoredProcess> list;
  for (std::int32_t pid = 1; pid <= count; ++pid) {
    ScoredProcess p;
    p.sample.pid = pid;
    p.sample.ppid = pid / 10;
    p.sample.name = std::string(2000, letter);
    list.push_back(std::move(p));
  }
  return list;
}

std::string transport_ask_tree(int id) {
  return R"({"jsonrpc":"2.0","method":"GetProcessTree","id":)" + std::to_string(id) + "}\n";
}

std::string transport_tree_line(const std::string& tree, int id) {
  return R"({"jsonrpc":"2.0","result":)" + tree + R"(,"id":)" + std::to_string(id) + "}";
}

// What the kernel keeps for a peer that does not read, as the daemon counts it once a write would
// block: the send buffer of an accepted Unix socket, as it starts.
std::size_t transport_kernel_share() {
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // An abstract name: nothing is left on disk.
  const std::string name = "ondac-test-sndbuf-" + std::to_string(::getpid());
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  int size = 0;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(listener, 1) == 0) {
    const int client = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(client, reinterpret_cast<sockaddr*>(&address), length) == 0) {
      const int accepted = ::accept(listener, nullptr, nullptr);
      socklen_t len = sizeof size;
      ::getsockopt(accepted, SOL_SOCKET, SO_SNDBUF, &size, &len);
      ::close(accepted);
    }
    ::close(client);
  }
  ::close(listener);
  return static_cast<std::size_t>(size);
}

// Replies waiting for peers that never read share one bound. The peers asking about one process
// list share its one tree text, counted once, and each its full socket buffer; when a reply needs room, the connections whose
// replies waited longest are ended (with a warning) until it fits, and the others keep theirs: a
// peer that reads gets its reply whole, a stalled peer that starts to read gets the rest of its
// own, and every byte held goes back.
TEST_F(TransportServer, RepliesWaitingForTheirReadersShareOneBound) {
  const auto list_a = transport_processes('a');
  const auto list_b = transport_processes('b');
  const auto list_c = transport_processes('c');
  const std::string tree_a = write_process_tree(list_a);
  const std::string tree_b = write_process_tree(list_b);
  const std::string tree_c = write_process_tree(list_c);
  ASSERT_GT(tree_a.size(), 1000000u);
  const std::size_t envelope = transport_tree_line("", 1).size();
  const std::size_t kernel = transport_kernel_share();
  reply_budget_ = std::make_shared<ReplyBudget>(tree_a.size() * 5 / 2 + 5 * kernel);
  state_->state.processes = list_a;
  start();

  std::vector<std::unique_ptr<TransportPeer>> deaf_a;
  for (int id = 1; id <= 3; ++id) {
    deaf_a.push_back(std::make_unique<TransportPeer>(socket_path()));
    ASSERT_TRUE(deaf_a.back()->send(transport_ask_tree(id)));
  }
  ASSERT_TRUE(transport_eventually([&] { return reply_budget_->waiting() == 3; }));
  EXPECT_TRUE(transport_eventually([&] { return reply_budget_->held() == tree_a.size() + 3 * envelope + 3 * kernel; }))
      << reply_budget_->held();

  // The next pass: its tree fits beside the first.
  on_loop([&] {
    state_->state.processes = list_b;
    return 0;
  });
  TransportPeer deaf_b(socket_path());
  ASSERT_TRUE(deaf_b.send(transport_ask_tree(4)));
  ASSERT_TRUE(transport_eventually([&] { return reply_budget_->waiting() == 4; }));
  EXPECT_TRUE(transport_eventually(
      [&] { return reply_budget_->held() == tree_a.size() + tree_b.size() + 4 * envelope + 4 * kernel; }))
      << reply_budget_->held();

  // A third does not: the first list's text goes only with the last of its three.
  on_loop([&] {
    state_->state.processes = list_c;
    return 0;
  });
  log::Capture capture;
  TransportPeer reader(socket_path());
  ASSERT_TRUE(reader.send(transport_ask_tree(5)));
  const auto line = reader.line();
  ASSERT_TRUE(line);
  EXPECT_TRUE(*line == transport_tree_line(tree_c, 5)) << line->size();
  for (auto& peer : deaf_a) EXPECT_LT(peer->drain(), tree_a.size());
  EXPECT_EQ(reply_budget_->ended(), 3u);
  EXPECT_EQ(capture.count("RPC reply of " + std::to_string(tree_a.size() + envelope) +
                          " bytes had waited longest for its reader"),
            1u);

  const auto rest = deaf_b.line();
  ASSERT_TRUE(rest);
  EXPECT_TRUE(*rest == transport_tree_line(tree_b, 4)) << rest->size();
  EXPECT_TRUE(transport_eventually([&] { return reply_budget_->held() == 0 && reply_budget_->waiting() == 0; }));
}

// A reply that is not shared waits as its text alone: what the budget holds for it is the line's
// bytes and its full socket buffer, nothing of the values it was written from.
TEST_F(TransportServer, AWaitingReplyHoldsItsTextOnly) {
  reply_budget_ = std::make_shared<ReplyBudget>(kReplyBudget);
  std::vector<ScoredProcess> list = transport_processes('d', 500);
  state_->state.processes = list;
  start();
  const std::string ask = R"({"jsonrpc":"2.0","method":"GetProcesses","params":{"top_n":500},"id":1})" "\n";
  TransportPeer reader(socket_path());
  ASSERT_TRUE(reader.send(ask));
  const auto line = reader.line();
  ASSERT_TRUE(line);
  ASSERT_GT(line->size(), 1000000u);
  TransportPeer deaf(socket_path());
  ASSERT_TRUE(deaf.send(ask));
  ASSERT_TRUE(transport_eventually([&] { return reply_budget_->waiting() == 1; }));
  EXPECT_TRUE(transport_eventually([&] { return reply_budget_->held() == line->size() + transport_kernel_share(); }))
      << reply_budget_->held();
  EXPECT_EQ(deaf.line(), line);
  EXPECT_TRUE(transport_eventually([&] { return reply_budget_->held() == 0; }));
}

// A reply's parts make the line the reply gives, whatever its kind, and a result written before the
// reply (its own or one shared) is the body as it stands: a hundred replies of a megabyte are not
// copied on the event loop while other connections wait.
TEST(TransportReplyText, PartsMakeTheReplysLineAndAWrittenResultIsNeverCopied) {
  const std::string written = "[\"" + std::string(100000, 'x') + "\"]";
  auto own = [&](std::optional<Json> id) {
    JsonRpcResponse reply;
    reply.result_text = written;
    reply.id = std::move(id);
    return reply;
  };
  const auto common = std::make_shared<const std::string>(written);
  JsonRpcResponse shared;
  shared.result_shared_text = common;
  shared.id = Json("a");
  const JsonRpcResponse cases[] = {
      own(Json(3)),
      own(std::nullopt),
      shared,
      JsonRpcResponse::ok(Json::parse(R"({"b":[1,2],"a":"\u00e9"})"), Json(5)),
      JsonRpcResponse::err(-32601, "Method not found: x", Json(7)),
  };
  for (const auto& reply : cases) {
    const std::string line = write_response(reply);
    const ReplyText parts = reply_text(reply);
    ASSERT_TRUE(parts.body);
    EXPECT_TRUE(parts.head + *parts.body + parts.tail == line) << line.substr(0, 80);
  }

  JsonRpcResponse mine = own(Json(3));
  const char* text = mine.result_text->data();
  const ReplyText parts = reply_text(std::move(mine));
  EXPECT_EQ(parts.body->data(), text) << "the reply's own text, not a copy";
  EXPECT_EQ(reply_text(shared).body.get(), common.get());
}

// The bound's rules: a shared text counts once, the reply that waited longest goes first (a peer
// that took bytes waits anew), an ended share holds nothing more, a reply larger than the whole
// bound is held once every other has given way, and every byte goes back.
TEST(TransportReplyBudget, LongestWaitingGivesWayAndSharedTextsCountOnce) {
  auto budget = std::make_shared<ReplyBudget>(100);
  std::vector<char> ended;
  auto share = [&](char name) {
    return std::make_unique<ReplyBudget::Share>(budget, [&ended, name] { ended.push_back(name); });
  };
  auto text = [](std::size_t bytes) { return std::make_shared<const std::string>(bytes, 'x'); };
  auto a = share('a');
  auto b = share('b');
  auto c = share('c');
  auto d = share('d');
  const auto common = text(40);
  a->hold(common, 5);
  b->hold(common, 5);
  EXPECT_EQ(budget->held(), 50u);
  c->hold(text(30));
  EXPECT_EQ(budget->held(), 80u);
  EXPECT_EQ(budget->waiting(), 3u);
  a->progress();  // b has waited longest now, then c
  d->hold(text(40));
  EXPECT_EQ(ended, (std::vector<char>{'b', 'c'}));
  EXPECT_EQ(budget->held(), 85u);
  EXPECT_TRUE(b->ended());
  EXPECT_FALSE(a->ended());
  b->hold(text(1));
  EXPECT_EQ(budget->held(), 85u);

  auto e = share('e');
  e->hold(text(150));
  EXPECT_EQ(ended, (std::vector<char>{'b', 'c', 'a', 'd'}));
  EXPECT_EQ(budget->held(), 150u);
  EXPECT_EQ(budget->waiting(), 1u);
  e->release();
  EXPECT_EQ(budget->held(), 0u);

  auto f = share('f');
  f->hold(text(60), 3);
  f.reset();
  EXPECT_EQ(budget->held(), 0u);
  EXPECT_EQ(budget->waiting(), 0u);
  EXPECT_EQ(budget->ended(), 4u);

  // A full socket buffer counts with its reply, once, makes room as a reply does and goes back
  // with it; a share holding nothing counts none.
  auto g = share('g');
  auto h = share('h');
  auto i = share('i');
  g->hold(text(10));
  g->kernel_full(30);
  g->kernel_full(30);
  EXPECT_EQ(budget->held(), 40u);
  i->kernel_full(30);
  EXPECT_EQ(budget->held(), 40u);
  h->hold(text(20));
  h->kernel_full(30);
  EXPECT_EQ(ended, (std::vector<char>{'b', 'c', 'a', 'd'}));
  EXPECT_EQ(budget->held(), 90u);
  h->kernel_full(60);  // 40 + 20 + 60 is past the bound: g gives way
  EXPECT_EQ(ended, (std::vector<char>{'b', 'c', 'a', 'd', 'g'}));
  EXPECT_EQ(budget->held(), 80u);
  h->release();
  EXPECT_EQ(budget->held(), 0u);
}

// The tree is written in the form of every result (members in ascending byte order, the result's
// number and string forms), groups by ascending parent pid, a parent named by its pid's later entry.
TEST(TransportProcessTree, TheTextIsTheTreeInTheFormOfEveryResult) {
  EXPECT_EQ(write_process_tree({}), "[]");
  std::vector<ScoredProcess> list(6);
  const std::tuple<std::int32_t, std::int32_t, const char*> rows[] = {
      {1, 0, "init"}, {300, 200, "b"}, {200, 1, "old"}, {301, 200, "a\"\xff"}, {500, 999, "orphan"}, {200, 1, "shell"},
  };
  for (std::size_t i = 0; i < list.size(); ++i) {
    list[i].sample.pid = std::get<0>(rows[i]);
    list[i].sample.ppid = std::get<1>(rows[i]);
    list[i].sample.name = std::get<2>(rows[i]);
    list[i].score.cpu_component = 0.1f;
  }
  const std::string text = write_process_tree(list);
  const Json tree = Json::parse(text);
  EXPECT_EQ(write_json_value(tree), text);
  ASSERT_EQ(tree.size(), 4u);
  std::vector<std::pair<std::int32_t, Json>> parents;
  for (const auto& group : tree) parents.emplace_back(group["parent_pid"].get<std::int32_t>(), group["parent_name"]);
  EXPECT_EQ(parents, (std::vector<std::pair<std::int32_t, Json>>{
                         {0, nullptr}, {1, "init"}, {200, "shell"}, {999, nullptr}}));
  std::vector<std::int32_t> children;
  for (const auto& child : tree[2]["children"]) children.push_back(child["sample"]["pid"].get<std::int32_t>());
  EXPECT_EQ(children, (std::vector<std::int32_t>{300, 301}));
  EXPECT_EQ(tree[1]["children"].size(), 2u);
}

// One text for each list, written by the worker once for every call that comes while it runs and
// shared while any holder keeps it; work the worker drops drops its callers with it.
TEST(TransportProcessTree, OneTextForEachListWrittenOnTheWorker) {
  auto trees = std::make_shared<ProcessTreeTexts>();
  std::vector<std::function<void()>> jobs;
  const ProcessTreeTexts::Worker worker = [&](std::function<void()> job) { jobs.push_back(std::move(job)); };
  auto run_jobs = [&] {
    auto now = std::move(jobs);
    jobs.clear();
    for (auto& job : now) job();
  };
  std::vector<ProcessTreeTexts::Text> got;
  auto keep = [&](ProcessTreeTexts::Text text) { got.push_back(std::move(text)); };
  const auto first = std::make_shared<const ProcessTreeTexts::List>(transport_processes('a', 20));
  const auto second = std::make_shared<const ProcessTreeTexts::List>(transport_processes('b', 20));

  trees->text(first, worker, keep);
  trees->text(first, worker, keep);
  EXPECT_EQ(jobs.size(), 1u);
  EXPECT_TRUE(got.empty());
  run_jobs();
  ASSERT_EQ(got.size(), 2u);
  ASSERT_TRUE(got[0]);
  EXPECT_EQ(got[0].get(), got[1].get());
  EXPECT_EQ(*got[0], write_process_tree(*first));
  trees->text(first, worker, keep);  // held: answered at once
  EXPECT_TRUE(jobs.empty());
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].get(), got[0].get());

  trees->text(second, worker, keep);
  run_jobs();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(*got[3], write_process_tree(*second));
  EXPECT_EQ(trees->written(), 2u);

  // Nobody holds the first list's text any more: it is written again, in place without a worker.
  got.clear();
  trees->text(first, nullptr, keep);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(*got[0], write_process_tree(*first));
  EXPECT_EQ(trees->written(), 3u);

  bool called = false;
  trees->text(second, worker, [&](ProcessTreeTexts::Text) { called = true; });
  jobs.clear();
  EXPECT_FALSE(called);
  trees->text(second, worker, keep);
  EXPECT_EQ(jobs.size(), 1u) << "the dropped writing is not waited for";
  run_jobs();
  EXPECT_EQ(got.size(), 2u);

  // A text that waits for its reader keeps no list: a passing list goes once a later one's text
  // is written.
  auto passing = std::make_shared<const ProcessTreeTexts::List>(transport_processes('c', 5));
  const std::weak_ptr<const ProcessTreeTexts::List> watch = passing;
  trees->text(std::move(passing), nullptr, keep);
  ASSERT_EQ(got.size(), 3u);
  trees->text(first, nullptr, keep);
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(*got[2], write_process_tree(transport_processes('c', 5)));
}

TEST_F(TransportServer, RestartIsRefusedToOtherCallers) {
  start();
  TransportPeer peer(socket_path());  // this test program: kind other
  ASSERT_TRUE(peer.send(R"({"jsonrpc":"2.0","method":"Restart","id":1})" "\n" + std::string(kTransportNope) + "\n"));
  const auto refused = peer.line();
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->find(R"("code":-32010)"), std::string::npos) << *refused;
  EXPECT_EQ(peer.line(), kTransportNopeReply);
  EXPECT_FALSE(token_.is_cancelled());
}

TEST_F(TransportServer, RestartFromTheInstalledAppIsAnsweredThenStopsTheDaemon) {
  const auto app = transport_client(installed_programs().app, "/ondara-test-app");
  if (!app || !root_protected(*app)) GTEST_SKIP() << "the test app is not a root-protected build file here";
  start();
  const auto run = transport_run(*app, {socket_path().string(), R"({"jsonrpc":"2.0","method":"Restart","id":1})"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, R"({"jsonrpc":"2.0","result":{"restarting":true},"id":1})" "\n");
  ASSERT_TRUE(transport_eventually([&] { return token_.is_cancelled() && finished_.load(); }));
  TransportPeer late(socket_path());
  EXPECT_FALSE(late.connected()) << "the listener is closed once the accept loop ends";
}

TEST_F(TransportServer, CallerKindFollowsTheInstalledBinary) {
  const auto& trusted = installed_programs();
  const auto app = transport_client(trusted.app, "/ondara-test-app");
  const auto cli = transport_client(trusted.cli, "/ondara-test-cli");
  if (!app || !cli || !root_protected(*app) || !root_protected(*cli)) {
    GTEST_SKIP() << "the test clients are not root-protected build files here";
  }
  const auto copy = dir_ / "ondara-test-app";
  std::filesystem::copy_file(*app, copy);
  start();
  log::set_filter("ondacd=debug");
  struct Case {
    std::string program;
    const char* caller;
  };
  const Case cases[] = {
      {*app, "kind: App, why_other: None"},
      {*cli, "kind: Cli, why_other: None"},
      {copy.string(), R"(kind: Other, why_other: Some("not an installed Ondara program"))"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    const auto run = transport_run(c.program, {socket_path().string(), kTransportNope});
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(run.status, 0) << c.program;
    EXPECT_EQ(run.out, std::string(kTransportNopeReply) + "\n");
    EXPECT_NE(log.find("New RPC client connected caller=Caller { uid: " + std::to_string(::geteuid()) +
                       ", " + c.caller + " }"),
              std::string::npos)
        << c.program << "\n" << log;
  }
}

// A child process that connects as uid 65534 with primary group `gid`, sends a request and reports:
// 0 answered, 1 closed without a reply, 2 could not connect.
int transport_foreign_peer(const std::filesystem::path& socket, gid_t gid) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(65534, 65534, 65534) != 0) {
      ::_exit(3);
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(2);
    const char request[] = "{\"jsonrpc\":\"2.0\",\"method\":\"Nope\",\"id\":7}\n";
    (void)::send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
    char c = 0;
    ::_exit(::read(fd, &c, 1) == 1 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(TransportServer, ForeignUidIsRejectedBeforeAnyByteUnlessInTheAllowedGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  start(PeerPolicy{0, 4242});
  // The socket file's own mode would stop the stranger first; open it to test the daemon's check.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(socket_path().parent_path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(socket_path().c_str(), 0666), 0);

  ::testing::internal::CaptureStderr();
  const int stranger = transport_foreign_peer(socket_path(), 65534);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(stranger, 1);
  EXPECT_NE(log.find("Rejected RPC peer uid=65534"), std::string::npos) << log;

  EXPECT_EQ(transport_foreign_peer(socket_path(), 4242), 0) << "primary group is the allowed group";
}

// Each connection gets its own line from one broadcast: a projection through its own view, or the
// whole snapshot; Unsubscribe ends the view, and a later Subscribe brings the snapshots back.
TEST_F(TransportServer, ViewsAndPlainSubscribersGetTheirOwnLinesFromOneSnapshot) {
  start();
  auto snapshot = [](std::initializer_list<std::int32_t> pids) {
    auto list = std::make_shared<std::vector<ScoredProcess>>();
    for (const auto pid : pids) {
      ScoredProcess p;
      p.sample.pid = pid;
      p.sample.name = "p" + std::to_string(pid);
      list->push_back(std::move(p));
    }
    return PushEvent{ProcessSnapshotList(std::move(list))};
  };
  auto first_row = [](const std::optional<std::string>& line) -> std::int64_t {
    if (!line) return -1;
    const Json parsed = Json::parse(*line);
    if (parsed["method"] != "ProcessView" || parsed["params"]["rows"].empty()) return -1;
    return parsed["params"]["rows"][0]["sample"]["pid"].get<std::int64_t>();
  };

  TransportPeer highest(socket_path());
  TransportPeer lowest(socket_path());
  TransportPeer plain(socket_path());
  ASSERT_TRUE(highest.send(R"({"jsonrpc":"2.0","method":"SetProcessView","params":{"sort":{"key":"pid"},"limit":1},"id":1})" "\n"));
  const auto reply = highest.line();
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->starts_with(R"({"jsonrpc":"2.0","result":{"counts":{)")) << *reply;
  // A refused view is answered and changes nothing.
  ASSERT_TRUE(lowest.send(R"({"jsonrpc":"2.0","method":"SetProcessView","params":{"level":"Critical"},"id":1})" "\n"));
  EXPECT_EQ(lowest.line(),
            R"({"jsonrpc":"2.0","error":{"code":-32602,"message":"invalid view: unknown variant `Critical`, expected one of `all`, `critical`, `warning`, `normal`"},"id":1})");
  ASSERT_TRUE(lowest.send(R"({"jsonrpc":"2.0","method":"SetProcessView","params":[["pid",false],"all","all","",1],"id":2})" "\n"));
  ASSERT_TRUE(lowest.line());
  ASSERT_TRUE(plain.send(R"({"jsonrpc":"2.0","method":"Subscribe","id":1})" "\n"));
  ASSERT_TRUE(plain.line());
  ASSERT_TRUE(transport_eventually([&] { return push_.receiver_count() == 3; }));

  push_.send(snapshot({5, 9, 7}));
  const auto high_line = highest.line();
  ASSERT_TRUE(high_line);
  EXPECT_TRUE(high_line->starts_with(R"({"jsonrpc":"2.0","method":"ProcessView","params":{"observed_at":)"))
      << *high_line;
  EXPECT_EQ(first_row(high_line), 9);
  EXPECT_EQ(first_row(lowest.line()), 5);
  const auto plain_line = plain.line();
  ASSERT_TRUE(plain_line);
  EXPECT_TRUE(plain_line->starts_with(R"({"jsonrpc":"2.0","method":"ProcessSnapshot","params":)")) << *plain_line;

  ASSERT_TRUE(highest.send(R"({"jsonrpc":"2.0","method":"Unsubscribe","id":3})" "\n"));
  EXPECT_EQ(highest.line(), R"({"jsonrpc":"2.0","result":{"subscribed":false},"id":3})");
  ASSERT_TRUE(transport_eventually([&] { return push_.receiver_count() == 2; }));
  ASSERT_TRUE(highest.send(R"({"jsonrpc":"2.0","method":"Subscribe","id":4})" "\n"));
  EXPECT_EQ(highest.line(), R"({"jsonrpc":"2.0","result":{"subscribed":true},"id":4})");
  ASSERT_TRUE(transport_eventually([&] { return push_.receiver_count() == 3; }));
  push_.send(snapshot({3}));
  const auto again = highest.line();
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->starts_with(R"({"jsonrpc":"2.0","method":"ProcessSnapshot","params":)")) << *again;
  EXPECT_EQ(first_row(lowest.line()), 3);
}

// What happened to the files of a directory since the watch began: (name, event mask) pairs.
std::vector<std::pair<std::string, std::uint32_t>> listener_events(int inotify_fd) {
  std::vector<std::pair<std::string, std::uint32_t>> out;
  alignas(inotify_event) char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(inotify_fd, buffer, sizeof buffer);
    if (n <= 0) return out;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      out.emplace_back(event->len > 0 ? std::string(event->name) : std::string(), event->mask);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

// The socket file is born with its final owner, group and mode, whatever the umask: nothing is
// changed through its path afterwards, where whoever may write the directory could have put a
// link to another file in its place by then.
TEST(TransportListener, TheSocketIsBornWithItsModeAndGroupAndNeverChangedAfter) {
  struct Case {
    const char* name;
    std::uint32_t mode;
    std::optional<std::uint32_t> group;
  };
  const Case cases[] = {
      {"private", 0600, std::nullopt},
      {"for a group", 0660, ::geteuid() == 0 ? std::optional<std::uint32_t>(4242) : std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const auto path = dir / "ondacd.sock";
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, dir.path().c_str(), IN_CREATE | IN_ATTRIB), 0);
    const mode_t old_mask = ::umask(022);
    auto listener = server::setup_listener(path, server::SocketAccess{c.mode, c.group});
    ::umask(old_mask);
    ASSERT_TRUE(listener.ok()) << listener.error();
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_gid, c.group.value_or(::getegid()));
    const auto events = listener_events(watch);
    ::close(watch);
    EXPECT_EQ(events, (std::vector<std::pair<std::string, std::uint32_t>>{{"ondacd.sock", IN_CREATE}}));
  }
}

TEST(TransportListener, SetupCreatesParentsReplacesStaleFilesAndLocksTheMode) {
  testing::TempDir dir;
  const auto path = dir / "a" / "b" / "ondacd.sock";
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << "stale";
  auto listener = server::setup_listener(path);
  ASSERT_TRUE(listener.ok()) << listener.error();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // A second start after a crash: the old socket file is replaced.
  listener.value() = Listener{};
  EXPECT_TRUE(server::setup_listener(path).ok());

  auto long_path = server::setup_listener(dir.path() / std::string(200, 'x'));
  ASSERT_FALSE(long_path.ok());
  EXPECT_NE(long_path.error().find("cannot bind"), std::string::npos) << long_path.error();
}

}  // namespace
}  // namespace ondac::daemon::rpc
