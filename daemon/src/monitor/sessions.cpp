/*
 * Groups the processes of one list into work sessions and labels the members of each. label links
 * processes to parents, resolves every parent chain from its top downwards to find the session
 * roots, builds one label per root and copies it to that root's members. A root's working
 * directory and arguments come through the two reader functions, and the name helpers turn
 * executable and script paths into session names. What was read is kept in facts_ under the run's
 * key until the run leaves the list. That cache changes without locking, so calls to label on one
 * tracker must not overlap.
 */
#include "monitor/sessions.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>

#include <fmt/format.h>

#include "macos/args.hpp"
#include "macos/cwd.hpp"
#include "monitor/agents.hpp"

namespace ondac::daemon::monitor {

namespace {

// A process with one of these names never becomes a session root, while a child of one can become
// a root without any comparison of applications.
constexpr std::array<std::string_view, 12> kSessionShells{
    "sh", "nu", "zsh", "ksh", "csh", "bash", "fish", "dash", "tcsh", "xonsh", "login", "elvish"};
// Python is missing here because its executable names carry versions; session_is_python matches
// those by pattern.
constexpr std::array<std::string_view, 6> kSessionRuntimes{"node", "deno", "ruby",
                                                           "perl", "bun",  "php"};
// Script stems that say nothing of the program: the folder above names it.
constexpr std::array<std::string_view, 6> kSessionGenericStems{"cli",   "app",    "main",
                                                               "index", "server", "__main__"};
constexpr std::array<std::string_view, 5> kSessionScriptFolders{"src", "lib", "bin", "dist",
                                                                "build"};
constexpr std::array<std::string_view, 6> kSessionVersionFolders{"bin",     "latest",   "version",
                                                                 "current", "versions", "releases"};

template <std::size_t N>
bool session_list_has(const std::array<std::string_view, N>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The "/"-separated components of a path, empty ones included.
std::vector<std::string_view> session_components(std::string_view path) {
  // The views point into `path`, which must outlive them. At least one part is returned even for
  // an empty path, and callers rely on that when they take back() or parts[0]; "/a/b" gives "",
  // "a" and "b".
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (true) {
    const std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) {
      parts.push_back(path.substr(pos));
      return parts;
    }
    parts.push_back(path.substr(pos, end - pos));
    pos = end + 1;
  }
}

// The nearest earlier component, walking back from the last one, that is neither empty nor one
// of `skipped`; none when every one is.
template <std::size_t N>
std::optional<std::string_view> session_folder_before_last(
    const std::vector<std::string_view>& parts, const std::array<std::string_view, N>& skipped) {
  // The decrement in the condition makes the first index tried the last but one. `parts` must not
  // be empty, or size() - 1 would wrap.
  for (std::size_t i = parts.size() - 1; i-- > 0;) {
    if (!parts[i].empty() && !session_list_has(skipped, parts[i])) return parts[i];
  }
  return std::nullopt;
}

// At least one digit is required, so "v" or "-" is no version; "v20" and "1.0.5" are, while
// "1.0-beta" fails on its letters.
bool session_is_version(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  bool digit = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c != '.' && c != '-') {
      return false;
    }
  }
  return digit;
}

