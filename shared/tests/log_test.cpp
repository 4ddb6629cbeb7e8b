/*
 * Checks logging from the filter text down to the bytes on standard error. The filter is shared
 * state that outlasts a test, so tests that depend on it set it first. Events are observed in
 * three ways: through gtest's capture of standard error, through the library's own Capture, and
 * through a small pipe put in place of standard error to see what happens when it is full.
 */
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
  // A bare level such as warn applies to targets that no entry matches; without one they stay
  // hidden, and an empty spec hides even errors. An entry covers its target and the modules below
  // it, split at ::. The entry with the unknown level loud is dropped while the one after it still
  // counts, spaces and capitals included.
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
  // The last case leaves a filter that hides everything, and it would silence later tests in the
  // same process.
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
  // Newline and carriage return appear as \n and \r and the escape byte as \x1b, in the message as
  // well as in a field's value.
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
  // This check is stricter than set_filter, which skips a bad entry: one bad entry makes the whole
  // spec invalid. A target without a level passes, but a spec with nothing between its commas does
  // not.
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
  // Five failures with the same text give one event, text B gives a second and its repeat none.
  // Together with A after the recovery that makes the 3 counted at the end.
  for (int i = 0; i < 5; ++i) note.failed(Level::Warn, "ondacd::test", "reading failed: A");
  EXPECT_TRUE(note.failing());
  note.failed(Level::Warn, "ondacd::test", "reading failed: B");
  note.failed(Level::Warn, "ondacd::test", "reading failed: B");
  EXPECT_TRUE(note.recovered("ondacd::test", "readings are back"));
  EXPECT_FALSE(note.recovered("ondacd::test", "readings are back"));
  // The recovery forgets the earlier text, so A is said again although it was said before.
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

#include <fcntl.h>
#include <unistd.h>

namespace ondac::log {
namespace {

// Standard error replaced by a pipe of four pages that nobody reads until `drain`.
class UnreadStderr {
 public:
  // A pipe of 16384 bytes fills quickly, and the non-blocking read end lets drain return once it
  // is empty. The write end stays blocking, so it is up to the logger not to wait. If the pipe
  // cannot be made, the members stay -1 and ready() is false.
  UnreadStderr() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    ::fcntl(fds[1], F_SETPIPE_SZ, 16384);
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    read_end_ = fds[0];
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(fds[1], STDERR_FILENO);
    ::close(fds[1]);
  }
  // Standard error is put back before the read end closes; in the other order a write in between
  // would meet a pipe without readers and raise SIGPIPE.
  ~UnreadStderr() {
    if (saved_ >= 0) {
      ::dup2(saved_, STDERR_FILENO);
      ::close(saved_);
    }
    if (read_end_ >= 0) ::close(read_end_);
  }
  bool ready() const { return read_end_ >= 0 && saved_ >= 0; }
  // Takes only what the pipe holds now: on an empty pipe read returns -1 and ends the loop.
  std::string drain() {
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(read_end_, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    return out;
  }

 private:
  int read_end_ = -1;
  int saved_ = -1;
};

// A writer that waited for the pipe would never return here: the alarm ends the test binary then.
struct Deadline {
  // SIGALRM ends the process by default; alarm(0) in the destructor cancels it, so a finished test
  // leaves no timer behind.
  Deadline() { ::alarm(60); }
  ~Deadline() { ::alarm(0); }
};

TEST(LogOutput, LinesAStderrPipeCannotTakeAreDroppedCountedAndSaid) {
  set_filter("ondacd=info");
  // Declared before the pipe and so destroyed after it, which keeps the limit in force while
  // standard error is restored.
  Deadline deadline;
  UnreadStderr pipe;
  ASSERT_TRUE(pipe.ready());
  constexpr int kLines = 200;  // about 30 KiB, many times what the pipe holds
  const std::string filler(100, 'x');
  for (int i = 0; i < kLines; ++i) info("ondacd::test", "line " + filler);
  const std::string first = pipe.drain();
  // Each line ends in one newline, so this counts the lines that got through, and kLines - written
  // is the loss to be reported.
  const auto written = std::count(first.begin(), first.end(), '\n');
  EXPECT_GT(written, 0);
  EXPECT_LT(written, kLines);
  EXPECT_TRUE(first.ends_with(filler + "\n")) << "only whole lines are written";

  info("ondacd::test", "the reader is back");
  const std::string second = pipe.drain();
  // The notice comes out ahead of the next line once there is room again, so this second read
  // holds exactly two lines.
  EXPECT_NE(second.find(" WARN ondacd: Log lines lost: standard error could not take them count=" +
                        std::to_string(kLines - written) + "\n"),
            std::string::npos)
      << second;
  EXPECT_TRUE(second.ends_with(" INFO ondacd::test: the reader is back\n")) << second;
  EXPECT_EQ(std::count(second.begin(), second.end(), '\n'), 2) << second;
}

TEST(LogOutput, ALineCutShortEndsBeforeTheNextOne) {
  set_filter("ondacd=info");
  Deadline deadline;
  UnreadStderr pipe;
  ASSERT_TRUE(pipe.ready());
  // Only a first part of the line fits into 16384 bytes, so its closing newline never gets in.
  info("ondacd::test", std::string(40000, 'y'));  // more than the pipe holds
  const std::string cut = pipe.drain();
  EXPECT_FALSE(cut.empty());
  EXPECT_EQ(cut.find('\n'), std::string::npos);
  info("ondacd::test", "next");
  const std::string after = pipe.drain();
  // The next output begins with the missing newline, which keeps the fragment and the notice on
  // separate lines. The cut line counts as lost, hence count=1.
  EXPECT_TRUE(after.starts_with("\n")) << after;
  EXPECT_NE(after.find("count=1\n"), std::string::npos) << after;
  EXPECT_TRUE(after.ends_with(" INFO ondacd::test: next\n")) << after;
}

}  // namespace
}  // namespace ondac::log
