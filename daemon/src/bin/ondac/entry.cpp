/*
 * Carries one run of the command from process start to exit status. main_entry gathers arguments,
 * environment and home directory into a RunContext, and run then parses the command line, opens a
 * client, dispatches the parsed command and writes the result. The functions after process_context
 * take their surroundings from that context, including the output descriptors. Failures travel as
 * CliError values up to run, where report prints them and turns their kind into the exit status.
 */
#include "ondac/entry.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <type_traits>
#include <utility>

#include <pwd.h>
#include <unistd.h>

#include <fmt/format.h>

#include "lib/json_text.hpp"
#include "ondac/act.hpp"
#include "ondac/commands.hpp"
#include "ondac/cpu.hpp"
#include "ondac/diagnose.hpp"
#include "ondac/hash.hpp"
#include "ondac/network_detail.hpp"
#include "ondac/path_commands.hpp"
#include "ondac/watch_commands.hpp"
#include "ondac/why.hpp"

namespace ondac::cli {
namespace {

std::string executable_path() {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return "unknown";
    // readlink neither ends the text with a null byte nor tells that it cut it, so a completely
    // filled buffer counts as cut. A path of 300 bytes fills the first 256, is read again into 512
    // and then resized to 300.
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return json::to_valid_utf8(buf);
    }
    if (buf.size() >= (1u << 16)) return "unknown";
    buf.resize(buf.size() * 2);
  }
}

// A non-empty HOME wins over the password database; an empty one counts as unset.
std::optional<std::string> home_directory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buf(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  // ERANGE means the buffer is too small for the entry, so it doubles until it reaches 1 MiB.
  while (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) == ERANGE &&
         buf.size() < (1u << 20)) {
    buf.resize(buf.size() * 2);
  }
  if (found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') return std::nullopt;
  // pw_dir points into buf, which dies on return, so the path has to be copied out.
  return std::string(found->pw_dir);
}

// Writes all of `text`; returns 0 or the error number of the failed write.
int write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write that makes no progress would repeat forever, so it is turned into an I/O error.
    if (n == 0) return EIO;
    // write may take only part of the text; the loop continues with the rest.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

int report(const RunContext& context, const CliError& error) {
  const std::string text = "ondac: " + commands::escape_controls(error.display(), U"\n") + "\n";
  (void)write_all(context.err_fd, text);  // nowhere left to report a failure of stderr itself
  return exit_status(error.kind);
}

// Joins several lambdas into one callable, so std::visit picks the one matching the alternative
// held. A new command type without a matching lambda then fails to compile instead of being
// ignored at run time.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

Result<Output, CliError> sample(Client& client, const SampleCmd& c) {
  Json options = Json::object();
  options["interval_ms"] = c.interval_ms;
  options["may_die"] = c.may_die;
  options["full_paths"] = c.full_paths;
  return commands::diagnostic(client, "sample", "SampleProcess", c.pid, c.name, std::move(options),
                              c.report);
}

Result<Output, CliError> fsusage(Client& client, const FsUsageCmd& c) {
  Json options = Json::object();
  options["mode"] = c.mode;
  options["cache_hits"] = c.cache_hits;
  options["boot_cache"] = c.boot_cache;
  return commands::diagnostic(client, "fsusage", "FsUsage", c.pid, c.name, std::move(options),
                              c.report);
}

}  // namespace

RunContext process_context(int argc, char** argv) {
  RunContext c;
  c.exe_path = executable_path();
  for (int i = 1; i < argc; ++i) c.argv.emplace_back(argv[i]);
  // getenv reads up to a null byte, so kSocketEnv has to view a null-terminated literal.
  if (const char* socket = std::getenv(kSocketEnv.data())) {
    c.env.emplace(std::string(kSocketEnv), socket);
  }
  c.home = home_directory();
  return c;
}

// The order is the priority: open_client takes the first socket that answers, so the system daemon
// comes before the user's own. Homes "/home/a" and "/home/a/" both give
// "/home/a/.ondac/daemon.sock".
std::vector<std::string> default_sockets(const RunContext& context) {
  std::vector<std::string> out{context.system_socket};
  if (context.home && !context.home->empty()) {
    std::string user = *context.home;
    if (user.back() != '/') user += '/';
    user += ".ondac/daemon.sock";
    out.push_back(std::move(user));
  }
  return out;
}

