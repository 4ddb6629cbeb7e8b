// Native diagnostics with the real helpers and tools (perf, strace) on processes these tests
// spawn, and with the real ondacd and ondac: concurrent runs, the cap of four, a daemon that keeps
// answering meanwhile, and an orderly stop that publishes every report.
//
// Each test skips, with the tool's own words, when the kernel refuses the tool here.

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../core/temp_dir.hpp"
#include "lib/json_value.hpp"
#include "rpc/sample.hpp"
#include "sys/tools.hpp"

namespace {

namespace fs = std::filesystem;
namespace sample = ondac::daemon::rpc::sample;
using ondac::Json;
using ondac::daemon::testing::TempDir;

std::string diag_read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A child running `argv` with its output in `out` (and its errors in `err` when given).
pid_t diag_spawn(const std::vector<std::string>& argv, const fs::path& out = "/dev/null",
                 const fs::path& err = "/dev/null", const std::vector<std::string>& env = {}) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(o, 1);
    ::dup2(e, 2);
    for (const auto& kv : env) ::putenv(const_cast<char*>(kv.c_str()));
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

int diag_wait(pid_t pid) {
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

struct Child {
  explicit Child(pid_t p) : pid(p) {}
  Child(Child&& other) noexcept : pid(std::exchange(other.pid, -1)) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  Child& operator=(Child&&) = delete;
  pid_t pid;
  ~Child() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

sample::CollectSettings diag_settings(const TempDir& reports) {
  sample::CollectSettings settings;
  settings.helper_dir = ONDARA_HELPER_DIR;
  settings.temp_dir = reports.path().string();
  settings.min_free_bytes = 0;
  return settings;
}

sample::DiagnosticJob diag_job(pid_t pid, std::uint64_t seconds, sample::Options options) {
  sample::DiagnosticJob job;
  job.pid = pid;
  job.start_time = ondac::sys::read_process_stamp(pid)->start_time;
  job.seconds = seconds;
  job.options = options;
  job.uid = static_cast<std::uint32_t>(::geteuid());
  return job;
}

template <class Pred>
bool diag_eventually(Pred pred) {
  // A bound only against a broken build; nothing here waits on a fixed time.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The report of a run the kernel refused (status 77) makes the test skip with its words.
#define SKIP_WHEN_REFUSED(meta)                                                          \
  if ((meta).value("exit_code", Json(nullptr)) == 77) {                                  \
    GTEST_SKIP() << diag_read((meta).value("path", std::string()));                      \
  }

TEST(NativeTools, SampleOfABurnerNamesItAndTheClock) {
  TempDir reports;
  Child burner{diag_spawn({"/usr/bin/yes"})};
  auto meta = sample::collect(diag_job(burner.pid, 2, sample::SampleOptions{}), diag_settings(reports));
  ASSERT_TRUE(meta.ok()) << meta.error().message;
  SKIP_WHEN_REFUSED(*meta);
  EXPECT_EQ((*meta)["status"], "completed") << meta->dump();
  const std::string report = diag_read((*meta)["path"].get<std::string>());
  EXPECT_NE(report.find("yes"), std::string::npos);
  EXPECT_NE(report.find("cpu-clock"), std::string::npos);
  EXPECT_EQ(std::distance(fs::directory_iterator(fs::path((*meta)["path"].get<std::string>()).parent_path()),
                          fs::directory_iterator()),
            1);  // perf.data is gone
}

TEST(NativeTools, ATargetThatExitsDuringTheSampleKeepsItsReport) {
  TempDir reports;
  Child target{diag_spawn({"/usr/bin/sleep", "1000"})};
  const auto job = diag_job(target.pid, 30, sample::SampleOptions{});
  std::optional<ondac::Result<Json, sample::CollectError>> meta;
  std::thread run([&] { meta.emplace(sample::collect(job, diag_settings(reports))); });
  // Once perf records (its data file has a header), the target goes.
  const bool recording = [&] {
    for (int i = 0; i < 1800; ++i) {
      for (const auto& dir : fs::directory_iterator(reports.path())) {
        std::error_code ec;
        if (fs::file_size(dir.path() / "perf.data", ec) > 0 && !ec) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }();
  ::kill(target.pid, SIGKILL);
  run.join();
  ASSERT_TRUE(meta && meta->ok()) << (meta ? meta->error().message : "no outcome");
  SKIP_WHEN_REFUSED(**meta);
  ASSERT_TRUE(recording);
  const Json& m = **meta;
  EXPECT_EQ(m["status"], "failed");
  EXPECT_EQ(m["exit_code"], 66);
  const std::string report = diag_read(m["path"].get<std::string>());
  EXPECT_NE(report.find(sample::kStderrMarker), std::string::npos) << report;
  EXPECT_NE(report.find("exited during the capture"), std::string::npos) << report;
}

TEST(NativeTools, PathnameTraceShowsTheCallsAndPathsButNoData) {
  TempDir reports;
  const fs::path secret = reports.path() / "opened-file";
  std::ofstream(secret) << "secret-bytes";
  // The shell says when its loop has begun, so that the trace does not start before it. It opens
  // the file five times a second: each pass starts a `sleep` that strace follows too, and a faster
  // loop gives a loaded machine more to trace and detach from than the run's time allows.
  TempDir marks;
  const fs::path looping = marks.path() / "looping";
  Child loop{diag_spawn({"/bin/sh", "-c",
                         "read -r x < '" + secret.string() + "'; : > '" + looping.string() +
                             "'; while :; do read -r x < '" + secret.string() + "'; sleep 0.2; done"})};
  ASSERT_TRUE(diag_eventually([&] { return fs::exists(looping); }));
  sample::FsOptions options;
  options.mode = sample::Mode::Pathname;
  auto job = diag_job(loop.pid, 2, options);
  job.inline_report = true;
  job.max_output_bytes = sample::kMaxInlineBytes;
  auto meta = sample::collect(job, diag_settings(reports));
  ASSERT_TRUE(meta.ok()) << meta.error().message;
  SKIP_WHEN_REFUSED(*meta);
  EXPECT_EQ((*meta)["status"], "completed") << meta->dump();
  const std::string report = (*meta)["report"];
  EXPECT_NE(report.find("openat("), std::string::npos) << report;
  EXPECT_NE(report.find(secret.string()), std::string::npos) << report;
  EXPECT_EQ(report.find("secret-bytes"), std::string::npos) << report;
}

// A tracer that does not end after its interrupt (strace can hang detaching from a traced shell
// between vfork and exec, more often on a busy machine) is killed soon after by the helper: the
// trace it wrote is a completed capture, not a time-out. Here a stand-in strace writes one call
// and then ignores the interrupt, so the hang does not depend on the machine's load.
TEST(NativeTools, ATracerThatHangsAfterItsInterruptStillCompletesItsTrace) {
  TempDir reports;
  TempDir tools;
  const auto write_program = [](const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
    fs::permissions(path, fs::perms::owner_all);
  };
  fs::create_directories(tools.path() / "bin");
  write_program(tools.path() / "bin" / "strace",
                "#!/bin/sh\n"
                "out=\n"
                "while [ $# -gt 0 ]; do [ \"$1\" = -o ] && out=$2; shift; done\n"
                "echo '12:00:00.000001 openat(AT_FDCWD, \"/held-open\", O_RDONLY) = 3 <0.000010>' > \"$out\"\n"
                "trap '' INT\n"
                "exec sleep 1000\n");
  write_program(tools.path() / "ondac-fsusage",
                "#!/bin/sh\nPATH='" + (tools.path() / "bin").string() + "':\"$PATH\" exec '" +
                    std::string(ONDARA_HELPER_DIR) + "/ondac-fsusage' \"$@\"\n");
  Child target{diag_spawn({"/bin/sleep", "1000"})};
  sample::FsOptions options;
  options.mode = sample::Mode::Pathname;
  auto job = diag_job(target.pid, 1, options);
  job.inline_report = true;
  job.max_output_bytes = sample::kMaxInlineBytes;
  auto settings = diag_settings(reports);
  settings.helper_dir = tools.path().string();
  settings.require_protected_helpers = false;
  auto meta = sample::collect(job, settings);
  ASSERT_TRUE(meta.ok()) << meta.error().message;
  EXPECT_EQ((*meta)["status"], "completed") << meta->dump();
  EXPECT_EQ((*meta)["exit_code"], 0) << meta->dump();
  const std::string report = (*meta)["report"];
  EXPECT_NE(report.find("openat(AT_FDCWD, \"/held-open\""), std::string::npos) << report;
  EXPECT_NE(report.find("was killed"), std::string::npos) << report;
}

// Parent and state letter of every process, from /proc.
struct DiagProc {
  pid_t parent = 0;
  char state = 0;
  std::string exe;
};
std::map<pid_t, DiagProc> diag_processes() {
  std::map<pid_t, DiagProc> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = diag_read(e.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 4 > stat.size()) continue;
    DiagProc p;
    long parent = 0;
    if (std::sscanf(stat.c_str() + close + 2, "%c %ld", &p.state, &parent) != 2) continue;
    p.parent = static_cast<pid_t>(parent);
    std::error_code ec;
    p.exe = fs::read_symlink(e.path() / "exe", ec).string();
    out[std::stoi(name)] = p;
  }
  return out;
}

// `root` and every process below it.
std::vector<pid_t> diag_tree(const std::map<pid_t, DiagProc>& all, pid_t root) {
  std::vector<pid_t> out{root};
  for (std::size_t i = 0; i < out.size(); ++i) {
    for (const auto& [pid, p] : all) {
      if (p.parent == out[i]) out.push_back(pid);
    }
  }
  return out;
}

bool diag_ended(pid_t pid) {
  const auto all = diag_processes();
  const auto it = all.find(pid);
  return it == all.end() || it->second.state == 'Z' || it->second.state == 'X';
}

template <class F>
bool diag_within_a_minute(F&& done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A daemon killed with SIGKILL in the middle of a trace: nothing it started (the helper, timeout,
// strace, the pipe's reader) goes on tracing, and the next daemon's start-up removes the report
// directory it left unpublished while keeping every directory that is not such a leftover.
TEST(NativeTools, AKilledDaemonLeavesNoTracerAndItsReportIsRemovedAtStartUp) {
  TempDir reports;
  Child target{diag_spawn({"/usr/bin/sleep", "1000"})};
  // Longer than any wait below: only a tracer that died with the daemon is gone in time.
  const auto job = diag_job(target.pid, 600, sample::FsOptions{});
  const auto settings = diag_settings(reports);
  const pid_t daemon = ::fork();
  ASSERT_GE(daemon, 0);
  if (daemon == 0) {
    auto meta = sample::collect(job, settings);
    ::_exit(meta.ok() && (*meta).value("exit_code", Json(nullptr)) == 77 ? 77 : 0);
  }
  const std::string strace = fs::canonical("/usr/bin/strace").string();
  std::vector<pid_t> started;
  int early = -1;
  const bool tracing = diag_within_a_minute([&] {
    int status = 0;
    if (::waitpid(daemon, &status, WNOHANG) == daemon) {
      early = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return true;
    }
    const auto all = diag_processes();
    started = diag_tree(all, daemon);
    const std::string tracer = diag_read("/proc/" + std::to_string(target.pid) + "/status");
    for (pid_t pid : started) {
      if (all.at(pid).exe == strace &&
          tracer.find("TracerPid:\t" + std::to_string(pid)) != std::string::npos) {
        return true;
      }
    }
    return false;
  });
  if (early == 77) GTEST_SKIP() << "the kernel refused strace here";
  ASSERT_EQ(early, -1) << "the run ended before it traced";
  if (!tracing) ::kill(daemon, SIGKILL);
  ASSERT_TRUE(tracing) << "strace never attached";
  ASSERT_GE(started.size(), 3u);  // the helper, timeout, strace

  ::kill(daemon, SIGKILL);
  ::waitpid(daemon, nullptr, 0);
  for (pid_t pid : started) {
    const bool died = diag_within_a_minute([&] { return diag_ended(pid); });
    if (!died) ::kill(pid, SIGKILL);
    EXPECT_TRUE(died) << "pid " << pid << " ("
                      << diag_read("/proc/" + std::to_string(pid) + "/cmdline")
                      << ") outlived the daemon";
  }
  EXPECT_TRUE(diag_within_a_minute([&] {
    return diag_read("/proc/" + std::to_string(target.pid) + "/status").find("TracerPid:\t0\n") !=
           std::string::npos;
  })) << "the target is still traced";

  // The killed run's directory, and directories that are no such leftover.
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(reports.path())) left.push_back(e.path());
  ASSERT_EQ(left.size(), 1u);
  ASSERT_TRUE(fs::exists(left[0] / "stderr.txt"));
  const auto dir_with = [&](const std::string& name, std::vector<std::string> files) {
    const fs::path dir = reports.path() / name;
    fs::create_directory(dir);
    for (const auto& f : files) std::ofstream(dir / f) << "kept";
    return dir;
  };
  std::vector<fs::path> kept = {
      dir_with("ondac-diagnostic.Publ1c", {"report.txt"}),               // published
      dir_with("ondac-diagnostic.short", {"report.txt", "stderr.txt"}),  // not the pattern
      dir_with("ondac-diagnostic.1234567", {"report.txt", "stderr.txt"}),
      dir_with("other-tool.abcdef", {"report.txt", "stderr.txt"}),
  };
  const fs::path aside = dir_with("aside", {"report.txt", "stderr.txt"});
  fs::create_directory_symlink(aside, reports.path() / "ondac-diagnostic.L1nked");
  kept.push_back(aside / "stderr.txt");
  if (::geteuid() == 0) {
    const fs::path foreign = dir_with("ondac-diagnostic.0ther5", {"report.txt", "stderr.txt"});
    ASSERT_EQ(::chown(foreign.c_str(), 4242, 4242), 0);
    kept.push_back(foreign);
  }
  auto live = sample::TempReport::create(reports.path().string());  // a run going on
  ASSERT_TRUE(live.ok()) << live.error();
  auto live_stderr = live->create_file("stderr.txt");
  ASSERT_TRUE(live_stderr.ok());
  ::close(*live_stderr);
  kept.push_back(live->dir_path());

  const auto removed = sample::remove_unpublished_reports(reports.path().string());
  EXPECT_EQ(removed, std::vector<std::string>{left[0].string()});
  EXPECT_FALSE(fs::exists(left[0]));
  for (const auto& k : kept) EXPECT_TRUE(fs::exists(k)) << k;
}

TEST(NativeTools, ADaemonOfAnotherUserNeverTracesRootsProcesses) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  TempDir reports;
  fs::permissions(reports.path(), fs::perms::all);
  auto job = diag_job(::getpid(), 1, sample::SampleOptions{});
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0) {
      ::_exit(2);
    }
    auto meta = sample::collect(job, diag_settings(reports));
    const std::string text = meta.ok() ? "ok" : std::to_string(meta.error().code) + " " + meta.error().message;
    (void)!::write(fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  EXPECT_EQ(diag_wait(child), 0);
  EXPECT_EQ(text, "-32002 pid " + std::to_string(::getpid()) +
                      " belongs to uid 0; this daemon runs as uid 65534 and can trace only its own "
                      "user's processes");
  EXPECT_TRUE(fs::is_empty(reports.path()));
}

// ---- the real daemon ------------------------------------------------------------------------

std::string diag_ask(const fs::path& socket_path, const std::string& line) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof(addr.sun_path) - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return {};
  }
  const std::string out = line + "\n";
  (void)!::write(fd, out.data(), out.size());
  std::string reply;
  char buf[65536];
  while (reply.find('\n') == std::string::npos) {
    const ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n <= 0) break;
    reply.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return reply;
}


int diag_count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

bool diag_running(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == 0; }

TEST(NativeDaemon, FourRunsAtOnceAFifthRefusedTheDaemonAnswersAndStopsInOrder) {
  TempDir home;
  TempDir out;
  const fs::path log = home.path() / "ondacd.log";
  const fs::path socket = home.path() / ".ondac" / "daemon.sock";
  Child daemon{diag_spawn({ONDACD_PATH}, log, log,
                          {"ONDACD_MODE=user", "HOME=" + home.path().string()})};
  ASSERT_TRUE(diag_eventually([&] { return diag_read(log).find("ondacd ready") != std::string::npos; }))
      << diag_read(log);

  std::vector<Child> targets;
  for (int i = 0; i < 5; ++i) targets.push_back(Child{diag_spawn({"/usr/bin/sleep", "1000"})});
  // The daemon answers only for processes of its latest pass.
  ASSERT_TRUE(diag_eventually([&] {
    const std::string tree = diag_ask(socket, R"({"jsonrpc":"2.0","method":"GetProcessTree","id":1})");
    for (const auto& t : targets) {
      if (tree.find("\"pid\":" + std::to_string(t.pid) + ",") == std::string::npos) return false;
    }
    return true;
  }));

  auto fsusage = [&](int i, const std::string& name) {
    return diag_spawn({ONDAC_PATH, "--socket", socket.string(), "--json", "fsusage", "--pid",
                       std::to_string(targets[static_cast<std::size_t>(i)].pid), "--seconds", "20"},
                      out.path() / (name + ".out"), out.path() / (name + ".err"));
  };
  std::vector<Child> runs;
  for (int i = 0; i < 4; ++i) runs.push_back(Child{fsusage(i, "run" + std::to_string(i))});
  ASSERT_TRUE(diag_eventually([&] { return diag_count(diag_read(log), "Starting diagnostic") == 4; }))
      << diag_read(log);

  // Strace attaches, or the kernel refuses it here.
  bool attached = diag_eventually([&] {
    for (int i = 0; i < 4; ++i) {
      const std::string status = diag_read("/proc/" + std::to_string(targets[i].pid) + "/status");
      if (status.find("TracerPid:\t0\n") != std::string::npos) return false;
    }
    return true;
  });
  if (!attached) {
    ::kill(daemon.pid, SIGTERM);
    GTEST_SKIP() << "strace could not attach: " << diag_read(log);
  }

  Child fifth{fsusage(4, "fifth")};
  EXPECT_EQ(diag_wait(std::exchange(fifth.pid, -1)), 3);
  EXPECT_NE(diag_read(out.path() / "fifth.err").find("4 native diagnostics are already running"),
            std::string::npos);

  // A new peer is admitted and answered while the four runs go on, and sampling keeps its pace.
  const Json status = Json::parse(diag_ask(socket, R"({"jsonrpc":"2.0","method":"GetStatus","id":2})"));
  for (auto& run : runs) EXPECT_TRUE(diag_running(run.pid));
  const Json& collector = status["result"]["collector"];
  ASSERT_TRUE(collector["last_sample_age_secs"].is_number()) << status.dump();
  EXPECT_LT(collector["last_sample_age_secs"].get<double>(),
            2 * collector["sample_interval_secs"].get<double>());

  ASSERT_EQ(::kill(daemon.pid, SIGTERM), 0);
  const auto stop_started = std::chrono::steady_clock::now();
  EXPECT_EQ(diag_wait(std::exchange(daemon.pid, -1)), 75);
  const auto stop_took = std::chrono::steady_clock::now() - stop_started;
  // Reported, not asserted: sanitizer builds spend seconds at exit.
  std::cout << "ondacd stopped in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(stop_took).count() << " ms\n";
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(diag_wait(std::exchange(runs[static_cast<std::size_t>(i)].pid, -1)), 3);
    const std::string err = diag_read(out.path() / ("run" + std::to_string(i) + ".err"));
    EXPECT_NE(err.find("native diagnostic stopped: ondacd is stopping; retained report: "),
              std::string::npos)
        << err;
    const auto at = err.find("retained report: ");
    const fs::path report = err.substr(at + 17, err.find(". ", at) - at - 17);
    EXPECT_TRUE(fs::is_regular_file(report)) << report;
    EXPECT_EQ(std::distance(fs::directory_iterator(report.parent_path()), fs::directory_iterator()), 1);
    fs::remove_all(report.parent_path());
    // No tracer is left on the target.
    EXPECT_NE(diag_read("/proc/" + std::to_string(targets[static_cast<std::size_t>(i)].pid) + "/status")
                  .find("TracerPid:\t0\n"),
              std::string::npos);
  }
}

}  // namespace
