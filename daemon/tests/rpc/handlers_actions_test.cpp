// ApplyAction against a real store and real children of this test (never another process): the
// answers, the log rows and the effect on the child.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <sqlite3.h>

#include "actions/executor.hpp"
#include "actions/pool.hpp"
#include "handlers_support.hpp"
#include "lib/log.hpp"
#include "rpc/actions.hpp"
#include "macos/process.hpp"
#include "sys/procctl.hpp"

namespace ondac::daemon::rpc::test {
namespace {

using storage::actions::LogEntry;
using ondac::actions::ActionKind;

// Above the uid_min of 1000 that a root run ends up with, so a child with this uid counts as an
// ordinary user's process and not as a service account's.
constexpr uid_t kChildUid = 4242;

// A forked child that idles until killed; owned by uid 4242 when the test runs as root (unless
// `as_root`). Killed and reaped when the guard ends.
class Child {
 public:
  // Returns once the child has reported itself ready over the pipe. Until then its signal setup
  // and uid are not settled, and a test could send SIGTERM before it is ignored or see the child
  // still owned by root.
  explicit Child(bool ignore_term = false, bool as_root = false) {
    int ready[2];
    if (::pipe(ready) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      // Has to come before the ready byte, otherwise a fast SIGTERM would end a child that is
      // meant to be stubborn.
      if (ignore_term) ::signal(SIGTERM, SIG_IGN);
      // The group is changed first, because after setuid the process no longer has the right to
      // change it. _exit leaves without running the exit handlers copied from the test process.
      if (::geteuid() == 0 && !as_root && (::setgid(kChildUid) != 0 || ::setuid(kChildUid) != 0)) ::_exit(99);
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives a test that crashed (set after setuid)
      (void)!::write(ready[1], "r", 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    // Blocks until the child's byte arrives. The parent has closed its own write end, so if the
    // child dies early the read ends with end-of-file instead of hanging.
    char c = 0;
    (void)!::read(ready[0], &c, 1);
    ::close(ready[0]);
    // Pid and start time together name one run of a process; the start is fixed at the fork, so it
    // stays valid for the child's whole life.
    start_ = *sys::procctl::start_ticks(sys::Roots::live(), pid_);
  }
  // SIGKILL also ends a stopped child, so a test that paused it need not resume it. The check on
  // pid_ matters after reap(): kill with pid -1 would signal every process this user may signal.
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  std::uint64_t start() const { return start_; }
  // Waits until the child has ended and returns the raw wait status for the WIF macros. Afterwards
  // pid() gives -1, so a test that still needs the number has to copy it first.
  int reap() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  std::uint64_t start_ = 0;
};

// Replaces parts of the base fixture's services with a live process provider and the real
// executor, so that signals reach real children. Tests change the setup by calling use() or
// connect_as() again.
class ApplyActionTest : public HandlerTest {
 protected:
  // The base goes first, since use() starts from a copy of the services it made. The zero delay
  // makes the SIGKILL follow-up due at once, unless a test asks for more.
  void SetUp() override {
    HandlerTest::SetUp();
    platform::MacOSProcessProvider::Options options;
    options.roots = sys::Roots::live();
    live_ = std::make_shared<platform::MacOSProcessProvider>(std::move(options),
                                                             Failure{std::string("no traffic in tests")});
    use(live_, std::chrono::milliseconds(0));
  }

  // The services with `provider`, the real executor and the given SIGKILL delay, and a
  // connection of `kind` whose uid is this test's.
  void use(std::shared_ptr<platform::ProcessProvider> provider, std::chrono::milliseconds delay,
           CallerKind kind = CallerKind::App) {
    // Changes a copy and then swaps the pointer, so a context that still holds the old services
    // does not see them change. The new connection at the end is needed because a context keeps
    // the services it was built with.
    auto services = std::make_shared<Services>(*services_);
    services->provider = std::move(provider);
    services->executor = std::make_shared<ondac::actions::SystemExecutor>();
    services->action_pool = pool_;
    services->kill_delay = delay;
    // Keeps the children above the limit for service accounts: a test run as uid 501 lowers it to
    // 501, while a root run keeps min(1000, 4242) = 1000.
    services->uid_min = std::min<std::uint32_t>(1000, child_uid());
    // Makes the test process count as the daemon itself.
    services->daemon_pid = static_cast<std::int32_t>(::getpid());
    services_ = services;
    connect_as(kind, static_cast<std::uint32_t>(::geteuid()));
  }

  // Rebuilds the connection with a given kind and uid over the current services_, so changes to
  // services_ have to be made before the call. The reason set for Other turns up in brackets in
  // the refusal message.
  void connect_as(CallerKind kind, std::uint32_t uid) {
    Caller caller{uid, kind, std::nullopt};
    if (kind == CallerKind::Other) caller.why_other = "not an installed Ondara program";
    auto [sender, receiver] = diagnose_channel();
    context_.reset();
    context_ = std::make_unique<ConnectionContext>(services_, caller, std::move(sender));
    events_ = std::make_unique<DiagnoseReceiver>(std::move(receiver));
  }

  static std::uint32_t child_uid() { return ::geteuid() == 0 ? kChildUid : ::geteuid(); }

  // Waits for the write, so a request sent afterwards finds the setting stored. The assertion ends
  // this helper but not the calling test.
  void enable(ActionKind kind) {
    ASSERT_TRUE(storage::Storage::wait(services_->storage->set_action_setting(kind, true, true)).ok());
  }

  // Gives up to 50 rows, newest first, so log[0] is the latest. A failed read marks the test as
  // failed and gives an empty list; check the size before indexing.
  std::vector<LogEntry> rows() {
    auto log = storage::Storage::wait(services_->storage->action_log(50));
    EXPECT_TRUE(log.ok());
    return log.ok() ? log.value() : std::vector<LogEntry>{};
  }

  // Joins the action into the JSON without escaping, so it must be a plain word; cases with odd
  // input write their params by hand.
  static std::string act(const std::string& action, std::int64_t pid, std::uint64_t start) {
    return request("ApplyAction", "{\"action\":\"" + action + "\",\"pid\":" + std::to_string(pid) +
                                      ",\"start_time\":" + std::to_string(start) + "}");
  }

  std::shared_ptr<ondac::actions::WorkerPool> pool_ = std::make_shared<ondac::actions::WorkerPool>(2);
  // Kept as a member so that a test can call use() again with the same provider and another delay.
  std::shared_ptr<platform::MacOSProcessProvider> live_;
};

// Pause is switched on so that a refusal can come from the input alone and not from the setting.
// The cases cover a wrong action, where the target is not looked at, and then a wrong target under
// a valid action.
TEST_F(ApplyActionTest, BadInputIsRefusedBeforeAnythingIsLogged) {
  enable(ActionKind::Pause);
  const std::string big(1 << 20, 'a');
  const std::string bad_action =
      "'action' must be background, foreground, terminate, pause, resume, stop_backup or purge";
  const std::string bad_target = "'pid' and 'start_time' are both required";
  // The match is case-sensitive, so "Terminate" fails. 2147483648 is one more than a signed 32-bit
  // pid can hold and must be refused, not wrapped to a negative number. The megabyte-long action
  // must not be echoed in the message.
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"({"action":"Terminate","pid":5,"start_time":1})", bad_action},
      {R"({"action":7})", bad_action},
      {R"({"action":null})", bad_action},
      {"{\"action\":\"" + big + "\"}", bad_action},
      {"[]", bad_action},
      {R"({"action":"pause","pid":0,"start_time":1})", bad_target},
      {R"({"action":"pause","pid":-1,"start_time":1})", bad_target},
      {R"({"action":"pause","pid":2.5,"start_time":1})", bad_target},
      {R"({"action":"pause","pid":"12","start_time":1})", bad_target},
      {R"({"action":"pause","pid":2147483648,"start_time":1})", bad_target},
      {R"({"action":"pause","pid":12,"start_time":-1})", bad_target},
      {R"({"action":"pause","pid":12})", bad_target},
      {R"({"action":"pause","pid":12,"start_time":null})", bad_target},
  };
  for (const auto& [params, message] : cases) {
    SCOPED_TRACE(params.substr(0, 80));
    const Json e = error(request("ApplyAction", params));
    EXPECT_EQ(e["code"], -32602);
    EXPECT_EQ(e["message"], message);
  }
  EXPECT_TRUE(rows().empty());
}

// One caller is refused for its kind, the other for this action from the CLI. Both name a real
// process, yet the rows leave pid, start time and name empty, so a refused caller cannot write a
// target into the log.
TEST_F(ApplyActionTest, RefusedCallersAreLoggedWithoutATarget) {
  Child child;
  connect_as(CallerKind::Other, 501);
  Json e = error(act("background", child.pid(), child.start()));
  EXPECT_EQ(e["code"], -32010);
  EXPECT_EQ(e["message"], "only Ondara's installed app and CLI may run actions (not an installed Ondara program)");
  connect_as(CallerKind::Cli, 501);
  e = error(act("terminate", child.pid(), child.start()));
  EXPECT_EQ(e["message"], "Terminate is not allowed from the CLI (Settings \u203a Actions)");
  const auto log = rows();
  ASSERT_EQ(log.size(), 2u);
  for (const auto& row : log) {
    EXPECT_EQ(row.outcome, "refused");
    EXPECT_EQ(row.pid, std::nullopt);
    EXPECT_EQ(row.start_time, std::nullopt);
    EXPECT_EQ(row.name, std::nullopt);
    EXPECT_EQ(row.caller_uid, 501u);
  }
  EXPECT_EQ(log[0].caller, "cli");
  EXPECT_EQ(log[1].caller, "other");
  EXPECT_EQ(log[1].detail, "only Ondara's installed app and CLI may run actions (not an installed Ondara program)");
  // e still holds the second reply, so this checks that the newest row repeats the message the CLI
  // was given.
  EXPECT_EQ(log[0].detail, e["message"]);
}

// Each request gets its own error, while the warning is held back by time and repeated rows are
// folded into a count.
TEST_F(ApplyActionTest, AFloodOfRefusalsIsAnsweredInFullAndCostsOneWarningAndOneRow) {
  Child child;
  auto services = std::make_shared<Services>(*services_);
  // A clock moved by hand: the lambda shares this value, so adding to it later takes the warnings
  // past their period without waiting.
  auto at = std::make_shared<PeerWarnings::TimePoint>();
  services->peer_warnings = std::make_shared<PeerWarnings>([at] { return *at; });
  auto counts = std::make_shared<actions::RefusalCounts>();
  // With no delay the counts are written right away instead of being gathered for a while.
  counts->delay = std::chrono::milliseconds(0);
  services->refusal_counts = counts;
  services_ = services;
  connect_as(CallerKind::Other, 501);
  log::Capture capture;
  // Even turns send pause and odd ones background, so each action is refused 150 times and pause
  // is stored first.
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(error(act(i % 2 ? "background" : "pause", child.pid(), child.start()))["code"], -32010);
  }
  // One warning for two different actions: the holding back does not go by action.
  EXPECT_EQ(capture.count("Action refused"), 1u);
  // The counts reached the rows through the delayed write, not through a read of the log.
  sqlite3* raw = nullptr;
  // Opens the database a second time, read-only, because rows() goes through the service and could
  // itself bring the counts up to date.
  ASSERT_EQ(sqlite3_open_v2((dir_.path() / "daemon.db").c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* q = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT action, attempts FROM action_log ORDER BY id", -1, &q, nullptr), SQLITE_OK);
  std::vector<std::string> stored;
  while (sqlite3_step(q) == SQLITE_ROW) {
    stored.push_back(fmt::format("{}|{}", reinterpret_cast<const char*>(sqlite3_column_text(q, 0)),
                                 sqlite3_column_int64(q, 1)));
  }
  sqlite3_finalize(q);
  sqlite3_close(raw);
  EXPECT_EQ(stored, (std::vector<std::string>{"pause|150", "background|150"}));

  // Past the period the next refusal is said again, with how many were held back.
  *at += std::chrono::seconds(11);
  error(act("pause", child.pid(), child.start()));
  const auto events = capture.events();
  ASSERT_EQ(capture.count("Action refused"), 2u);
  // The first of the 300 refusals was said aloud, which leaves 299 held back.
  EXPECT_NE(events.back().text.find("suppressed=299"), std::string::npos) << events.back().text;
  // Summed over all rows, so it holds whether the last refusal joined a row or made a new one: 300
  // + 1 = 301.
  std::uint64_t attempts = 0;
  for (const auto& row : rows()) attempts += row.attempts;
  EXPECT_EQ(attempts, 301u);
}

// Pause alone is switched on, and resume must still work, so a paused process can be released
// again.
TEST_F(ApplyActionTest, PauseAndResumeTheCheckedRun) {
  enable(ActionKind::Pause);
  Child child;
  const Json paused = result(act("pause", child.pid(), child.start()));
  EXPECT_EQ(paused["outcome"], "done");
  EXPECT_EQ(paused["detail"], "");
  EXPECT_EQ(paused["pid"], child.pid());
  EXPECT_EQ(paused["caller"], "app");
  int status = 0;
  // Waits for the kernel to report the stop, which proves the effect and not just the answer.
  // WUNTRACED reports stopped children, and WCONTINUED further down reports resumed ones.
  ASSERT_EQ(::waitpid(child.pid(), &status, WUNTRACED), child.pid());
  EXPECT_TRUE(WIFSTOPPED(status));
  const Json resumed = result(act("resume", child.pid(), child.start()));
  EXPECT_EQ(resumed["outcome"], "done");
  ASSERT_EQ(::waitpid(child.pid(), &status, WCONTINUED), child.pid());
  EXPECT_TRUE(WIFCONTINUED(status));
  const auto log = rows();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].action, "resume");
  EXPECT_EQ(log[0].start_time, child.start());
  EXPECT_FALSE(log[0].name.value_or("").empty());
}

TEST_F(ApplyActionTest, AnotherRunAGoneProcessAndProtectedTargets) {
  enable(ActionKind::Pause);
  Child child;
  // A wrong start time: -32005, a refused row, and the child is not stopped.
  Json e = error(act("pause", child.pid(), child.start() + 1));
  EXPECT_EQ(e["code"], -32005);
  int status = 0;
  // With WNOHANG a result of 0 means the child exists and has no change to report, so no stop
  // reached it.
  EXPECT_EQ(::waitpid(child.pid(), &status, WUNTRACED | WNOHANG), 0);
  auto log = rows();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].outcome, "refused");
  EXPECT_EQ(log[0].detail, "pid " + std::to_string(child.pid()) + " is another process now");

  // pid 1 is init.
  const auto init_start = sys::procctl::start_ticks(sys::Roots::live(), 1);
  // Where the start time of pid 1 cannot be read, as in some sandboxes, this part is skipped.
  if (init_start) {
    e = error(act("background", 1, *init_start));
    EXPECT_EQ(e["code"], -32010);
    const std::string message = e["message"];
    EXPECT_TRUE(message.ends_with(" is protected: the kernel, init or Ondara itself")) << message;
  }

  // Gone: -32001 and a failed row.
  const pid_t pid = child.pid();
  // Copied before reap(), which forgets the pid.
  const auto start = child.start();
  ::kill(pid, SIGKILL);
  // A killed child keeps its entry in the process table until it is waited for; reaping it makes
  // the pid really gone.
  child.reap();
  e = error(act("pause", pid, start));
  EXPECT_EQ(e["code"], -32001);
  log = rows();
  EXPECT_EQ(log[0].outcome, "failed");

  // A root-owned process, for a caller that is root or not.
  if (::geteuid() == 0) {
    // The connection has uid 0 here and owns the target, so ownership alone does not lift the
    // protection.
    Child root_child(false, true);
    e = error(act("background", root_child.pid(), root_child.start()));
    EXPECT_EQ(e["code"], -32010);
    EXPECT_TRUE(e["message"].get<std::string>().ends_with(
        "is protected: a system service (run by root or a service account)"));
    // Another user's process for a caller that is not root.
    Child users;
    // The child runs as 4242 and the caller is 1000: both ordinary users, so the refusal is about
    // ownership and not about a service account.
    connect_as(CallerKind::App, 1000);
    e = error(act("background", users.pid(), users.start()));
    EXPECT_TRUE(e["message"].get<std::string>().ends_with("is protected: it belongs to another user"));
  }
}

