// ondac-dev app: the app's model from a shell. `decode` reads one record, `format` prints a
// quantity's text, `watch` talks to a daemon as the app does and reports how each line decodes.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "../commands.hpp"
#include "lib/json_reader.hpp"
#include "lib/json_value.hpp"
#include "ondara/model/kit/format.hpp"
#include "ondara/model/shell/daemon_choice.hpp"
#include "ondara/model/wire/decode.hpp"
#include "ondara/model/wire/history_records.hpp"
#include "ondara/model/wire/line_splitter.hpp"
#include "ondara/model/wire/message.hpp"
#include "ondara/model/wire/tool_records.hpp"

// In the model's namespace: its record names (SystemState, ...) are also the daemon's.
namespace ondara::model {
namespace {

using ondac::Json;
using ondac::read_json;
using ondac::write_json_value;
using ondac::dev::Command;
using ondac::dev::Registrar;

// How a JSON text decodes as a record: empty when it does, else the error.
using Check = std::function<std::string(std::string_view)>;

// Pairs a record's name with a check that decodes text as T and drops the value, keeping just the
// error text. Hiding T behind a std::function lets records of different types share one table.
template <class T>
std::pair<std::string, Check> record() {
  return {std::string(record_name<T>()), [](std::string_view text) {
            auto r = decode<T>(text);
            return r.ok() ? std::string() : std::move(r).error().text;
          }};
}
template <class T>
std::pair<std::string, Check> list_of() {
  // The brackets are part of the key, so SystemState and [SystemState] are two entries with
  // different decoders.
  return {"[" + std::string(record_name<T>()) + "]", [](std::string_view text) {
            auto r = decode_list<T>(text);
            return r.ok() ? std::string() : std::move(r).error().text;
          }};
}

// The table is built on the first call and lives until exit, so iterators and names taken from it
// stay valid. It serves both `decode`, which looks up the user's argument, and `watch`, which
// looks up the names in kServed. A type missing here cannot be used by either.
const std::map<std::string, Check>& checks() {
  static const std::map<std::string, Check> table{
      record<StatusResponse>(),     record<SystemState>(),     record<BatteryState>(),
      record<CpuBreakdown>(),       record<ProcessView>(),     record<ScoredProcess>(),
      record<ProcessSample>(),      record<ConnectionScan>(),  record<NewNetworkAlert>(),
      record<DiagnoseEvent>(),      record<NetworkHealth>(),   record<ParallelBuildsWarning>(),
      record<LeftBehindProcess>(),  list_of<LeftBehindProcess>(), list_of<SystemState>(),
      list_of<NewNetworkAlert>(),
      record<ProcessHistory>(),     record<NetPaths>(),        record<DnsComparison>(),
      record<RecordingCost>(),      record<BuildWarningSettings>(), record<ProcessInspect>(),
      list_of<BatteryHistoryPoint>(), list_of<TopConsumerSeries>(), list_of<ClassBreakdown>(),
      list_of<SystemResourcePoint>(), list_of<TopAtEntry>(),   list_of<GeoLookupRow>()};
  return table;
}

// Exit codes keep two cases apart for scripts: 2 means the command could not be carried out
// (usage, unknown record, unreadable file), 1 means the text was read but does not decode as the
// record.
int decode_command(std::span<char* const> args) {
  if (args.empty() || args.size() > 2) {
    std::fputs("usage: ondac-dev app decode RECORD [FILE]   (RECORD or [RECORD] for a list)\n", stderr);
    for (const auto& [name, check] : checks()) std::fprintf(stderr, "  %s\n", name.c_str());
    return 2;
  }
  // The key must match exactly, brackets included. In a shell, [SystemState] is a glob pattern and
  // is best quoted.
  const auto it = checks().find(args[0]);
  if (it == checks().end()) {
    std::fprintf(stderr, "ondac-dev: no record named %s\n", args[0]);
    return 2;
  }
  std::string text;
  if (args.size() == 2) {
    std::ifstream in(args[1], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "ondac-dev: cannot read %s\n", args[1]);
      return 2;
    }
    // The whole input is taken as one JSON text, newlines included, so a pretty-printed record is
    // accepted here, unlike in `watch`, where a line is a message.
    text.assign(std::istreambuf_iterator<char>(in), {});
  } else {
    text.assign(std::istreambuf_iterator<char>(std::cin), {});
  }
  // An empty string means success, so the error text itself serves as the flag.
  const std::string error = it->second(text);
  if (!error.empty()) {
    std::fprintf(stderr, "%s: %s\n", it->first.c_str(), error.c_str());
    return 1;
  }
  std::printf("%s: decodes\n", it->first.c_str());
  return 0;
}

int format_command(std::span<char* const> args) {
  // As the app: Qt sets the C library's locale from the environment.
  std::setlocale(LC_ALL, "");
  // The formatters take different number types; these wrappers bring them to one double signature.
  // The casts to integers drop a fraction, which is why whole_kind is checked before one of them
  // is called.
  const std::map<std::string, std::function<std::string(double)>> kinds{
      {"bytes", [](double v) { return format::bytes(static_cast<std::uint64_t>(v)); }},
      {"rate", [](double v) { return format::rate(v); }},
      {"cores", [](double v) { return format::cores(v); }},
      {"cpu", [](double v) { return format::cpu(v); }},
      {"gb", [](double v) { return format::gigabytes(static_cast<std::uint64_t>(v)); }},
      {"temperature", [](double v) { return format::temperature(v); }},
      {"amperage", [](double v) { return format::amperage(static_cast<std::int32_t>(v)); }}};
  // Prints the kinds from the table, so a new entry shows up in the usage text by itself, and
  // returns 2 so that callers can end with `return usage()`.
  const auto usage = [&] {
    std::fputs("usage: ondac-dev app format KIND VALUE   (KIND: ", stderr);
    for (const auto& [name, f] : kinds) std::fprintf(stderr, "%s ", name.c_str());
    std::fputs(")\n", stderr);
    return 2;
  };
  if (args.size() != 2) return usage();
  const auto it = kinds.find(args[0]);
  if (it == kinds.end()) return usage();
  // The value is read the C way ("1.04"), not in the locale's way, so that a script's numbers
  // mean the same under any locale.
  std::istringstream in{std::string(args[1])};
  in.imbue(std::locale::classic());
  double value = 0;
  // Reading must succeed and use up the argument: "5MB" leaves M unread and gives the usage text
  // instead of the text for 5.
  if (!(in >> value) || in.peek() != EOF) return usage();
  // Kinds whose formatter takes an integer.
  const bool whole_kind = args[0] == std::string_view("bytes") || args[0] == std::string_view("gb") ||
                          args[0] == std::string_view("amperage");
  // The round trip through long long finds fractions: 1.5 becomes 1 and then 1.0, which differs,
  // so it is refused. Negative values pass for amperage alone, since the other two are cast to an
  // unsigned type, where -1 has no meaning.
  if (whole_kind && (value != static_cast<double>(static_cast<long long>(value)) ||
                     (args[0] != std::string_view("amperage") && value < 0))) {
    std::fprintf(stderr, "ondac-dev: %s takes a whole number%s\n", args[0],
                 args[0] == std::string_view("amperage") ? "" : " of 0 or more");
    return 2;
  }
  std::printf("%s\n", it->second(value).c_str());
  return 0;
}

// The requests the app sends on connecting, with the record each reply's result is read as.
struct Served {
  // Sent as the request's method and printed in front of its reply.
  const char* method;
  const char* record;  // a key of checks(); null: not read
};
// The order is the order of sending, and ids count from 1, so GetStatus is 1 and Subscribe is 6. A
// record name must be a key of checks(), because the lookup in `watch` uses at(), which throws for
// an unknown key.
constexpr Served kServed[] = {
    {"GetStatus", "StatusResponse"},
    {"GetSystemState", "SystemState"},
    {"GetCpuBreakdown", "CpuBreakdown"},
    {"GetConnections", "ConnectionScan"},
    {"GetLeftBehindProcesses", "[LeftBehindProcess]"},
    {"Subscribe", nullptr},
};

// Returns a connected descriptor that the caller must close, or -1 after printing the reason.
int connect_to(const std::string& path) {
  // This must come before the memcpy below, which copies path.size() bytes into the fixed array
  // sun_path with no check of its own.
  if (path.size() > kMaxSocketPathBytes) {
    std::fprintf(stderr, "ondac-dev: socket path longer than %zu bytes: %s\n", kMaxSocketPathBytes,
                 path.c_str());
    return -1;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Zeroed first, so the bytes after the copied path are NUL and end it.
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  // When socket() failed, the || stops before connect(), so errno still belongs to the call that
  // failed and one message serves both cases.
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::fprintf(stderr, "ondac-dev: cannot connect to %s: %s\n", path.c_str(), std::strerror(errno));
    // Closed after the message is printed, because close() may change errno.
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// Sends the requests of kServed, then reads lines until the time is up or the daemon closes.
// Replies are matched by id and checked against their record; pushes are counted by method.
// Returns 2 for wrong arguments and 1 for a failed connection, an overlong line, an unreadable
// record or an early close.
int watch_command(std::span<char* const> args) {
  std::string socket;
  long seconds = -1;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (a == "--socket" && i + 1 < args.size()) {
      socket = args[++i];
    } else if (a == "--seconds" && i + 1 < args.size()) {
      char* end = nullptr;
      seconds = std::strtol(args[++i], &end, 10);
      if (*end != '\0') seconds = -1;
    } else {
      seconds = -1;
      break;
    }
  }
  // -1 marks a missing or malformed value, so the same test catches it. The upper limit of one day
  // is 86,400,000 ms, which fits the int that poll() takes.
  if (seconds < 0 || seconds > 86'400) {
    std::fputs("usage: ondac-dev app watch [--socket S] --seconds N\n", stderr);
    return 2;
  }
  if (socket.empty()) {
    // The app's choice: the system daemon when it answers, else the user daemon.
    socket = root_daemon_answers() ? std::string(kSystemSocketPath) : user_socket_path();
  }
  const int fd = connect_to(socket);
  if (fd < 0) return 1;
  std::printf("connected to %s\n", socket.c_str());

  // Holds the request behind an id. The pointers lead into the constant array kServed and stay
  // valid, and entries are not removed when a reply arrives.
  std::map<std::int64_t, const Served*> pending;
  std::int64_t next_id = 1;
  for (const auto& s : kServed) {
    const std::string line = std::string(R"({"jsonrpc":"2.0","method":")") + s.method +
                             R"(","params":{},"id":)" + std::to_string(next_id) + "}\n";
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // would end the process before the message is printed. A partial send is also treated as a
    // lost connection.
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
      std::fprintf(stderr, "ondac-dev: the daemon closed the connection\n");
      ::close(fd);
      return 1;
    }
    pending[next_id++] = &s;
  }

  // Counts replies and pushes that did not decode; any such line makes the exit code 1.
  int unreadable = 0;
  std::map<std::string, int> pushes;
  // Handles one complete line: first a line that is no message, then a reply (it has an id), then
  // a push. Each branch ends with its own printed outcome.
  const auto on_line = [&](std::string_view line) {
    const auto message = read_message(line, /*connections_open=*/true);
    if (!message) {
      std::printf("dropped: not a JSON object\n");
      return;
    }
    if (message->has_id) {
      // The line is parsed again because the reply's raw id, error and result are needed here.
      auto reply = read_json(line);
      const Json& object = *reply;
      const auto id = object.find("id");
      const Served* served = nullptr;
      if (id != object.end() && id->is_number_integer()) {
        const auto p = pending.find(id->get<std::int64_t>());
        // An id that was not sent leaves served null; such a reply is printed as "(unknown id)"
        // and not decoded.
        if (p != pending.end()) served = p->second;
      }
      const std::string method = served != nullptr ? served->method : "(unknown id)";
      // An error reply is printed and left out of the unreadable count, since the daemon answered
      // in a form that could be read.
      if (const auto err = object.find("error"); err != object.end()) {
        std::printf("reply %s: error %s\n", method.c_str(), write_json_value(*err).c_str());
        return;
      }
      const auto result = object.find("result");
      // With no record to check against, as for Subscribe, the result is printed raw.
      if (served == nullptr || served->record == nullptr || result == object.end()) {
        std::printf("reply %s: %s\n", method.c_str(),
                    result != object.end() ? write_json_value(*result).c_str() : "no result");
        return;
      }
      // Tested before decoding, so that a daemon with no data yet is not counted as sending an
      // unreadable record.
      if (result->is_null()) {
        std::printf("reply %s: null (nothing yet)\n", method.c_str());
        return;
      }
      const std::string error = checks().at(served->record)(write_json_value(*result));
      if (!error.empty()) {
        ++unreadable;
        std::printf("reply %s: unreadable %s: %s\n", method.c_str(), served->record, error.c_str());
        return;
      }
      std::string detail;
      if (method == "GetStatus") {
        // Decoded a second time because a check returns just an error text. The same text passed
        // the same decoder a few lines above, so the result can be dereferenced.
        const auto status = decode<StatusResponse>(write_json_value(*result));
        detail = " (version " + status->version.value_or("unknown") + ", " +
                 std::to_string(status->process_count) + " processes";
        // Both levels are optional; without either of them the network part is left out of the
        // line.
        if (status->collector && status->collector->network) {
          detail += ", network " + status->collector->network->state;
        }
        detail += ", battery ";
        detail += status->battery && status->battery->has_reading() ? "read" : "none";
        detail += ")";
      }
      std::printf("reply %s: %s%s\n", method.c_str(), served->record, detail.c_str());
      return;
    }
    // The method is cut out of the text, so it can be named even when the push was not decoded.
    // The searched text is 10 characters long, hence the + 10: in {"method":"X"} it starts at 1,
    // and the name runs from 11 to the next quote. A space after the colon would give "(none)".
    const auto method_at = line.find("\"method\":\"");
    const std::string method =
        method_at == std::string_view::npos
            ? std::string("(none)")
            : std::string(line.substr(method_at + 10, line.find('"', method_at + 10) - method_at - 10));
    ++pushes[method];
    // No notification means the message is none that the model reads, which is no failure.
    // Unreadable means it was recognised but its content did not decode, and that one counts.
    if (!message->notification) {
      std::printf("push %s: not read by the app\n", method.c_str());
    } else if (const auto* u = std::get_if<Unreadable>(&*message->notification)) {
      ++unreadable;
      std::printf("push %s: unreadable %s: %s\n", method.c_str(), u->type.c_str(), u->error.c_str());
    } else {
      std::printf("push %s: ok\n", method.c_str());
    }
  };

  // Lives outside the loop because one recv() may end in the middle of a line; the rest is joined
  // to it on a later pass.
  LineSplitter splitter;
  // A steady clock, so that setting the system time neither shortens nor lengthens the run.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  bool closed = false;
  char buffer[65536];
  while (!closed) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    // A timeout and an interrupted poll both go back to the top, where the remaining time is
    // worked out anew and ends the loop once it is used up.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // End of stream and a read error are treated alike. The scan below still runs once more before
    // the loop ends.
    if (n <= 0) {
      closed = true;
    } else {
      splitter.append(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    // Ends the run without the summary, since the stream cannot be followed past a line of this
    // size.
    if (splitter.scan(on_line) == LineSplitter::Status::LineTooLong) {
      std::printf("The daemon's reply is too large\n");
      ::close(fd);
      return 1;
    }
    // When stdout is a pipe it is buffered in blocks; flushing after each read lets a reader see
    // lines as they come.
    std::fflush(stdout);
  }
  ::close(fd);
  if (closed) std::printf("The daemon closed the connection\n");
  std::printf("summary:");
  for (const auto& [method, count] : pushes) std::printf(" %s=%d", method.c_str(), count);
  std::printf(" unreadable=%d\n", unreadable);
  // Closing early is a failure even when every line was readable, because the daemon is expected
  // to stay for the whole time.
  return unreadable == 0 && !closed ? 0 : 1;
}

constexpr Command kCommands[] = {
    {"app", "decode", "RECORD [FILE]: read one JSON text as the app's record", decode_command},
    {"app", "format", "KIND VALUE: the app's text of a quantity (bytes, rate, cores, ...)", format_command},
    {"app", "watch", "[--socket S] --seconds N: the app's requests and pushes, decoded", watch_command},
};
const Registrar kRegistrar{kCommands};

}  // namespace
}  // namespace ondara::model