Result<Client, CliError> open_client(const std::optional<std::string>& socket,
                                     const RunContext& context) {
  // A socket named explicitly is the only one tried; falling back to a default could reach a
  // different daemon than the one asked for.
  if (socket) return Client::connect(*socket, context.timeout);
  std::string failures;
  std::optional<std::pair<std::string, std::uint32_t>> starting;
  for (const std::string& path : default_sockets(context)) {
    auto client = Client::try_connect(path, context.timeout);
    if (client.ok()) return std::move(client).value();
    if (!failures.empty()) failures += "; ";
    failures += fmt::format("{} ({})", path, client.error().text);
    const int e = client.error().errno_value;
    // Both errors mean nobody is listening at the path, which also happens while a daemon starts
    // or stops; the pid file tells these cases apart. Only the first such path is kept, and a
    // later socket that answers still wins.
    if (!starting && (e == ENOENT || e == ECONNREFUSED)) {
      if (const auto pid = client::daemon_holding_pid_file(path)) starting.emplace(path, *pid);
    }
  }
  // A daemon on its way up is not a missing one: whoever followed the usual advice would start a
  // second daemon beside it.
  if (starting) return Failure{transport(client::starting_or_stopping(starting->first, starting->second))};
  return Failure{transport(fmt::format(
      "no daemon answered on the default sockets: {}. The system service ondacd.service runs the "
      "root daemon on {}",
      failures, kSystemSocket))};
}

Result<Output, CliError> dispatch(const Cli& cli, Client& client) {
  return std::visit(
      Overloaded{
          [&](const StatusCmd&) { return commands::status(client); },
          [&](const CpuCmd& c) { return cpu_usage::cpu(client, c); },
          [&](const SessionsCmd& c) { return cpu_usage::sessions(client, c); },
          [&](const TopCmd& c) {
            return c.by ? commands::top_by_fds(client, c.limit) : commands::top(client, c.limit);
          },
          [&](const ProcCmd& c) { return commands::process(client, c.target); },
          [&](const ThreadsCmd& c) { return commands::threads(client, c.pid, c.start_time); },
          [&](const RecordCmd& c) { return commands::record(client, c); },
          [&](const WatchCmd& c) {
            return std::visit(Overloaded{
                                  [&](const WatchAdd& w) { return commands::watch_add(client, w); },
                                  [&](const WatchRemove& w) {
                                    return commands::watch_remove(client, w.id);
                                  },
                                  [&](const WatchList&) { return commands::watch_list(client); },
                              },
                              c.what);
          },
          [&](const DiagnoseCmd&) { return diagnose::diagnose(client); },
          [&](const TraceCmd& c) { return path::trace(client, c.target); },
          [&](const VpnCmd& c) { return path::vpn(client, c.target); },
          [&](const DnsCmd& c) { return path::dns(client, c.name); },
          [&](const WhyCmd& c) { return commands::why(client, c.selector, c.window); },
          [&](const ActCmd& c) { return act::act(client, wire_name(c.action), c.pid, c.start_time); },
          [&](const ActionsCmd& c) {
            return std::visit(
                Overloaded{
                    [&](const ActionsLog& l) { return act::log(client, l.limit); },
                    [&](const ActionsSettings&) { return act::settings(client); },
                },
                c.what);
          },
          [&](const NetworkDetailCmd& c) { return commands::network_detail(client, c.state); },
          [&](const SamplingCmd& c) { return commands::sampling(client, c); },
          [&](const RestartCmd&) { return commands::restart(client); },
          [&](const SampleCmd& c) { return sample(client, c); },
          [&](const FsUsageCmd& c) { return fsusage(client, c); },
          [&](const HashCmd& c) { return hash::hash(client, c.pid); },
      },
      cli.command);
}

int run(const RunContext& context) {
  auto parsed = parse_command_line(context.argv, context.env, context.exe_path);
  // The parser can end the run by itself with a text and a status; this happens before any socket
  // is opened.
  if (auto* stop = std::get_if<args::Stop>(&parsed)) {
    (void)write_all(stop->to_stdout ? context.out_fd : context.err_fd, stop->text);
    return stop->status;
  }
  const Cli& cli = std::get<Cli>(parsed);

  auto opened = open_client(cli.socket, context);
  if (!opened.ok()) return report(context, opened.error());
  // Held in an optional so that reset can close the connection before the end of the function.
  std::optional<Client> client(std::move(opened).value());

  auto output = dispatch(cli, *client);
  if (!output.ok()) {
    client.reset();  // the connection closes before the error is reported
    return report(context, output.error());
  }
  // Only the text form has control characters escaped here, with newline and tab kept for the
  // layout; the JSON form is printed as write_json_value returns it.
  std::string printed = cli.json ? write_json_value(output->document())
                                 : commands::escape_controls(output->text, U"\n\t");
  printed += '\n';
  const int failed = write_all(context.out_fd, printed);
  client.reset();
  // EPIPE arrives here as an error number only because main_entry ignores SIGPIPE. Output piped
  // into a reader that stops early therefore exits with 0.
  if (failed == 0 || failed == EPIPE) return 0;  // a reader that went away is not a failure
  return report(context,
                internal(fmt::format("cannot write to stdout: {}", system_error_text(failed))));
}

int main_entry(int argc, char** argv) {
  // A closed pipe or socket must fail a write with EPIPE, not end the program.
  std::signal(SIGPIPE, SIG_IGN);
  return run(process_context(argc, argv));
}

}  // namespace ondac::cli
