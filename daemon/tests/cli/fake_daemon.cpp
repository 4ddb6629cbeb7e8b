/*
 * Runs a scripted server on a background thread: serve() accepts one connection at a time, and
 * serve_connection() splits its bytes into lines, logs each and plays the next Step. The script
 * position lives in the object, so a client that reconnects continues where the last connection
 * stopped. The destructor writes to a pipe that both loops poll, then joins the thread. The other
 * helpers set up sockets for failed connects: one that refuses and one whose backlog is full.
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
  // The terminating NUL must fit too: with Linux's 108-byte sun_path, 107 characters pass and 108
  // throw.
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
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; SIGPIPE would end the
    // whole test process. A short send loops on with the rest.
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the client went away
    sent += static_cast<std::size_t>(n);
  }
}

std::string replace_id(std::string text, const std::string& id) {
  // The search resumes behind the inserted id, so an id that itself contains "$ID" is not expanded
  // again.
  for (auto pos = text.find("$ID"); pos != std::string::npos;
       pos = text.find("$ID", pos + id.size())) {
    text.replace(pos, 3, id);
  }
  return text;
}

// The id is returned as JSON text, so a string id keeps its quotes: 7 gives 7, "a" gives "a" with
// them. A line without a readable id gives null.
std::string id_of(const std::string& line) {
  auto request = read_json(line);
  if (!request.ok() || !request->is_object() || !request->contains("id")) return "null";
  return write_json_value((*request)["id"]);
}

}  // namespace

TempDir::TempDir() {
  // mkdtemp overwrites the X's in place, so this must be a writable array.
  char pattern[] = "/tmp/ondac-cli-test.XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports failure without throwing, which a destructor must not do.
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

Step raw(std::string bytes, Step::Then then) { return Step{{std::move(bytes)}, then}; }
Step silence() { return Step{{}, Step::Then::Silent}; }
Step close_connection() { return Step{{}, Step::Then::Close}; }

FakeDaemon::FakeDaemon(std::vector<Step> script)
    : socket_path_(dir_.file("daemon.sock")), script_(std::move(script)) {
  listen_fd_ = bound_socket(socket_path_);
  // Listening starts before the thread does, so a client may connect as soon as the constructor
  // returns; early connections wait in the backlog.
  if (::listen(listen_fd_, 8) != 0 || ::pipe2(stop_fds_, O_CLOEXEC) != 0) {
    throw std::runtime_error("listen failed");
  }
  thread_ = std::thread([this] { serve(); });
}

FakeDaemon::~FakeDaemon() {
  // The byte is never read, so the pipe stays readable and stops serve() too after
  // serve_connection() has returned. The descriptors are closed after the join because the thread
  // polls them until then.
  const char stop = 's';
  (void)!::write(stop_fds_[1], &stop, 1);
  thread_.join();
  ::close(listen_fd_);
  ::close(stop_fds_[0]);
  ::close(stop_fds_[1]);
}

std::vector<std::string> FakeDaemon::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void FakeDaemon::serve() {
  for (;;) {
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
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fds_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // End of stream or an error: an unfinished line left in pending is not logged.
    if (n <= 0) return;
    pending.append(buf, static_cast<std::size_t>(n));
    for (auto lf = pending.find('\n'); lf != std::string::npos; lf = pending.find('\n')) {
      const std::string line = pending.substr(0, lf);
      pending.erase(0, lf + 1);
      {
        // Logging comes before the reply, so a client that has its answer finds the request in
        // requests(). The lock is released before sending.
        std::lock_guard lock(mutex_);
        requests_.push_back(line);
      }
      // Silence lasts for the rest of this connection: lines are still logged but use up no steps.
      if (silent) continue;
      if (next_step_ >= script_.size()) return;
      const Step& step = script_[next_step_++];
      const std::string id = id_of(line);
      for (const auto& w : step.writes) send_all(fd, replace_id(w, id));
      if (step.then == Step::Then::Close) return;
      if (step.then == Step::Then::Silent) silent = true;
    }
  }
}

// Closing the socket leaves its file behind, so a connect finds the path but gets ECONNREFUSED.
std::string refusing_socket(const TempDir& dir, const std::string& name) {
  const std::string path = dir.file(name);
  ::close(bound_socket(path));
  return path;
}

FullListener::FullListener(const TempDir& dir) : path_(dir.file("full.sock")) {
  listen_fd_ = bound_socket(path_);
  if (::listen(listen_fd_, 0) != 0) throw std::runtime_error("listen failed");
  // Fill the backlog with connections nobody accepts, until one would wait.
  for (int i = 0; i < 64; ++i) {
    // Non-blocking, so that a full backlog fails the connect at once where a blocking socket would
    // hang the constructor.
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