bool session_is_python(std::string_view name) {
  if (name.size() < 6) return false;
  if (!name.starts_with("python") && !name.starts_with("Python")) return false;
  // all_of holds for an empty range, so a bare "python" passes like "python3.12", whereas
  // "python3-config" does not.
  return std::all_of(name.begin() + 6, name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// The program a script path names: a package under node_modules, else the script's stem, or the
// folder above a stem that says nothing. Empty when the path names nothing.
std::string session_script_program(std::string_view script) {
  constexpr std::string_view kModules = "/node_modules/";
  // The last match counts, so for a package nested inside another's node_modules the inner one is
  // named.
  if (const std::size_t at = script.rfind(kModules); at != std::string_view::npos) {
    const std::vector<std::string_view> parts =
        session_components(script.substr(at + kModules.size()));
    // A scoped package needs both parts to be identified: "@scope/pkg/cli.js" gives "@scope/pkg".
    if (parts[0].starts_with('@') && parts.size() > 1)
      return fmt::format("{}/{}", parts[0], parts[1]);
    return std::string(parts[0]);
  }
  const std::vector<std::string_view> parts = session_components(script);
  std::string_view stem = parts.back();
  // Cuts at the first dot, so "server.test.js" becomes "server", which then counts as generic.
  stem = stem.substr(0, stem.find('.'));
  if (session_list_has(kSessionGenericStems, stem)) {
    // "/opt/tool/dist/index.js" has the generic stem "index"; the walk back skips "dist" and
    // returns "tool". A bare "index.js" has no folder to offer and keeps its stem.
    if (auto folder = session_folder_before_last(parts, kSessionScriptFolders))
      return std::string(*folder);
  }
  return std::string(stem);
}

}  // namespace

namespace sessions {

bool is_shell(std::string_view executable_name) {
  while (!executable_name.empty() && executable_name.front() == '-')
    executable_name.remove_prefix(1);
  return session_list_has(kSessionShells, executable_name);
}

bool is_script_runtime(std::string_view executable_name) {
  return session_list_has(kSessionRuntimes, executable_name) || session_is_python(executable_name);
}

std::string session_name(const ProcessSample& sample) {
  const std::vector<std::string_view> parts = session_components(executable_path(sample));
  const std::string_view last = parts.back();
  if (last.empty()) return sample.name;
  // For "/opt/tool/versions/1.0.5" the last part is a version, "versions" is skipped and "tool" is
  // returned. When no folder qualifies, the version text itself becomes the name.
  if (session_is_version(last)) {
    if (auto folder = session_folder_before_last(parts, kSessionVersionFolders))
      return std::string(*folder);
  }
  return std::string(last);
}

std::vector<std::optional<std::size_t>> parents(const std::vector<ScoredProcess>& processes) {
  std::unordered_map<std::int32_t, std::vector<std::size_t>> by_pid;
  by_pid.reserve(processes.size());
  // One pid can occur several times in the list, so each maps to all its indices, in ascending
  // order.
  for (std::size_t i = 0; i < processes.size(); ++i) by_pid[processes[i].sample.pid].push_back(i);

  std::vector<std::optional<std::size_t>> result(processes.size());
  for (std::size_t i = 0; i < processes.size(); ++i) {
    const ProcessSample& child = processes[i].sample;
    const auto candidates = by_pid.find(child.ppid);
    if (candidates == by_pid.end()) continue;
    std::optional<std::size_t> best;
    for (std::size_t j : candidates->second) {
      if (j == i) continue;
      const std::uint64_t start = processes[j].sample.start_time;
      // A holder of the pid that started after the child cannot be its parent. With candidates
      // started at 40, 90 and 120 and a child at 100, the one at 90 is chosen. Equal times are let
      // through, so processes with the same start time can form a loop, which label has to handle.
      if (start > child.start_time) continue;
      // Ascending j: an equal start time later in the list wins.
      if (!best || start >= processes[*best].sample.start_time) best = j;
    }
    result[i] = best;
  }
  return result;
}

std::optional<std::string> script_name(std::string_view runtime,
                                       const std::vector<std::string>& args) {
  const bool python = session_is_python(runtime);
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The module name is returned as it stands, without the stem and folder rules that apply to
    // paths.
    if (python && arg == "-m" && i + 1 < args.size()) return args[i + 1];
    // Options and runner subcommands are passed over to reach the first real operand: "bun run
    // dev" yields "dev".
    if (arg.starts_with('-') || arg == "x" || arg == "exec" || arg == "run") continue;
    std::string program = session_script_program(arg);
    // An operand that names nothing, such as a path ending in "/", ends the search; facts_of then
    // falls back to the executable's name.
    if (program.empty()) return std::nullopt;
    return program;
  }
  return std::nullopt;
}

}  // namespace sessions

SessionTracker::SessionTracker() : SessionTracker(CwdReader{}, ArgsReader{}) {}

SessionTracker::SessionTracker(CwdReader cwd, ArgsReader args)
    : cwd_(std::move(cwd)), args_(std::move(args)) {
  // Calling an empty std::function throws, and facts_of calls both readers without checking them.
  if (!cwd_) cwd_ = [](std::int32_t pid) { return platform::cwd::process_cwd(pid); };
  if (!args_) args_ = [](std::int32_t pid) { return platform::args::process_args(pid); };
}

