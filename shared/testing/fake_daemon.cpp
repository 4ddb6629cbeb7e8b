/*
 * Plays the server side of a Unix stream socket for client tests, on a background thread that
 * serves one connection at a time. Construction binds and listens before that thread starts, so a
 * client can connect at once. The thread cuts its input into lines, records them under the mutex,
 * picks a Step for each and sends its writes with the request's id filled in. The test thread
 * reaches it through two pipes, one to end it and one to wake it for pushed bytes. Separate
 * helpers make sockets that refuse a connect or keep it waiting.
 */
#include "fake_daemon.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "lib/json_reader.hpp"
#include "lib/json_value.hpp"

namespace ondac::cli::testing {
namespace {

sockaddr_un address_of(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The closing NUL must fit too: where sun_path has 108 bytes, as on Linux, the longest path
  // accepted has 107.
  if (path.size() >= sizeof addr.sun_path) throw std::runtime_error("socket path too long");
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

int bound_socket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  const sockaddr_un addr = address_of(path);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("bind failed: " + path);
  }
  return fd;
}

void send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE that would kill the
    // test process. A short send only advances `sent`, and the loop sends the rest.
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the client went away
    sent += static_cast<std::size_t>(n);
  }
}

std::string replace_id(std::string text, const std::string& id) {
  // The search resumes behind the inserted id, so an id that itself contains "$ID" cannot make the
  // loop endless.
  for (auto pos = text.find("$ID"); pos != std::string::npos;
       pos = text.find("$ID", pos + id.size())) {
    text.replace(pos, 3, id);
  }
  return text;
}

// The id is written back as JSON, so a string keeps its quotes and the number 7 stays 7.
std::string id_of(const std::string& line) {
  auto request = read_json(line);
  if (!request.ok() || !request->is_object() || !request->contains("id")) return "null";
  return write_json_value((*request)["id"]);
}

