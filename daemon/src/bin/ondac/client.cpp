/*
 * Talks to the daemon over a Unix stream socket in JSON-RPC 2.0, one message per line. connect
 * opens the socket and checks who listens; call writes one request and takes the next line as its
 * reply, which parse_reply checks and classify_error turns into an error where needed;
 * read_message reads a line tied to no request. Bytes received past the end of a line stay in
 * buffer_ between begin_ and end_ for the next read. When nothing answers, the lock on the PID
 * file tells a daemon that is starting or stopping from one that is not running.
 */
#include "ondac/client.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include "lib/json_reader.hpp"
#include "lib/json_text.hpp"
#include "ondac/output.hpp"

namespace ondac::cli {
namespace {

timeval to_timeval(std::chrono::milliseconds d) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(d.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((d.count() % 1000) * 1000);
  return tv;
}

bool set_timeout(int fd, int option, std::chrono::milliseconds d) {
  const timeval tv = to_timeval(d);
  return ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

ConnectError os_error(int e) { return {e, system_error_text(e)}; }

// A time-out as the user set it or the client chose it: "15 s", "0.15 s".
std::string timeout_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{} s", d.count() / 1000);
  return fmt::format("{:g} s", static_cast<double>(d.count()) / 1000.0);
}

// Why a read or write failed: an expired time-out says how long the daemon was given, anything
// else the system's text.
std::string failure_text(int e, std::chrono::milliseconds timeout, const char* what) {
  // A blocking socket reports an expired SO_RCVTIMEO or SO_SNDTIMEO as EAGAIN. what completes the
  // sentence: "answer" with 15000 ms gives "the daemon did not answer within 15 s".
  if (e == EAGAIN || e == EWOULDBLOCK)
    return fmt::format("the daemon did not {} within {}", what, timeout_text(timeout));
  return system_error_text(e);
}

// Who listens on the socket, as the kernel saw it when the listener started: only root (the
// system daemon) or this user (a user-mode daemon) may answer. Anyone else who could put a socket
// at the path, or bind one in a directory they own, would otherwise read the caller's requests
// and feed it made-up readings.
Result<std::monostate, ConnectError> check_server(int fd) {
  ucred server{};
  socklen_t len = sizeof server;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &server, &len) != 0) return Failure{os_error(errno)};
  const uid_t me = ::geteuid();
  if (server.uid == 0 || server.uid == me) return std::monostate{};
  // An errno_value of 0 keeps connect from taking this for a daemon that is not running; it prints
  // the text as it stands.
  return Failure{ConnectError{
      0, fmt::format("the daemon there runs as uid {}, neither root nor you (uid {}); refusing it",
                     server.uid, me)}};
}

}  // namespace

Client::Client(int fd) : fd_(fd), buffer_(kReadBufferBytes) {}

// The unread bytes move along with begin_ and end_, which index into buffer_. Setting other's
// descriptor to -1 leaves a single owner to close it; other is then fit only to be destroyed or
// assigned to.
Client::Client(Client&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      next_id_(other.next_id_),
      buffer_(std::move(other.buffer_)),
      begin_(other.begin_),
      end_(other.end_),
      read_timeout_(other.read_timeout_),
      write_timeout_(other.write_timeout_) {}

Client& Client::operator=(Client&& other) noexcept {
  if (this != &other) {
    close_socket();
    fd_ = std::exchange(other.fd_, -1);
    next_id_ = other.next_id_;
    buffer_ = std::move(other.buffer_);
    begin_ = other.begin_;
    end_ = other.end_;
    read_timeout_ = other.read_timeout_;
    write_timeout_ = other.write_timeout_;
  }
  return *this;
}

Client::~Client() { close_socket(); }

void Client::close_socket() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<Client, ConnectError> Client::try_connect(const std::string& path,
                                                 std::chrono::milliseconds timeout) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // An empty path would name the unnamed abstract socket, which is never the daemon's.
  if (path.empty()) return Failure{os_error(EINVAL)};
  // The kernel would end the name at the NUL, or with a leading one look in the abstract
  // namespace, and so reach another socket than the one named.
  if (path.find('\0') != std::string::npos) {
    return Failure{ConnectError{0, "the socket path holds a NUL byte"}};
  }
  if (path.size() > kMaxSocketPathBytes) {
    return Failure{ConnectError{
        0, fmt::format("the socket path is longer than {} bytes", kMaxSocketPathBytes)}};
  }
  std::memcpy(addr.sun_path, path.data(), path.size());

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Failure{os_error(errno)};
  Client client(fd);  // closes the socket on every failure below

  // Linux applies the send time-out to a blocking connect; without it a listener with a full
  // backlog would hold this connect forever.
  if (!set_timeout(fd, SO_SNDTIMEO, timeout)) return Failure{os_error(errno)};
  // Counts the family, the path and its NUL: an 11-byte path with sun_path at offset 2 gives 14.
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  int rc = 0;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return Failure{os_error(errno)};
  if (auto server = check_server(fd); !server.ok()) return Failure{std::move(server).error()};
  if (!set_timeout(fd, SO_RCVTIMEO, timeout)) return Failure{os_error(errno)};
  client.read_timeout_ = timeout;
  client.write_timeout_ = timeout;
  return client;
}