// The request agrees with the provider, so the check against the reading passes. The mismatch has
// to be found by a second look at the kernel just before acting, and it gives the same error and
// row as an early one.
TEST_F(ApplyActionTest, APidTakenByAnotherRunAfterTheReadingIsNotActedOn) {
  enable(ActionKind::Pause);
  Child child;
  // The provider still reports the old run's start while the kernel has another one on the pid.
  auto stale = std::make_shared<FakeProvider>();
  const auto old_start = child.start() + 1;
  stale->start_times[child.pid()] = {old_start};
  stale->names[child.pid()] = "sleep";
  // Gives the expected owner, so the ownership check does not refuse the request first.
  stale->identities[child.pid()] = CodeIdentity{child_uid(), std::nullopt, std::nullopt};
  use(stale, std::chrono::milliseconds(0));
  const Json e = error(act("pause", child.pid(), old_start));
  EXPECT_EQ(e["code"], -32005);
  // The true start comes from the kernel, not from the provider, which still reports the old one.
  EXPECT_EQ(e["data"]["actual_start_time"], child.start());
  int status = 0;
  EXPECT_EQ(::waitpid(child.pid(), &status, WUNTRACED | WNOHANG), 0);
  const auto log = rows();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].outcome, "refused");
  EXPECT_EQ(log[0].detail, "pid " + std::to_string(child.pid()) + " is another process now");
}