std::string method_of(const std::string& line) {
  auto request = read_json(line);
  if (!request.ok() || !request->is_object()) return {};
  const auto it = request->find("method");
  return it != request->end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

TempDir::TempDir() {
  // mkdtemp writes the chosen name over the X's, so this must be a writable array.
  char pattern[] = "/tmp/ondac-cli-test.XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

// Line breaks in a test's JSON are layout; on the wire they would end the reply early.
static std::string one_line(std::string json) {
  std::erase(json, '\n');
  return json;
}

Step reply_result(const std::string& result_json) {
  return Step{{R"({"jsonrpc":"2.0","result":)" + one_line(result_json) + R"(,"id":$ID})" + "\n"}};
}

Step reply_error(const std::string& error_json) {
  return Step{{R"({"jsonrpc":"2.0","error":)" + one_line(error_json) + R"(,"id":$ID})" + "\n"}};
}

// No line feed is added, so a test can send part of a line. "$ID" in the bytes is still replaced
// on sending.
Step raw(std::string bytes, Step::Then then) { return Step{{std::move(bytes)}, then}; }
Step silence() { return Step{{}, Step::Then::Silent}; }
Step close_connection() { return Step{{}, Step::Then::Close}; }

FakeDaemon::FakeDaemon(std::vector<Step> script)
    : socket_path_(dir_.file("daemon.sock")), script_(std::move(script)) {
  start();
}

FakeDaemon::FakeDaemon(ByMethod, MethodScript script)
    : socket_path_(dir_.file("daemon.sock")), by_method_(true), methods_(std::move(script)) {
  start();
}

void FakeDaemon::start() {
  listen_fd_ = bound_socket(socket_path_);
  // The wake pipe is non-blocking because send_pushes reads it until it is empty; a blocking read
  // would hang there.
  if (::listen(listen_fd_, 8) != 0 || ::pipe2(stop_fds_, O_CLOEXEC) != 0 ||
      ::pipe2(wake_fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::runtime_error("listen failed");
  }
  thread_ = std::thread([this] { serve(); });
}

FakeDaemon::~FakeDaemon() {
  const char stop = 's';
  (void)!::write(stop_fds_[1], &stop, 1);
  // The stop byte is never read, so the pipe stays readable and ends serve_connection and then
  // serve. Closing waits for the join, since the thread polls these descriptors.
  thread_.join();
  ::close(listen_fd_);
  for (int fd : {stop_fds_[0], stop_fds_[1], wake_fds_[0], wake_fds_[1]}) ::close(fd);
}

std::vector<std::string> FakeDaemon::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool FakeDaemon::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void FakeDaemon::push(std::string bytes) {
  {
    std::lock_guard lock(mutex_);
    pushes_.push_back(std::move(bytes));
  }
  const char wake = 'w';
  (void)!::write(wake_fds_[1], &wake, 1);
}

void FakeDaemon::send_pushes(int fd) {
  char drain[64];
  // Empty the pipe before taking the queue. In the reverse order, a push landing in between would
  // lose its wake byte while its text stayed queued.
  while (::read(wake_fds_[0], drain, sizeof drain) > 0) {
  }
  std::vector<std::string> pushes;
  {
    std::lock_guard lock(mutex_);
    pushes.swap(pushes_);
  }
  for (const auto& p : pushes) send_all(fd, p);
}

const Step* FakeDaemon::step_for(const std::string& line) {
  // The position outlives a connection: a client that reconnects after the first step gets the
  // second.
  if (!by_method_) return next_step_ < script_.size() ? &script_[next_step_++] : nullptr;
  const auto it = methods_.answers.find(method_of(line));
  static const Step kUnanswered{{}, Step::Then::Continue};
  return it != methods_.answers.end() ? &it->second : &kUnanswered;
}

void FakeDaemon::serve() {
  for (;;) {
    // The wake pipe is not polled here, so pushes wait in the queue until a connection is served.
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_fds_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    const int conn = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) continue;
    serve_connection(conn);
    ::close(conn);
  }
}

void FakeDaemon::serve_connection(int fd) {
  std::string pending;
  bool silent = false;
  char buf[65536];
  send_pushes(fd);
  for (;;) {
    pollfd fds[3] = {{fd, POLLIN, 0}, {stop_fds_[0], POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if (fds[2].revents != 0) {
      send_pushes(fd);
      // Without client data the recv below would block, deaf to the stop and wake pipes.
      if (fds[0].revents == 0) continue;
    }
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    pending.append(buf, static_cast<std::size_t>(n));
    // One recv may bring several lines or a piece of one: "a\nb" yields "a" and keeps "b" until
    // its line feed arrives.
    for (auto lf = pending.find('\n'); lf != std::string::npos; lf = pending.find('\n')) {
      const std::string line = pending.substr(0, lf);
      pending.erase(0, lf + 1);
      {
        std::lock_guard lock(mutex_);
        // Recorded before the answer goes out, so a client holding a reply finds its request in
        // requests().
        requests_.push_back(line);
      }
      arrived_.notify_all();
      if (silent) continue;
      const Step* step = step_for(line);
      if (step == nullptr) return;
      const std::string id = id_of(line);
      for (const auto& w : step->writes) send_all(fd, replace_id(w, id));
      if (by_method_) {
        const auto pushes = methods_.pushes_after.find(method_of(line));
        if (pushes != methods_.pushes_after.end()) {
          for (const auto& p : pushes->second) send_all(fd, p);
        }
      }
      if (step->then == Step::Then::Close) return;
      if (step->then == Step::Then::Silent) silent = true;
    }
  }
}

std::string refusing_socket(const TempDir& dir, const std::string& name) {
  // Closing the descriptor leaves the socket file behind, so a connect finds the path but no
  // listener.
  const std::string path = dir.file(name);
  ::close(bound_socket(path));
  return path;
}

FullListener::FullListener(const TempDir& dir) : path_(dir.file("full.sock")) {
  listen_fd_ = bound_socket(path_);
  if (::listen(listen_fd_, 0) != 0) throw std::runtime_error("listen failed");
  // Fill the backlog with connections nobody accepts, until one would wait.
  for (int i = 0; i < 64; ++i) {
    // Non-blocking, so that a connect to the full backlog fails at once instead of hanging the
    // constructor.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const sockaddr_un addr = address_of(path_);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      return;
    }
    queued_.push_back(fd);
  }
  throw std::runtime_error("the backlog never filled");
}

FullListener::~FullListener() {
  for (int fd : queued_) ::close(fd);
  ::close(listen_fd_);
}

}  // namespace ondac::cli::testing