Result<Client, CliError> Client::connect(const std::string& path,
                                         std::chrono::milliseconds timeout) {
  auto c = try_connect(path, timeout);
  if (c.ok()) return std::move(c).value();
  const ConnectError& e = c.error();
  // ENOENT means there is no socket at the path, ECONNREFUSED that nobody listens on it. Both can
  // also occur while a daemon starts or stops, so the PID file's lock decides which advice is
  // given.
  if (e.errno_value == ENOENT || e.errno_value == ECONNREFUSED) {
    if (const auto pid = client::daemon_holding_pid_file(path)) {
      return Failure{transport(client::starting_or_stopping(path, *pid))};
    }
    return Failure{transport(
        fmt::format("ondacd is not running (no daemon on {}). Start it with: ondacd", path))};
  }
  return Failure{transport(fmt::format("cannot connect to {}: {}", path, e.text))};
}

Result<std::monostate, CliError> Client::set_read_timeout(std::chrono::milliseconds timeout) {
  // The kernel reads a zero time-out as no limit at all, so zero is refused along with negative
  // values.
  if (timeout.count() <= 0) {
    return Failure{
        transport(fmt::format("cannot set a socket timeout: {}", system_error_text(EINVAL)))};
  }
  if (!set_timeout(fd_, SO_RCVTIMEO, timeout)) {
    return Failure{
        transport(fmt::format("cannot set a socket timeout: {}", system_error_text(errno)))};
  }
  read_timeout_ = timeout;
  return std::monostate{};
}

