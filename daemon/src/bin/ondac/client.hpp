#pragma once
// The client's one connection to the daemon: JSON-RPC 2.0 over a Unix stream socket, one request
// at a time, one JSON text per line, every failure turned into a CliError.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/json_value.hpp"
#include "lib/result.hpp"
#include "ondac/error.hpp"

namespace ondac::cli {

// A reply or notification line may hold this many bytes, its line feed included.
inline constexpr std::size_t kMaxReplyBytes = 33'554'432;
inline constexpr std::size_t kReadBufferBytes = 8192;
// Longest socket path on Linux: sun_path holds 108 bytes with the terminating NUL.
inline constexpr std::size_t kMaxSocketPathBytes = 107;
inline constexpr std::chrono::milliseconds kSocketTimeout{15'000};

// Why a connection attempt failed: the failing step's error number (0 when the failure has none,
// such as a path that does not fit a socket address) and the system's text for it.
struct ConnectError {
  int errno_value = 0;
  std::string text;
};

class Client {
 public:
  // Connects and sets the read and write time-outs. The write time-out is set before connecting:
  // on Linux a connect to a listener whose backlog is full otherwise waits forever. A socket
  // served by anyone but root or this user is refused (errno_value 0, the text says who serves).
  static Result<Client, ConnectError> try_connect(
      const std::string& path, std::chrono::milliseconds timeout = kSocketTimeout);
  // The same for a path the user chose, with the user-facing messages.
  static Result<Client, CliError> connect(const std::string& path,
                                          std::chrono::milliseconds timeout = kSocketTimeout);

  Client(Client&& other) noexcept;
  Client& operator=(Client&& other) noexcept;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client();

  // Sends one request and returns the reply's `result` (null included).
  Result<Json, CliError> call(std::string_view method, const Json& params);
  // Reads the next line as it is, for notifications that follow a request.
  Result<Json, CliError> read_message();
  // Replaces the read time-out; a duration of zero or less is refused as an invalid argument.
  Result<std::monostate, CliError> set_read_timeout(std::chrono::milliseconds timeout);

  std::uint64_t next_id() const { return next_id_; }

 private:
  explicit Client(int fd);
  void close_socket();

  enum class LineStatus { Ok, ReadError, NotUtf8 };
  // Reads up to and including the first line feed, at most kMaxReplyBytes.
  LineStatus read_line(std::string& line, int& errno_value);
  Result<std::string, CliError> read_checked_line();

  int fd_ = -1;
  std::uint64_t next_id_ = 1;
  // Received bytes not yet handed out are buffer_[begin_, end_): bytes after one reply line stay
  // here for the next read.
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  // The socket's time-outs, for the message when one expires.
  std::chrono::milliseconds read_timeout_ = kSocketTimeout;
  std::chrono::milliseconds write_timeout_ = kSocketTimeout;
};

namespace client {

// The daemon whose socket is at `socket_path` while that socket does not answer: one that holds
// the PID file beside it ("daemon.pid", locked for the daemon's whole life) is starting (its
// socket comes after the lock) or stopping (its socket goes before), not missing. Gives the pid
// written in the file (or the lock holder's when the file holds none; 0 when neither is known),
// or none when nobody holds the file. Read from /proc/locks: taking the lock, even for a moment,
// would turn a daemon starting in that moment away as a second one.
std::optional<std::uint32_t> daemon_holding_pid_file(const std::string& socket_path);

// What a client is told when `socket_path` does not answer but its daemon holds the PID file.
std::string starting_or_stopping(const std::string& socket_path, std::uint32_t pid);

// Steps of one reply line inside `call`: JSON text, envelope, error or result.
Result<Json, CliError> parse_reply(std::string_view line, std::uint64_t request_id);

// The CliError for a reply's `error` member.
CliError classify_error(const Json& error);

}  // namespace client

}  // namespace ondac::cli