const SessionTracker::RootFacts& SessionTracker::facts_of(const ProcessSample& root) {
  // The key includes the start time, so a reused pid gets its own entry. An unreadable directory
  // is remembered as an empty project and not tried again while the run stays listed.
  auto [it, fresh] = facts_.try_emplace(run_key(root));
  if (!fresh) return it->second;
  RootFacts& facts = it->second;
  std::optional<std::string> script;
  const std::string_view runtime = executable_name(root);
  if (sessions::is_script_runtime(runtime)) {
    if (auto args = args_(root.pid)) script = sessions::script_name(runtime, *args);
  }
  if (script) {
    // Must come before the next statement, which moves the script's text away.
    if (auto agent = agents::agent_of_script(*script)) facts.script_agent = std::string(*agent);
    facts.session = std::move(*script);
  } else {
    facts.session = sessions::session_name(root);
  }
  facts.project = cwd_(root.pid).value_or(std::string());
  return facts;
}

namespace {

// How far the session walk has got with one process.
enum class SessionState : std::uint8_t { Unresolved, Member, None };

// The user's service manager stands above desktop processes the way the first process stands
// above everything: the walk for who started a session stops below either.
bool session_is_service_manager(const ProcessSample& p) {
  return p.pid < 2 || executable_name(p) == "systemd";
}

}  // namespace

