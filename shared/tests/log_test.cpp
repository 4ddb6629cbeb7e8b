#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "lib/log.hpp"

namespace ondac::log {
namespace {

TEST(LogFilter, LongestMatchingTargetDecides) {
  struct Case {
    const char* spec;
    Level level;
    const char* target;
    bool shown;
  };
  const Case cases[] = {
      {"ondacd=info", Level::Info, "ondacd", true},
      {"ondacd=info", Level::Warn, "ondacd::monitor::sampler", true},
      {"ondacd=info", Level::Debug, "ondacd::monitor", false},
      {"ondacd=info", Level::Error, "ondac_platform::process", false},  // platform hidden
      {"ondacd=info", Level::Info, "ondacdx", false},                    // not a module below
      {"ondacd=info,ondacd::monitor=debug", Level::Debug, "ondacd::monitor::netscan", true},
      {"ondacd=info,ondacd::monitor=debug", Level::Debug, "ondacd::rpc", false},
      {"warn", Level::Warn, "ondac_platform::netstat", true},
      {"warn,ondacd=off", Level::Error, "ondacd", false},
      {"ondacd=loud, ondacd::rpc = DEBUG", Level::Debug, "ondacd::rpc::server", true},
      {"ondacd=loud, ondacd::rpc = DEBUG", Level::Error, "ondacd::monitor", false},
      {"", Level::Error, "ondacd", false},
  };
  for (const auto& c : cases) {
    set_filter(c.spec);
    EXPECT_EQ(enabled(c.level, c.target), c.shown) << c.spec << " / " << c.target;
  }
  set_filter("ondacd=info");
}

}  // namespace
}  // namespace ondac::log

namespace ondac::log {
namespace {

TEST(LogLines, ControlCharactersCannotSplitAnEvent) {
  set_filter("ondacd=info");
  ::testing::internal::CaptureStderr();
  warn("ondacd::test", "name\nFAKE ERROR line", {{"path", "/tmp/a\rb\x1b[31m"}});
  const std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  EXPECT_NE(out.find(" WARN ondacd::test: name\\nFAKE ERROR line path=/tmp/a\\rb\\x1b[31m"),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace ondac::log

namespace ondac::log {
namespace {

TEST(LogFilter, ValidityOfASpec) {
  struct Case {
    const char* spec;
    bool valid;
  };
  const Case cases[] = {
      {"ondacd=info", true},           {"warn", true},
      {"ondacd", true},                {"ondacd=info, ondac_platform::gpu=DEBUG", true},
      {"", false},                     {" , ", false},
      {"ondacd=loud", false},          {"ondacd=info,=debug", false},
      {"on dacd=info", false},         {"ondacd=info,ondacd::x=", false},
  };
  for (const auto& c : cases) EXPECT_EQ(filter_is_valid(c.spec), c.valid) << c.spec;
}

}  // namespace
}  // namespace ondac::log

namespace ondac::log {
namespace {

// A repeated failure is said when it starts and when its text changes, and its end once; the
// capture sees exactly the events that pass the filter, and a nested capture hides the outer one.
TEST(RepeatedFailure, SaysEachFailureAndItsEndOnce) {
  set_filter("ondacd=info");
  Capture outer;
  Repeated note;
  EXPECT_FALSE(note.recovered("ondacd::test", "readings are back"));  // nothing failed yet
  for (int i = 0; i < 5; ++i) note.failed(Level::Warn, "ondacd::test", "reading failed: A");
  EXPECT_TRUE(note.failing());
  note.failed(Level::Warn, "ondacd::test", "reading failed: B");
  note.failed(Level::Warn, "ondacd::test", "reading failed: B");
  EXPECT_TRUE(note.recovered("ondacd::test", "readings are back"));
  EXPECT_FALSE(note.recovered("ondacd::test", "readings are back"));
  EXPECT_TRUE(note.failed(Level::Warn, "ondacd::test", "reading failed: A"));  // a new failure
  debug("ondacd::test", "hidden by the filter");
  {
    Capture inner;
    info("ondacd::test", "seen inside", {{"pid", "7"}});
    ASSERT_EQ(inner.events().size(), 1U);
    EXPECT_EQ(inner.events()[0].text, "seen inside pid=7");
  }
  info("ondacd::test", "seen outside");

  std::vector<std::string> seen;
  for (const auto& e : outer.events()) {
    seen.push_back(std::string(e.level == Level::Warn ? "W " : "I ") + e.target + " " + e.text);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"W ondacd::test reading failed: A", "W ondacd::test reading failed: B",
                                            "I ondacd::test readings are back", "W ondacd::test reading failed: A",
                                            "I ondacd::test seen outside"}));
  EXPECT_EQ(outer.count("reading failed"), 3U);
}

}  // namespace
}  // namespace ondac::log
