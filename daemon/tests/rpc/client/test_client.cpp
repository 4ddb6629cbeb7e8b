// A tiny client of the daemon's socket for the RPC tests, built twice (ondara-test-app and
// ondara-test-cli) at paths the test build trusts. Usage: <program> SOCKET LINE...: connects, and
// for each LINE sends it with a newline and prints the one reply line it gets. Exit status 0 when
// every line was answered, 2 when the socket cannot be reached, 3 when the daemon closed first.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: test-client SOCKET LINE...\n", stderr);
    return 64;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, argv[1], sizeof addr.sun_path - 1);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 2;
  std::string pending;
  for (int i = 2; i < argc; ++i) {
    const std::string line = std::string(argv[i]) + "\n";
    std::size_t sent = 0;
    while (sent < line.size()) {
      const ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return 3;
      sent += static_cast<std::size_t>(n);
    }
    for (;;) {
      const auto newline = pending.find('\n');
      if (newline != std::string::npos) {
        std::fwrite(pending.data(), 1, newline + 1, stdout);
        pending.erase(0, newline + 1);
        break;
      }
      char buffer[4096];
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) return 3;
      pending.append(buffer, static_cast<std::size_t>(n));
    }
  }
  std::fflush(stdout);
  ::close(fd);
  return 0;
}