// Gathers bytes up to and including the next line feed. Ok does not promise a whole line: without
// a line feed at the end, the stream ended or kMaxReplyBytes was reached, and an empty line means
// the stream ended before any byte came. errno_value is set only for ReadError. The receive
// time-out bounds each recv, not the line as a whole.
Client::LineStatus Client::read_line(std::string& line, int& errno_value) {
  line.clear();
  while (line.size() < kMaxReplyBytes) {
    if (begin_ == end_) {
      ssize_t n = 0;
      do {
        n = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
      } while (n < 0 && errno == EINTR);
      if (n < 0) {
        errno_value = errno;
        return LineStatus::ReadError;
      }
      if (n == 0) break;  // end of stream
      begin_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    // room caps the search as well as the copy, so the line never grows past kMaxReplyBytes. With
    // the line feed at offset 5, take is 6 and the rest stays buffered for the next call.
    const std::size_t room = kMaxReplyBytes - line.size();
    const std::size_t avail = std::min(end_ - begin_, room);
    const char* start = buffer_.data() + begin_;
    const void* lf = std::memchr(start, '\n', avail);
    const std::size_t take =
        lf == nullptr ? avail : static_cast<std::size_t>(static_cast<const char*>(lf) - start) + 1;
    line.append(start, take);
    begin_ += take;
    if (lf != nullptr) break;
  }
  // Checked on the whole line, since the bytes of one character may be split between two recv
  // calls.
  return json::is_valid_utf8(line) ? LineStatus::Ok : LineStatus::NotUtf8;
}

Result<std::string, CliError> Client::read_checked_line() {
  std::string line;
  int e = 0;
  switch (read_line(line, e)) {
    case LineStatus::ReadError:
      return Failure{transport(fmt::format("read from the daemon failed: {}",
                                           failure_text(e, read_timeout_, "answer")))};
    case LineStatus::NotUtf8:
      return Failure{transport("read from the daemon failed: stream did not contain valid UTF-8")};
    case LineStatus::Ok:
      break;
  }
  return line;
}

// Handles one request at a time: the next line read is taken as the reply, and parse_reply refuses
// it if its id differs. A fresh id per call makes a late reply to an earlier, timed-out call show
// up as a mismatch instead of passing for this one's answer.
Result<Json, CliError> Client::call(std::string_view method, const Json& params) {
  const std::uint64_t id = next_id_++;

  std::string request = "{\"id\":";
  json::append_unsigned(request, id);
  request += ",\"jsonrpc\":\"2.0\",\"method\":";
  json::append_string(request, method);
  request += ",\"params\":";
  append_json(request, params);
  request += "}\n";

  std::size_t sent = 0;
  while (sent < request.size()) {
    // send may take only part of the request, so the loop goes on from sent. MSG_NOSIGNAL turns a
    // closed peer into EPIPE, which is reported, where SIGPIPE would by default end the process.
    const ssize_t n = ::send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failure{
          transport(fmt::format("write to the daemon failed: {}",
                                failure_text(errno, write_timeout_, "take the request")))};
    }
    if (n == 0)
      return Failure{transport("write to the daemon failed: failed to write whole buffer")};
    sent += static_cast<std::size_t>(n);
  }

  auto line = read_checked_line();
  if (!line.ok()) return Failure{std::move(line).error()};
  return client::parse_reply(*line, id);
}

Result<Json, CliError> Client::read_message() {
  auto line = read_checked_line();
  if (!line.ok()) return Failure{std::move(line).error()};
  if (line->empty()) return Failure{transport("the daemon closed the connection")};
  auto value = read_json(*line);
  if (!value.ok()) {
    return Failure{
        transport(fmt::format("the daemon sent invalid JSON: {}", value.error().message))};
  }
  return std::move(value).value();
}

