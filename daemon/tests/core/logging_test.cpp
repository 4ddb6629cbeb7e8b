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
  init_logging();
  EXPECT_TRUE(log::enabled(log::Level::Debug, "ondacd::rpc"));
  EXPECT_TRUE(log::enabled(log::Level::Warn, "ondac_platform"));

  unsetenv(kLogFilterVariable);
  init_logging();
}

}  // namespace
}  // namespace ondac::daemon
