/*
 * Checks which log lines are shown and that writing them cannot kill the daemon. log_filter_for
 * turns the variable's text into a filter, and init_logging installs the filter for the whole
 * process, so the tests sharing that state reset it when done.
 */
#include "spine/logging.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "lib/log.hpp"

namespace ondac::daemon {
namespace {

TEST(Logging, FilterComesFromTheVariableOrFallsBackToTheDaemonAtInfo) {
  struct Case {
    std::optional<std::string> variable;
    std::string filter;
  };
  // Usable text passes through unchanged; unset, blank, comma-only or malformed text, such as the
  // unknown level "loud", gives the default.
  const Case cases[] = {
      {std::nullopt, "ondacd=info"},
      {"", "ondacd=info"},
      {"  ,  ", "ondacd=info"},
      {"ondacd=debug", "ondacd=debug"},
      {"debug", "debug"},
      {"ondacd::monitor=trace,ondac_platform=warn", "ondacd::monitor=trace,ondac_platform=warn"},
      {"ondacd=loud", "ondacd=info"},
      {"ondacd=info,=debug", "ondacd=info"},
      {"ondacd=info,some thing", "ondacd=info"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(log_filter_for(c.variable), c.filter) << (c.variable ? *c.variable : "(unset)");
  }
}

TEST(Logging, DefaultShowsTheDaemonAndHidesThePlatformLibrary) {
  unsetenv(kLogFilterVariable);
  init_logging();
  EXPECT_TRUE(log::enabled(log::Level::Info, "ondacd"));
  EXPECT_TRUE(log::enabled(log::Level::Warn, "ondacd::monitor::sampler"));
  EXPECT_FALSE(log::enabled(log::Level::Debug, "ondacd"));
  EXPECT_FALSE(log::enabled(log::Level::Warn, "ondac_platform"));
  EXPECT_FALSE(log::enabled(log::Level::Error, "ondac_platform::sys"));

  setenv(kLogFilterVariable, "ondacd=debug,ondac_platform=warn", 1);
  // A second call reads the variable again and replaces the filter set before.
  init_logging();
  EXPECT_TRUE(log::enabled(log::Level::Debug, "ondacd::rpc"));
  EXPECT_TRUE(log::enabled(log::Level::Warn, "ondac_platform"));

  // Puts the default filter back for the tests that follow in this process.
  unsetenv(kLogFilterVariable);
  init_logging();
}

}  // namespace
}  // namespace ondac::daemon

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

namespace ondac::daemon {
namespace {

TEST(Logging, ALogReaderThatWentAwayDoesNotEndTheDaemon) {
  init_logging();
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);  // `ondacd 2>&1 | head -c 300` once head has had its bytes
  // Keeps the real standard error, which the pipe's write end replaces until the two log lines are
  // out.
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(fds[1], STDERR_FILENO);
  ::close(fds[1]);
  // With the read end closed, each write would raise SIGPIPE, whose default action ends the
  // process.
  log::info("ondacd", "nobody reads this line");
  log::warn("ondacd", "nor this one");
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  // Passing no new action makes sigaction report the current handler without changing it.
  struct sigaction now {};
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
}

}  // namespace
}  // namespace ondac::daemon