namespace client {

namespace {

// The pid in a PID file: decimal, surrounding white space and one leading '+' allowed.
std::optional<std::uint32_t> pid_in(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint32_t pid = 0;
  // from_chars takes neither leading white space nor a plus sign, so both must be gone by now. "
  // +123\n" gives 123; "12a" fails because end stops short, and 4294967296 because it overflows 32
  // bits.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return pid;
}

// At most `limit` bytes of a file, or none when it cannot be opened.
std::optional<std::string> read_small(const std::string& path, std::size_t limit) {
  // O_NOFOLLOW refuses a symbolic link as the last part of the path, and O_NONBLOCK keeps the open
  // from waiting if a FIFO lies there.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[4096];
  while (text.size() < limit) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace

// Finds whether a process holds a write flock on daemon.pid beside the socket, by looking up the
// file's inode in /proc/locks; it never tries to take the lock, so it cannot get in the way of a
// starting daemon. Returns the pid, 0 if the lock is held but no pid is known, or none if no
// matching lock is found or the files cannot be examined.
std::optional<std::uint32_t> daemon_holding_pid_file(const std::string& socket_path) {
  const auto slash = socket_path.rfind('/');
  // "/run/d/s.sock" gives "/run/d/daemon.pid"; a path without a slash gives the bare name, in the
  // current directory.
  const std::string pid_path =
      (slash == std::string::npos ? std::string() : socket_path.substr(0, slash + 1)) + "daemon.pid";
  struct stat st {};
  if (::lstat(pid_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const std::optional<std::uint32_t> written = pid_in(read_small(pid_path, 64).value_or(""));
  const auto locks = read_small("/proc/locks", 1u << 22);
  if (!locks) return std::nullopt;

  // "7: FLOCK  ADVISORY  WRITE 1234 fe:00:5310585 0 EOF"; a waiter's line has "->" after the
  // number and holds nothing.
  std::string_view rest = *locks;
  while (!rest.empty()) {
    const auto eol = rest.find('\n');
    const std::string_view line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
    std::vector<std::string_view> fields;
    // Splits on runs of spaces, as the columns are padded. In the sample above, fields[3] is
    // WRITE, fields[4] is 1234 and fields[5] holds the device and inode.
    for (std::size_t at = 0; at < line.size();) {
      const auto start = line.find_first_not_of(' ', at);
      if (start == std::string_view::npos) break;
      const auto end = std::min(line.find(' ', start), line.size());
      fields.push_back(line.substr(start, end - start));
      at = end;
    }
    // The "->" shifts a waiter's fields by one, so its fields[1] is not FLOCK and the line is
    // passed over.
    if (fields.size() < 6 || fields[1] != "FLOCK" || fields[3] != "WRITE") continue;
    unsigned major_no = 0;
    unsigned minor_no = 0;
    unsigned long long inode = 0;
    char tail = 0;
    const std::string where(fields[5]);
    // The device numbers are hexadecimal and the inode decimal. Exactly 3 conversions means
    // nothing follows the inode; a trailing character would fill tail and make it 4.
    if (std::sscanf(where.c_str(), "%x:%x:%llu%c", &major_no, &minor_no, &inode, &tail) != 3) continue;
    if (inode != static_cast<unsigned long long>(st.st_ino)) continue;
    const std::optional<std::uint32_t> holder = pid_in(fields[4]);
    // A stacked file system may show the lock under its lower device: then the pid the daemon
    // wrote must be the holder's.
    const bool same_device = major_no == major(st.st_dev) && minor_no == minor(st.st_dev);
    // Inode numbers are unique only within one device, so a match on another device needs more
    // proof: written 1234 with holder 1234 is accepted, a missing or different written pid is not.
    if (!same_device && (!written || written != holder)) continue;
    // The pid in the file comes first, then the one from the lock table, and 0 if neither could be
    // read.
    return written ? *written : holder.value_or(0);
  }
  return std::nullopt;
}

std::string starting_or_stopping(const std::string& socket_path, std::uint32_t pid) {
  const std::string who = pid != 0 ? fmt::format("ondacd (PID {})", pid) : std::string("ondacd");
  return fmt::format(
      "{} is starting or stopping: it holds the PID file beside {} but does not answer there yet. "
      "Try again in a few seconds; do not start another ondacd",
      who, socket_path);
}

Result<Json, CliError> parse_reply(std::string_view line, std::uint64_t request_id) {
  if (line.empty()) return Failure{transport("the daemon closed the connection without answering")};
  if (line.back() != '\n') {
    return Failure{transport(fmt::format(
        "the daemon's reply is larger than {} bytes or was cut short", kMaxReplyBytes))};
  }
  auto parsed = read_json(line);
  if (!parsed.ok()) {
    return Failure{
        transport(fmt::format("the daemon sent invalid JSON: {}", parsed.error().message))};
  }
  Json& reply = *parsed;

  const Json& version = member(reply, "jsonrpc");
  const Json& id = member(reply, "id");
  // nlohmann may hold a non-negative integer as signed or unsigned, so both forms are compared;
  // for request 7, neither the string "7" nor 7.0 matches.
  const bool id_matches =
      (id.is_number_unsigned() && id.get<std::uint64_t>() == request_id) ||
      (id.is_number_integer() && !id.is_number_unsigned() && id.get<std::int64_t>() >= 0 &&
       static_cast<std::uint64_t>(id.get<std::int64_t>()) == request_id);
  if (!reply.is_object() || !version.is_string() ||
      version.get_ref<const std::string&>() != "2.0" || !id_matches) {
    return Failure{transport("the daemon's reply has an invalid JSON-RPC version or request id")};
  }

  const Json& error = member(reply, "error");
  if (!error.is_null()) return Failure{classify_error(error)};
  // Uses find, not member, so that a result of null counts as an answer and only an absent key is
  // an error.
  const auto result = reply.find("result");
  if (result != reply.end()) return std::move(*result);
  return Failure{transport("the daemon's reply has neither result nor error")};
}

namespace {

std::int64_t error_code(const Json& code) {
  // Tested first because is_number_integer is also true for unsigned values. A number too large
  // for int64, like anything that is not an integer, gives 0, which classify_error treats as an
  // unlisted code.
  if (code.is_number_unsigned()) {
    const auto u = code.get<std::uint64_t>();
    return u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? static_cast<std::int64_t>(u)
               : 0;
  }
  if (code.is_number_integer()) return code.get<std::int64_t>();
  return 0;
}

// Gives options ready to paste, such as "--pid 12 --start-time 345; --pid 13 --start-time 400", or
// an empty string if there is no candidates array.
std::string candidate_list(const Json& error) {
  const Json& candidates = member(member(error, "data"), "candidates");
  std::string out;
  if (!candidates.is_array()) return out;
  bool first = true;
  for (const Json& c : candidates) {
    if (!first) out += "; ";
    first = false;
    out += fmt::format("--pid {} --start-time {}", json_text(member(c, "pid")),
                       json_text(member(c, "start_time")));
  }
  return out;
}

}  // namespace

// Sorts the daemon's error by code into invalid_input, unavailable_data, transport or internal,
// and for most codes adds to the daemon's message what the user can do next. The message text
// affects the sorting only for -32000.
CliError classify_error(const Json& error) {
  const std::int64_t code = error_code(member(error, "code"));
  const Json& message_value = member(error, "message");
  const std::string message =
      message_value.is_string() ? message_value.get<std::string>() : "unknown daemon error";

  constexpr std::string_view kRetryLater = "; connect again and retry";
  constexpr std::string_view kNotMeasured =
      "{}. The OS did not provide this measurement; check platform support and permissions";
  switch (code) {
    case -32012:
      return unavailable_data(
          fmt::format("{}. Another sample is running; retry when it ends", message));
    case -32011:
      return unavailable_data(fmt::format(
          "{}. The OS refused the action; check permissions and target state", message));
    case -32010:
      return unavailable_data(
          fmt::format("{}. Check allowed actions with ondac actions settings", message));
    case -32008:
      return internal(fmt::format("daemon error {}: {}. Check the daemon's storage before retrying",
                                  code, message));
    case -32007:
      return unavailable_data(
          fmt::format("{}. Remove or let an active watch expire before adding one", message));
    case -32006:
      return unavailable_data(
          fmt::format("{}. List the active watches with ondac watch list", message));
    case -32005:
      return unavailable_data(fmt::format(
          "{}. Refresh the target with ondac --json top, then pass its current --pid and "
          "--start-time (start_time is clock ticks since boot, not epoch seconds)",
          message));
    case -32004:
      return invalid_input(
          fmt::format("{}. Select one run with: {}", message, candidate_list(error)));
    // The suffix must match the daemon's wording exactly, or a passing shortage is reported as a
    // missing measurement.
    case -32000:
      // A shortage of the daemon's own (it could not read who is asking, for want of
      // descriptors) passes: it says so and to retry, and is no missing measurement.
      if (message.ends_with(kRetryLater)) return transport(message);
      return unavailable_data(fmt::format(fmt::runtime(kNotMeasured), message));
    case -32003:
      return unavailable_data(fmt::format(fmt::runtime(kNotMeasured), message));
    case -32002:
      return unavailable_data(fmt::format(
          "{}. Check whether full monitoring is authorized; limited mode cannot inspect system "
          "processes",
          message));
    case -32001:
      return unavailable_data(
          fmt::format("{}. Verify the pid and whether the process is still running", message));
    case -32602:
      return invalid_input(message);
    case -32601:
      return internal(fmt::format(
          "daemon error {}: {}. Check the installed CLI and daemon versions", code, message));
    default:
      break;
  }
  // An unlisted code keeps its number in the text, so the user can still tell which error the
  // daemon sent.
  return internal(fmt::format("daemon error {}: {}", code, message));
}

}  // namespace client

}  // namespace ondac::cli