// `wanted` limits which facts are read and which labels are returned, not the search for roots:
// every process is still resolved, so membership does not depend on the flags.
storage::SessionLabels SessionTracker::label(const std::vector<ScoredProcess>& processes,
                                             const AppScopes& scopes, const std::vector<bool>* wanted) {
  const std::size_t n = processes.size();
  const std::vector<std::optional<std::size_t>> parent = sessions::parents(processes);
  auto sample = [&](std::size_t i) -> const ProcessSample& { return processes[i].sample; };

  // Processes that started a login: a terminal that does is no session root.
  std::vector<bool> starts_login(n, false);
  for (std::size_t i = 0; i < n; ++i) {
    if (parent[i] && executable_name(sample(i)) == "login") starts_login[*parent[i]] = true;
  }

  std::vector<SessionState> state(n, SessionState::Unresolved);
  // Meaningful only where the state is Member.
  std::vector<std::size_t> root_of(n, 0);
  std::vector<std::size_t> walk;
  std::vector<bool> on_walk(n, false);
  // Each round climbs from an unresolved process to a resolved ancestor, a parentless top or a
  // loop, then settles the walked processes in reverse, so none is decided twice. For terminal,
  // zsh, node, git, each the parent of the next, the climb from git reaches the terminal. Going
  // down, the terminal has no parent and the shell cannot be a root; node, below a shell, becomes
  // the root and git joins it.
  for (std::size_t start = 0; start < n; ++start) {
    if (state[start] != SessionState::Unresolved) continue;
    walk.clear();
    std::size_t current = start;
    bool top_has_parent = true;
    while (true) {
      walk.push_back(current);
      on_walk[current] = true;
      if (!parent[current]) {
        top_has_parent = false;
        break;
      }
      const std::size_t up = *parent[current];
      if (state[up] != SessionState::Unresolved) break;
      if (on_walk[up]) {
        top_has_parent = false;  // a loop: the top counts as having no parent
        break;
      }
      current = up;
    }
    for (std::size_t k = walk.size(); k-- > 0;) {
      const std::size_t i = walk[k];
      on_walk[i] = false;
      // Everything below the top of the walk was reached through its parent link; only the top
      // depends on how the climb ended.
      const bool has_parent = k + 1 < walk.size() || top_has_parent;
      if (!has_parent) {
        state[i] = SessionState::None;
        continue;
      }
      const std::size_t p = *parent[i];
      // Membership is inherited before any root test, so a shell or another application started
      // inside a session stays in that session.
      if (state[p] == SessionState::Member) {
        state[i] = SessionState::Member;
        root_of[i] = root_of[p];
        continue;
      }
      bool root = !sessions::is_shell(executable_name(sample(i))) && !starts_login[i];
      // Below something other than a shell, a process is a root only if the parent belongs to an
      // application and the process itself does not belong to the same one. A parent without an
      // application starts no session.
      if (root && !sessions::is_shell(executable_name(sample(p)))) {
        const auto parent_app = application_of(sample(p), scopes);
        root = parent_app && application_of(sample(i), scopes) != parent_app;
      }
      state[i] = root ? SessionState::Member : SessionState::None;
      root_of[i] = i;
    }
  }

  // The agent of each session: the root's own, else that of the member with the lowest pid.
  struct SessionAgent {
    const agents::Agent* agent = nullptr;
    std::int32_t pid = 0;
    bool from_root = false;
  };
  std::unordered_map<std::size_t, SessionAgent> session_agents;
  for (std::size_t i = 0; i < n; ++i) {
    if (state[i] != SessionState::Member) continue;
    const agents::Agent* agent = agents::agent_of(sample(i));
    if (agent == nullptr) continue;
    // The lookup creates an entry with a null agent, which the test below reads as nothing found
    // yet.
    SessionAgent& found = session_agents[root_of[i]];
    if (found.from_root) continue;
    // The root may come after other members in the list, so its agent replaces whatever they had
    // put there.
    if (i == root_of[i]) {
      found = SessionAgent{agent, sample(i).pid, true};
    } else if (found.agent == nullptr || sample(i).pid < found.pid) {
      found = SessionAgent{agent, sample(i).pid, false};
    }
  }

  // The sessions one of whose runs is asked for: only their roots' facts are read.
  auto is_wanted = [&](std::size_t i) { return !wanted || (i < wanted->size() && (*wanted)[i]); };
  std::vector<bool> root_wanted(n, wanted == nullptr);
  if (wanted) {
    for (std::size_t i = 0; i < n; ++i) {
      // One wanted member is enough to need its root's label, even when the root itself is not
      // wanted.
      if (state[i] == SessionState::Member && is_wanted(i)) root_wanted[root_of[i]] = true;
    }
  }

  std::unordered_map<std::size_t, storage::SessionLabel> labels_by_root;
  for (std::size_t i = 0; i < n; ++i) {
    if (state[i] != SessionState::Member || root_of[i] != i || !root_wanted[i]) continue;
    const RootFacts& facts = facts_of(sample(i));
    storage::SessionLabel label;
    label.session = facts.session;
    label.project = facts.project;
    // The agent recognised from the root's script takes precedence over the one found among the
    // members.
    if (facts.script_agent) {
      label.agent = *facts.script_agent;
    } else if (auto found = session_agents.find(i); found != session_agents.end()) {
      label.agent = std::string(found->second.agent->name);
    }
    // Who started it: the nearest application above, else the topmost process below the
    // service manager.
    std::size_t previous = i;
    std::optional<std::size_t> current = parent[i];
    std::size_t last = i;
    bool decided = false;
    // The step limit ends the climb when the ancestors form a loop.
    for (std::size_t steps = 0; current && steps < n; ++steps) {
      const ProcessSample& p = sample(*current);
      if (session_is_service_manager(p)) {
        // `previous` is the process just below the service manager. When that is still the root
        // itself, nothing else stands between them and the starter is left empty.
        label.started_by = previous == i ? std::string() : sessions::session_name(sample(previous));
        decided = true;
        break;
      }
      if (auto app = application_of(p, scopes)) {
        label.started_by = std::string(*app);
        decided = true;
        break;
      }
      last = *current;
      previous = *current;
      current = parent[*current];
    }
    if (!decided) label.started_by = sessions::session_name(sample(last));
    labels_by_root.emplace(i, std::move(label));
  }

  std::unordered_set<RunKey, RunKeyHash> listed;
  listed.reserve(n);
  for (const ScoredProcess& p : processes) listed.insert(run_key(p.sample));
  // Runs after the labels have copied their facts, since erasing ends the references facts_of
  // returned. The test uses the whole list, so a root that was merely not wanted keeps its facts.
  std::erase_if(facts_, [&](const auto& entry) { return !listed.contains(entry.first); });

  storage::SessionLabels result;
  for (std::size_t i = 0; i < n; ++i) {
    if (state[i] != SessionState::Member || !is_wanted(i)) continue;
    // at() finds an entry here, because a wanted member has marked its root as wanted and that
    // root received a label above.
    result[run_key(sample(i))] = labels_by_root.at(root_of[i]);
  }
  return result;
}

}  // namespace ondac::daemon::monitor