// The first part needs the SIGKILL to happen, the second needs it not to, and the number of rows
// tells them apart.
TEST_F(ApplyActionTest, TerminateFollowsUpWithSigkillOnlyWhenTheRunStillLives) {
  {
    Child stubborn(true);
    const Json done = result(act("terminate", stubborn.pid(), stubborn.start()));
    EXPECT_EQ(done["detail"], "SIGTERM sent; SIGKILL in 5 s if still running");
    // The child ignores SIGTERM, so this wait can end only through the follow-up's SIGKILL.
    const int status = stubborn.reap();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    const auto log = rows();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].detail, "SIGKILL: still running 5 s after SIGTERM");
    EXPECT_EQ(log[0].outcome, "done");
    // The follow-up row is stamped five seconds after the first although the delay here is zero;
    // the time and the wording do not follow kill_delay.
    EXPECT_EQ(log[0].at, log[1].at + 5);
    EXPECT_EQ(log[1].detail, "SIGTERM sent; SIGKILL in 5 s if still running");
  }
  // An obedient child is reaped before the follow-up looks: one row only. The follow-up of a
  // child that is dead but not yet reaped stays silent too.
  use(live_, std::chrono::milliseconds(2000));
  Child obedient;
  // Driven by hand: the loop below runs it just until the reply is ready and leaves the two-second
  // follow-up pending, which gives room to reap the child in between.
  asio::io_context io;
  const std::string line = act("terminate", obedient.pid(), obedient.start());
  auto reply = asio::co_spawn(io, handle_line(*context_, line), asio::use_future);
  while (reply.wait_for(std::chrono::seconds(0)) != std::future_status::ready) io.run_one();
  EXPECT_TRUE(Json::parse(write_response(reply.get())).contains("result"));
  const int status = obedient.reap();
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  // Runs what is left, the follow-up included. It finds the run gone and adds nothing, so the
  // total is the two earlier rows plus one for this SIGTERM.
  io.run();
  EXPECT_EQ(rows().size(), 3u);
}

// The request has no pid and passes the target check that pause would fail. The setting is on, so
// the failure comes from the executor and is logged as failed, not refused.
TEST_F(ApplyActionTest, MachineActionsNeedNoTarget) {
  enable(ActionKind::StopBackup);
  Json e = error(request("ApplyAction", R"({"action":"stop_backup"})"));
  EXPECT_EQ(e["code"], -32011);
  EXPECT_EQ(e["message"],
            "the action failed: stop_backup has no Linux equivalent: there is no system backup service to stop");
  const auto log = rows();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].outcome, "failed");
  EXPECT_EQ(log[0].pid, std::nullopt);
  EXPECT_EQ(log[0].name, std::nullopt);
}

// With the storage closed the settings cannot be read, and the action must not go ahead on a
// default. Pid 2 and start 1 need not match a real process, as the storage error is answered
// first.
TEST_F(ApplyActionTest, UnreadableSettingsAnswerAStorageErrorWithoutARow) {
  services_->storage->close();
  const Json e = error(act("background", 2, 1));
  EXPECT_EQ(e["code"], -32008);
  EXPECT_TRUE(e["message"].get<std::string>().starts_with("storage error: ")) << e["message"];
}

}  // namespace
}  // namespace ondac::daemon::rpc::test
