/*
 * Builds small process lists by hand, passes them to a SessionTracker and checks which runs are
 * labelled and with what session name, project directory, agent and starter. Rows come from
 * `proc(pid, parent pid, command, start time)`, and a pid with its start time identifies a run.
 * SessionsFakeProcFiles replaces the reads of working directories and arguments and counts them,
 * so the tests can also tell kept facts from fresh reads. Naming and parent lookup are tested
 * directly as well, and the last test reads the running test process itself.
 */
#include "monitor/sessions.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>

#include "process_tree.hpp"

namespace ondac::daemon::monitor {
namespace {

using storage::SessionLabel;
using tree::proc;

// Working directories and argument lists by pid; every read is counted.
struct SessionsFakeProcFiles {
  // A pid without an entry here or in `args` reads as nullopt, which is how a test makes a process
  // unreadable.
  std::map<std::int32_t, std::string> dirs;
  std::map<std::int32_t, std::vector<std::string>> args;
  // An entry appears only with the first read of its pid, so comparing the whole map also shows
  // that no other pid was read.
  std::map<std::int32_t, int> dir_reads;
  std::map<std::int32_t, int> arg_reads;

  // Both readers capture `this`, so the fake must outlive the tracker and stay where it is; tests
  // declare it first. The maps are consulted at the time of the read, so entries added after the
  // tracker is made still count.
  SessionTracker tracker() {
    return SessionTracker(
        [this](std::int32_t pid) -> std::optional<std::string> {
          // Counted before the lookup, so that a failed read counts too.
          ++dir_reads[pid];
          auto it = dirs.find(pid);
          if (it == dirs.end()) return std::nullopt;
          return it->second;
        },
        [this](std::int32_t pid) -> std::optional<std::vector<std::string>> {
          ++arg_reads[pid];
          auto it = args.find(pid);
          if (it == args.end()) return std::nullopt;
          return it->second;
        });
  }
};

// Drops the start time from the key to keep expectations short. If two runs of one pid were both
// labelled, only the last one visited would remain, so lists compared this way hold each pid once.
std::map<std::int32_t, SessionLabel> labels_by_pid(const storage::SessionLabels& labels) {
  std::map<std::int32_t, SessionLabel> out;
  for (const auto& [key, label] : labels) out[key.first] = label;
  return out;
}

// The session starts at the first process below the shell: make is its root and the compiler
// belongs to it. The leading dash of "-zsh" marks a login shell and must not stop it from being
// recognised as a shell.
TEST(Sessions, TerminalLoginShellMakeCompiler) {
  SessionsFakeProcFiles files;
  files.dirs[13] = "/work/site";
  SessionTracker tracker = files.tracker();
  const std::vector<ScoredProcess> list = {
      proc(1, 0, "/sbin/launchd", 1),
      proc(10, 1, "/Applications/Utilities/Terminal.app/Contents/MacOS/Terminal", 2),
      proc(11, 10, "/usr/bin/login", 3),
      proc(12, 11, "-zsh", 4),
      proc(13, 12, "/usr/bin/make", 5),
      proc(14, 13, "/usr/bin/cc", 6),
  };
  const auto labels = labels_by_pid(tracker.label(list));
  // The fields are the session name, the project, the agent and what started the session, in that
  // order.
  const SessionLabel expected{"make", "/work/site", "", "Terminal"};
  // Comparing the whole map also checks that launchd, the terminal, login and the shell get no
  // label.
  EXPECT_EQ(labels, (std::map<std::int32_t, SessionLabel>{{13, expected}, {14, expected}}));
  EXPECT_TRUE(files.arg_reads.empty());  // make is no script runtime
}

TEST(Sessions, AgentStartedSessionAndItsDescendants) {
  SessionsFakeProcFiles files;
  files.dirs[20] = "/home/u/proj";
  SessionTracker tracker = files.tracker();
  // A desktop terminal (systemd scope) runs bash, which runs the agent; the agent runs a shell,
  // a test runner and a server.
  const std::vector<ScoredProcess> list = {
      proc(1, 0, "/usr/lib/systemd/systemd", 1),
      proc(5, 1, "/usr/lib/systemd/systemd", 2),
      proc(6, 5, "/usr/libexec/gnome-terminal-server", 3),
      proc(7, 6, "/usr/bin/bash", 4),
      proc(20, 7, "/home/u/.local/bin/claude", 5),
      proc(21, 20, "/usr/bin/bash", 6),
      proc(22, 21, "/usr/bin/pytest", 7),
      proc(23, 20, "/usr/bin/node", 8),
  };
  // Pid 6 started at 3 and pid 7 at 4, hence these keys. The agent is outside the scope and so can
  // be a root, while its starter is given by the scope's name rather than by the executable,
  // gnome-terminal-server.
  AppScopes scopes{{RunKey{6, 3}, "org.gnome.Terminal"}, {RunKey{7, 4}, "org.gnome.Terminal"}};
  const auto labels = labels_by_pid(tracker.label(list, scopes));
  const SessionLabel expected{"claude", "/home/u/proj", "Claude Code", "org.gnome.Terminal"};
  // Below a shell a process normally starts a session, but the shell 21 is already inside one, so
  // pytest stays in the agent's session.
  EXPECT_EQ(labels, (std::map<std::int32_t, SessionLabel>{
                        {20, expected}, {21, expected}, {22, expected}, {23, expected}}));
  // Four members share one read, that of the root's directory.
  EXPECT_EQ(files.dir_reads, (std::map<std::int32_t, int>{{20, 1}}));
  EXPECT_TRUE(files.arg_reads.empty());  // node is a member here, not a root
}

// The root, tmux, is no agent itself, so the agent comes from its members. Codex stands first in
// the list but has pid 33, so pid 32 decides, and the label holds for the whole session, even for
// the codex process.
TEST(Sessions, AgentFoundBelowTheRootIsTheLowestPidMembers) {
  SessionsFakeProcFiles files;
  SessionTracker tracker = files.tracker();
  const std::vector<ScoredProcess> list = {
      proc(7, 1, "/usr/bin/bash", 4),
      proc(30, 7, "/usr/bin/tmux", 5),
      proc(33, 30, "/usr/local/bin/codex", 8),
      proc(32, 30, "/home/u/.local/bin/claude", 7),
  };
  const auto labels = labels_by_pid(tracker.label(list));
  // Stops the test here if the label is absent, since `at` would throw below.
  ASSERT_TRUE(labels.contains(33));
  EXPECT_EQ(labels.at(30).agent, "Claude Code");
  EXPECT_EQ(labels.at(33).agent, "Claude Code");
  EXPECT_EQ(labels.at(30).session, "tmux");
}

TEST(Sessions, AppHelpersAreNoRootsButToolsOutsideTheBundleAre) {
  SessionsFakeProcFiles files;
  SessionTracker tracker = files.tracker();
  // The helper's executable lies under this same path, in a nested bundle, and so counts as part
  // of the application. The two tools lie outside it.
  const std::string app = "/Applications/Editor.app/Contents";
  const std::vector<ScoredProcess> list = {
      proc(1, 0, "/sbin/launchd", 1),
      proc(10, 1, app + "/MacOS/Editor", 2),
      proc(11, 10, app + "/Frameworks/Editor Helper.app/Contents/MacOS/Editor Helper", 3),
      proc(12, 10, "/usr/local/bin/rust-analyzer", 4),
      proc(13, 12, "/usr/local/bin/rustfmt", 5),
  };
  const auto labels = labels_by_pid(tracker.label(list));
  const SessionLabel expected{"rust-analyzer", "", "", "Editor"};
  EXPECT_EQ(labels, (std::map<std::int32_t, SessionLabel>{{12, expected}, {13, expected}}));

  // With scopes, children inherit the application's scope and are part of it.
  AppScopes scopes{{RunKey{10, 2}, "editor"},
                   {RunKey{11, 3}, "editor"},
                   {RunKey{12, 4}, "editor"},
                   {RunKey{13, 5}, "editor"}};
  // The same tracker labelled 12 and 13 a moment ago, so which runs are roots must be decided anew
  // on each call.
  EXPECT_TRUE(tracker.label(list, scopes).empty());
}

TEST(Sessions, ScriptRuntimesAreNamedByTheirScript) {
  struct Case {
    const char* runtime;
    std::vector<std::string> args;
    const char* session;
    const char* agent;
  };
  // A package under node_modules gives its name, scope included. Otherwise the script's file name
  // counts, unless it is a general one such as index or main; then the path is walked upwards past
  // directories like dist, src and lib, so /srv/tools/src/lib/main.py gives "tools". Options are
  // skipped, as are bun's words x, run and exec. The agent follows from the same script:
  // "aider.main" gives Aider.
  const Case cases[] = {
      {"/usr/bin/node", {"node", "/work/site/node_modules/@scope/tool/cli.js"}, "@scope/tool", ""},
      {"/usr/bin/node", {"node", "/work/site/node_modules/vite/bin/vite.js", "dev"}, "vite", ""},
      {"/usr/bin/node", {"node", "/work/site/dist/index.js"}, "site", ""},
      {"/usr/bin/node", {"node", "--inspect", "server.js"}, "server", ""},
      {"/usr/bin/node",
       {"node", "/usr/lib/node_modules/@anthropic-ai/claude-code/cli.js"},
       "@anthropic-ai/claude-code",
       "Claude Code"},
      {"/usr/bin/python3", {"python3", "-m", "web.app"}, "web.app", ""},
      {"/usr/bin/python3.12", {"python3.12", "-u", "-m", "aider.main"}, "aider.main", "Aider"},
      {"/usr/bin/python3", {"python3", "/srv/tools/src/lib/main.py"}, "tools", ""},
      {"/usr/bin/python3", {"python3", "manage.py", "runserver"}, "manage", ""},
      {"/usr/local/bin/bun", {"bun", "x", "run", "exec", "prettier"}, "prettier", ""},
      // "-m" is a module only for Python.
      {"/usr/bin/node", {"node", "-m", "thing.js"}, "thing", ""},
      // No script: the executable names the session.
      {"/usr/bin/ruby", {"ruby", "-e"}, "ruby", ""},
      {"/usr/bin/perl", {}, "perl", ""},
      // "pythonic" is no Python.
      {"/usr/bin/pythonic", {"pythonic", "tool.py"}, "pythonic", ""},
  };
  for (const Case& c : cases) {
    // Each row needs its own tracker: pid 40 with start time 2 is the same run in all of them, and
    // a root's facts are kept per run, so a shared tracker would answer with the first row's
    // script.
    SessionsFakeProcFiles files;
    // Perl's empty list is stored too, so its arguments are read successfully but hold nothing,
    // which differs from a failed read.
    files.args[40] = c.args;
    SessionTracker tracker = files.tracker();
    const std::vector<ScoredProcess> list = {proc(7, 1, "/bin/zsh", 1), proc(40, 7, c.runtime, 2)};
    const auto labels = labels_by_pid(tracker.label(list));
    ASSERT_TRUE(labels.contains(40)) << c.runtime;
    EXPECT_EQ(labels.at(40).session, c.session) << c.args.size();
    EXPECT_EQ(labels.at(40).agent, c.agent) << c.session;
  }
}

TEST(Sessions, SessionNameOfVersionedInstalls) {
  struct Case {
    const char* command;
    const char* name;
  };
  // A last component that looks like a version is passed over, and so are directories such as
  // versions, releases and current: /opt/releases/current/4.2 ends at "opt". With nothing above
  // it, "1.2.3" stays as it is. A "v" without digits, as in "vv", is an ordinary name.
  const Case cases[] = {
      {"/home/u/.local/share/claude/versions/1.0.5", "claude"},
      {"/home/u/.nvm/versions/node/v22.1.0/bin/node", "node"},
      {"/opt/tool/v2.3-1", "tool"},
      {"/opt/releases/current/4.2", "opt"},
      {"1.2.3", "1.2.3"},
      {"/usr/bin/vim", "vim"},
      {"/opt/v/vv", "vv"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sessions::session_name(proc(1, 0, c.command).sample), c.name) << c.command;
  }
  // The path ends in a slash and leaves no file name, so the sample's own name is used.
  ScoredProcess dir_only = proc(1, 0, "/opt/bin/");
  dir_only.sample.name = "kworker";
  EXPECT_EQ(sessions::session_name(dir_only.sample), "kworker");
}

TEST(Sessions, ParentIsTheLatestRunNotAfterTheChild) {
  const std::vector<ScoredProcess> list = {
      proc(5, 1, "/usr/bin/old", 10),     proc(5, 1, "/usr/bin/new", 30),
      proc(6, 5, "/usr/bin/child", 20),  // started before the new run: the old one
      proc(7, 5, "/usr/bin/child", 40),  // the new one
      proc(8, 5, "/usr/bin/child", 5),   // before both: none
      proc(10, 10, "/usr/bin/self", 1),  // never its own parent
      proc(11, 12, "/usr/bin/child", 50), proc(12, 1, "/usr/bin/first", 50),
      proc(12, 1, "/usr/bin/second", 50),  // equal start times: the later in the list
  };
  // Entry i is the list index of row i's parent. Pid 6 started at 20, between the two runs of pid
  // 5 (10 and 30), so its parent is row 0; pid 7 started at 40 and gets row 1. Pid 11 started at
  // 50 together with both runs of pid 12: an equal start time is allowed, and row 8 wins over row
  // 7. Pid 1 is not in the list, so its children have no parent.
  EXPECT_EQ(sessions::parents(list), (std::vector<std::optional<std::size_t>>{
                                         std::nullopt, std::nullopt, 0u, 1u, std::nullopt,
                                         std::nullopt, 8u, std::nullopt, std::nullopt}));
}

TEST(Sessions, StartedByWalksToTheTopmostProcessBelowTheServiceManager) {
  struct Case {
    const char* what;
    std::vector<ScoredProcess> list;
    const char* started_by;
  };
  // In each list make, pid 40, is the session's root and the walk goes up from it. The ssh case
  // passes bash and the inner sshd and ends at pid 8, whose parent is init. The last case shows
  // that an application is named by its bundle, "iTerm", and not by its executable, "iTerm2".
  const Case cases[] = {
      {"ssh login",
       {proc(1, 0, "/sbin/init", 1), proc(8, 1, "/usr/sbin/sshd", 2),
        proc(9, 8, "/usr/sbin/sshd", 3), proc(10, 9, "/bin/bash", 4),
        proc(40, 10, "/usr/bin/make", 5)},
       "sshd"},
      {"a shell right under the first process",
       {proc(1, 0, "/sbin/init", 1), proc(10, 1, "/bin/bash", 4), proc(40, 10, "/usr/bin/make", 5)},
       "bash"},
      {"the user's service manager counts like the first process",
       {proc(1, 0, "/usr/lib/systemd/systemd", 1), proc(5, 1, "/usr/lib/systemd/systemd", 2),
        proc(6, 5, "/usr/bin/tilix", 3), proc(10, 6, "/bin/bash", 4),
        proc(40, 10, "/usr/bin/make", 5)},
       "tilix"},
      {"the walk leaves the list",
       {proc(6, 2, "/usr/bin/tmux", 3), proc(10, 6, "/bin/bash", 4),
        proc(40, 10, "/usr/bin/make", 5)},
       "tmux"},
      {"an application above",
       {proc(1, 0, "/sbin/launchd", 1),
        proc(6, 1, "/Applications/iTerm.app/Contents/MacOS/iTerm2", 3), proc(10, 6, "/bin/zsh", 4),
        proc(40, 10, "/usr/bin/make", 5)},
       "iTerm"},
  };
  for (const Case& c : cases) {
    SessionsFakeProcFiles files;
    SessionTracker tracker = files.tracker();
    const auto labels = labels_by_pid(tracker.label(c.list));
    ASSERT_TRUE(labels.contains(40)) << c.what;
    EXPECT_EQ(labels.at(40).started_by, c.started_by) << c.what;
  }
}

TEST(Sessions, RootFactsAreReadOncePerRun) {
  SessionsFakeProcFiles files;  // the directory cannot be read
  files.args[40] = {"node", "/srv/api/server.js"};
  SessionTracker tracker = files.tracker();
  std::vector<ScoredProcess> list = {proc(7, 1, "/bin/zsh", 1), proc(40, 7, "/usr/bin/node", 2)};
  for (int tick = 0; tick < 3; ++tick) {
    const auto labels = labels_by_pid(tracker.label(list));
    // "server" is a general name, so the directory gives "api"; the bare "server.js" in the table
    // above has no directory and keeps its own name.
    EXPECT_EQ(labels.at(40), (SessionLabel{"api", "", "", "zsh"})) << tick;
    files.dirs[40] = "/srv/api";  // readable now, but the empty project is kept
  }
  // The one read failed, and the failure is kept like any other result. From the second tick on a
  // new read would have found /srv/api.
  EXPECT_EQ(files.dir_reads.at(40), 1);
  EXPECT_EQ(files.arg_reads.at(40), 1);
  // Only the root is kept; the shell takes no entry.
  EXPECT_EQ(tracker.cached_roots(), 1u);

  // A new run with the same pid is another root; the old one's facts go.
  list[1].sample.start_time = 99;
  // The new start time makes this a new run, so the directory is read again and is now found.
  EXPECT_EQ(labels_by_pid(tracker.label(list)).at(40).project, "/srv/api");
  EXPECT_EQ(tracker.cached_roots(), 1u);
  list.pop_back();
  EXPECT_TRUE(tracker.label(list).empty());
  // Facts leave with their run at the next call, so the cache does not grow with processes that
  // have ended.
  EXPECT_EQ(tracker.cached_roots(), 0u);
}

// Asked for some runs only (those a store tick keeps), the tracker labels those and reads the
// facts of their sessions' roots alone: a session none of whose runs is kept costs no file read.
TEST(Sessions, OnlyTheRunsAskedForAreLabelledAndOnlyTheirRootsRead) {
  // Two sessions under one shell: make with cc, and python3 with sleep. No arguments are provided
  // for python3, so the executable names its session.
  const std::vector<ScoredProcess> list = {
      proc(7, 1, "/bin/zsh", 1),        proc(20, 7, "/usr/bin/make", 2),  proc(21, 20, "/usr/bin/cc", 3),
      proc(30, 7, "/usr/bin/python3", 4), proc(31, 30, "/usr/bin/sleep", 5),
  };
  const SessionLabel make{"make", "/src/make", "", "zsh"};
  const SessionLabel python{"python3", "/src/py", "", "zsh"};
  const struct {
    const char* name;
    // Flags go by position in `list`, not by pid: the second and fifth select pids 20 and 31.
    std::vector<bool> wanted;
    std::map<std::int32_t, SessionLabel> labels;
    std::map<std::int32_t, int> dir_reads;
  } cases[] = {
      {"none", {false, false, false, false, false}, {}, {}},
      {"a member below its root", {false, false, true, false, false}, {{21, make}}, {{20, 1}}},
      {"a root", {false, false, false, true, false}, {{30, python}}, {{30, 1}}},
      {"both sessions", {false, true, false, false, true}, {{20, make}, {31, python}}, {{20, 1}, {30, 1}}},
      {"the shell, which is in no session", {true, false, false, false, false}, {}, {}},
      {"fewer flags than runs: the rest are not asked for", {false, true}, {{20, make}}, {{20, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionsFakeProcFiles files;
    files.dirs = {{20, "/src/make"}, {30, "/src/py"}};
    SessionTracker tracker = files.tracker();
    // For the member alone, pid 21 is labelled but the directory read is that of its root, 20.
    EXPECT_EQ(labels_by_pid(tracker.label(list, no_app_scopes(), &c.wanted)), c.labels);
    EXPECT_EQ(files.dir_reads, c.dir_reads);
  }

  // A root first left out has its facts read the tick one of its runs is asked for.
  SessionsFakeProcFiles files;
  files.dirs = {{20, "/src/make"}, {30, "/src/py"}};
  SessionTracker tracker = files.tracker();
  const std::vector<bool> none(list.size(), false);
  EXPECT_TRUE(tracker.label(list, no_app_scopes(), &none).empty());
  // Without flags every run is asked for. The call before must not have stored empty facts for the
  // roots it left out, or the projects would be missing here.
  EXPECT_EQ(labels_by_pid(tracker.label(list)),
            (std::map<std::int32_t, SessionLabel>{{20, make}, {21, make}, {30, python}, {31, python}}));
  EXPECT_EQ(files.dir_reads, (std::map<std::int32_t, int>{{20, 1}, {30, 1}}));
}

TEST(Sessions, ProjectIsTheRootsWorkingDirectoryOnThisMachine) {
  // A tracker made without readers uses the real ones of this machine.
  SessionTracker tracker;
  const std::int32_t self = static_cast<std::int32_t>(getpid());
  // The invented shell needs a pid other than the test's own and above 1: with 500 it takes 499,
  // with 2 it takes 3.
  const std::vector<ScoredProcess> list = {
      proc(self - 1 > 1 ? self - 1 : self + 1, 1, "/bin/sh", 1), proc(self, 0, "/usr/bin/tool", 2)};
  std::vector<ScoredProcess> tree = list;
  // Puts the test process below the shell, which makes it a session root.
  tree[1].sample.ppid = tree[0].sample.pid;
  const auto labels = labels_by_pid(tracker.label(tree));
  ASSERT_TRUE(labels.contains(self));
  // The command is invented, but the pid is real, so the directory found must be the one this test
  // runs in.
  EXPECT_EQ(labels.at(self).project, std::filesystem::current_path().string());
}

}  // namespace
}  // namespace ondac::daemon::monitor
