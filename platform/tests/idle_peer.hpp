#pragma once
// A child process that sleeps on a pipe until told to connect to a loopback listener, send bytes
// or close its connection, so that tests can see a long-idle process change its sockets.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace ondac::platform::idle_peer {

// A TCP listener on 127.0.0.1, on a port the kernel chose.
struct LoopbackListener {
  int fd = -1;
  sockaddr_in address{};
  LoopbackListener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len) != 0) {
      close();
    }
  }
  ~LoopbackListener() { close(); }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  bool ok() const { return fd >= 0; }
  std::uint16_t port() const { return ntohs(address.sin_port); }
};

// The child. Commands: 'c' connects to the listener, 'g' reads `kBytes` from the connection, 'x'
// closes it, anything else only answers. Each command is answered once it is done; in between
// the child sleeps in a read.
class IdlePeer {
 public:
  static constexpr std::size_t kBytes = 1'000'000;

  explicit IdlePeer(const LoopbackListener& listener) {
    int to[2] = {-1, -1};
    int from[2] = {-1, -1};
    if (::pipe(to) != 0 || ::pipe(from) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(to[1]);
      ::close(from[0]);
      ::close(listener.fd);
      serve(to[0], from[1], listener.address);
    }
    ::close(to[0]);
    ::close(from[1]);
    to_ = to[1];
    from_ = from[0];
  }
  ~IdlePeer() {
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  IdlePeer(const IdlePeer&) = delete;
  IdlePeer& operator=(const IdlePeer&) = delete;

  pid_t pid() const { return pid_; }

  // Sends a command and waits until it is done; false when the child did not answer "k".
  bool command(char c) {
    if (::write(to_, &c, 1) != 1) return false;
    char answer = 0;
    return ::read(from_, &answer, 1) == 1 && answer == 'k';
  }

 private:
  [[noreturn]] static void serve(int in, int out, sockaddr_in address) {
    int s = -1;
    static char chunk[65536];
    char c = 0;
    while (::read(in, &c, 1) == 1) {
      bool ok = true;
      if (c == 'c') {
        s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ok = s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      } else if (c == 'g') {
        std::size_t got = 0;
        while (ok && got < kBytes) {
          const auto n = ::recv(s, chunk, sizeof chunk, 0);
          ok = n > 0;
          if (ok) got += static_cast<std::size_t>(n);
        }
      } else if (c == 'x') {
        ok = ::close(s) == 0;
        s = -1;
      }
      const char answer = ok ? 'k' : 'f';
      if (::write(out, &answer, 1) != 1) break;
    }
    ::_exit(0);
  }

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
};

}  // namespace ondac::platform::idle_peer
