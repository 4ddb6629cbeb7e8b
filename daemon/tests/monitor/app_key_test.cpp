/*
 * Checks how a process sample is turned into the key its application is grouped under. The key
 * comes from the first source that yields one: a non-empty scope, an application bundle, a known
 * coding agent, then the process name. The table runs each case through both the application
 * lookup and the key, and the other tests cover finding scopes by run and taking the executable's
 * name from the command.
 */
#include "monitor/app_key.hpp"

#include <gtest/gtest.h>

#include "process_tree.hpp"

namespace ondac::daemon::monitor {
namespace {

using tree::proc;

TEST(AppKey, ScopeThenBundleThenAgentThenName) {
  struct Case {
    const char* command;
    const char* name;  // nullptr: the command's last component
    std::optional<std::string_view> scope;
    std::optional<std::string_view> application;
    const char* key;
  };
  const Case cases[] = {
      {"/usr/bin/gnome-text-editor", nullptr, "org.gnome.TextEditor", "org.gnome.TextEditor",
       "org.gnome.TextEditor"},
      // An empty scope names nothing.
      {"/usr/bin/yes", nullptr, "", std::nullopt, "yes"},
      {"/Applications/Slack.app/Contents/MacOS/Slack", nullptr, std::nullopt, "Slack", "Slack"},
      // The scope wins over the bundle.
      {"/Applications/Slack.app/Contents/MacOS/Slack", nullptr, "slack", "slack", "slack"},
      // A loose bundle is no application of this machine.
      {"/home/u/Downloads/Tool.app/Contents/MacOS/Tool", nullptr, std::nullopt, std::nullopt,
       "Tool"},
      {"/home/u/.local/bin/claude", nullptr, std::nullopt, std::nullopt, "Claude Code"},
      // The agent's key is its display name, even when the process calls itself otherwise.
      {"/opt/tools/codex", "node", std::nullopt, std::nullopt, "Codex"},
      {"", "claude", std::nullopt, std::nullopt, "Claude Code"},
      {"/usr/lib/postgresql/bin/postgres", "postgres: writer", std::nullopt, std::nullopt,
       "postgres: writer"},
  };
  for (const Case& c : cases) {
    ScoredProcess p = proc(10, 1, c.command);
    if (c.name != nullptr) p.sample.name = c.name;
    // The application covers only scope and bundle, so it can be empty while the key still has a
    // value: ".local/bin/claude" has no application, yet its key is "Claude Code".
    EXPECT_EQ(application_of(p.sample, c.scope), c.application) << c.command;
    EXPECT_EQ(app_key(p.sample, c.scope), c.key) << c.command;
  }
}

TEST(AppKey, ScopesAreFoundByRunNotByPid) {
  const ScoredProcess editor = proc(10, 1, "/usr/bin/gedit", 500);
  const ScoredProcess reused = proc(10, 1, "/usr/bin/gedit", 900);
  // The scope is stored for pid 10 started at 500. The process with the same pid started at 900
  // must not inherit it and falls back to its own name.
  AppScopes scopes{{RunKey{10, 500}, "org.gnome.gedit"}};
  EXPECT_EQ(app_key(editor.sample, scopes), "org.gnome.gedit");
  EXPECT_EQ(app_key(reused.sample, scopes), "gedit");
  EXPECT_EQ(app_key(editor.sample, no_app_scopes()), "gedit");
}

TEST(AppKey, ExecutableNameIsTheLastComponentOfCommandElseName) {
  ScoredProcess p = proc(10, 1, "/usr/lib/gcc/x86_64-linux-gnu/12/cc1plus");
  EXPECT_EQ(executable_name(p.sample), "cc1plus");
  p.sample.command.clear();
  p.sample.name = "rustc";
  EXPECT_EQ(executable_path(p.sample), "rustc");
  EXPECT_EQ(executable_name(p.sample), "rustc");
  // Only an empty command falls back to the name. A command ending in a slash has an empty last
  // component, and "rustc" is not used in its place.
  p.sample.command = "/usr/bin/";
  EXPECT_EQ(executable_name(p.sample), "");
}

}  // namespace
}  // namespace ondac::daemon::monitor
