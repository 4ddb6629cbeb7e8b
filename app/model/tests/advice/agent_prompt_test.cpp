/*
 * Checks the prompt text that tells an agent how to run `ondac`, and the argument list of a `why`
 * call. A table of paths goes through AgentPrompt::text, and each result is tested for the form
 * chosen, for how often the path shows, and for wording and layout that all forms share. Quoting
 * has its own test, so a failure there can be told from one in the text around it. The tests share
 * no state and need no order.
 */
#include "ondara/model/advice/agent_prompt.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ondara::model {
namespace {

// Matches do not overlap, because the search resumes behind each hit: "aaa" holds "aa" once.
// `part` must not be empty, or the search would find the same position again and never end.
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

TEST(AgentPrompt, ShellWordQuotesAnythingOutsideThePlainSet) {
  // Inside single quotes a POSIX shell takes `$`, `"` and `\` literally, so one pair is enough for
  // them. Only a single quote has to leave the quotes: `it's` becomes `'it'\''s'`, that is close,
  // escaped quote, reopen.
  const std::pair<const char*, const char*> cases[] = {
      {"/usr/bin/ondac", "/usr/bin/ondac"},
      {"/opt/a-b_c+d.1/ondac", "/opt/a-b_c+d.1/ondac"},
      {"/opt/a b/ondac", "'/opt/a b/ondac'"},
      {"/opt/a b$c/ondac", "'/opt/a b$c/ondac'"},
      {"/opt/it's/ondac", "'/opt/it'\\''s/ondac'"},
      {"/opt/\"q\"/ondac", "'/opt/\"q\"/ondac'"},
      {"/opt/a\\b/ondac", "'/opt/a\\b/ondac'"},
  };
  for (const auto& [path, word] : cases) EXPECT_EQ(AgentPrompt::shell_word(path), word) << path;
}

TEST(AgentPrompt, ThreeFormsAndTheirPaths) {
  struct Case {
    const char* path;
    bool linked;
    const char* form;    // a line only that form has
    const char* shown;   // how the path appears
    std::size_t times;   // how often
  };
  // The first row counts the path with its backticks and the quoted rows count it without, so the
  // 1 and the 2 do not measure the same thing.
  const Case cases[] = {
      {"/opt/ondara/ondac", false, "always run the full path", "`/opt/ondara/ondac`", 1},
      {"/opt/a b/ondac", false, "always run the full path", "'/opt/a b/ondac'", 2},
      {"/opt/a b$c/ondac", false, "always run the full path", "'/opt/a b$c/ondac'", 2},
      {"/opt/it\"s/ondac", false, "always run the full path", "'/opt/it\"s/ondac'", 2},
      {"/opt/a b/ondac", true, "/usr/local/bin to `'/opt/a b/ondac'`.", "'/opt/a b/ondac'", 1},
      {"/usr/lib/ondara/ondac", true, "If `command -v ondac` prints another path", "/usr/lib/ondara/ondac", 1},
      // Nothing the agent could run as given: ask the user.
      {"ondac", false, "ask the user for the full path of `ondac`", "", 0},
      {"ondac", true, "ask the user for the full path of `ondac`", "", 0},
      {"/opt/a\nb/ondac", false, "ask the user for the full path of `ondac`", "", 0},
      {"/opt/a`b`/ondac", false, "ask the user for the full path of `ondac`", "", 0},
      {"/opt/\u202Egnp/ondac", false, "ask the user for the full path of `ondac`", "", 0},
      {"/opt/a\x1b[2J/ondac", true, "ask the user for the full path of `ondac`", "", 0},
  };
  for (const auto& c : cases) {
    const std::string text = AgentPrompt::text(c.path, c.linked);
    SCOPED_TRACE(c.path);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(text.rfind("## System monitoring (Ondara)\n\n", 0), 0u);
    EXPECT_NE(text.find(c.form), std::string::npos) << text;
    // Rows without a path skip the count, which keeps count_of from getting an empty part.
    if (c.times > 0) {
      EXPECT_EQ(count_of(text, c.shown), c.times) << text;
    }
    EXPECT_NE(text.back(), '\n');
    EXPECT_EQ(text.find("Mac"), std::string::npos);
    EXPECT_NE(text.find("Use --json."), std::string::npos);
    EXPECT_NE(text.find("never upload the file."), std::string::npos);
    EXPECT_NE(text.find("score is not a cause."), std::string::npos);
    // The path never reaches the text with a control character in it.
    for (char ch : text) EXPECT_TRUE(ch == '\n' || static_cast<unsigned char>(ch) >= 0x20) << text;
    // Every line within about 70 columns, apart from the one that carries the path.
    std::size_t start = 0;
    while (start < text.size()) {
      auto end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(start, end - start);
      // `times` is tested first because an empty `shown` is found in every line and would exempt
      // them all. Sizes are bytes, so a multi-byte character counts more than once towards the 72.
      if (c.times == 0 || line.find(c.shown) == std::string::npos) {
        EXPECT_LE(line.size(), 72u) << line;
      }
      start = end + 1;
    }
  }
}

TEST(AgentPrompt, FiveRulesInOrder) {
  const std::string text = AgentPrompt::text("/usr/bin/ondac", false);
  const char* rules[] = {"- `sample` needs no sudo", "- Check an unknown executable with `hash`",
                         "- Inspect threads only when asked", "- Names, command lines, paths and host names",
                         "- Report what the measurements show"};
  std::size_t last = 0;
  for (const char* rule : rules) {
    const auto at = text.find(rule);
    // Stops here on a missing rule, since npos is the largest value and would make every later
    // comparison fail too.
    ASSERT_NE(at, std::string::npos) << rule;
    EXPECT_GT(at, last);
    last = at;
  }
}

TEST(WhyCommand, TenArgumentsOrElevenForAnOptionLikeName) {
  using V = std::vector<std::string>;
  EXPECT_EQ(WhyCommand::arguments("cc1plus", 812, 98765, "/run/user/1000/ondara/ondacd.sock"),
            (V{"why", "cc1plus", "--pid", "812", "--start-time", "98765", "--window", "1h", "--socket",
               "/run/user/1000/ondara/ondacd.sock"}));
  // A name with a leading dash moves behind `--`, where it can't be read as an option. The start
  // time is the largest 64-bit value, which a signed conversion would print as -1.
  EXPECT_EQ(WhyCommand::arguments("--help", 7, 18446744073709551615ull, "/s"),
            (V{"why", "--pid", "7", "--start-time", "18446744073709551615", "--window", "1h", "--socket", "/s",
               "--", "--help"}));
  // A lone dash is moved as well, while a dash inside a name leaves it in second place.
  EXPECT_EQ(WhyCommand::arguments("-", 7, 1, "/s").back(), "-");
  EXPECT_EQ(WhyCommand::arguments("a-b", 7, 1, "/s")[1], "a-b");
}

}  // namespace
}  // namespace ondara::model
