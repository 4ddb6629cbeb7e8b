/*
 * Checks what the daemon does with its arguments before starting. answer_command_line returns
 * nothing when the daemon should start, and otherwise an exit status with the texts for standard
 * output and standard error. One table covers starting, help, version and refusals, and a last
 * check looks inside the full help text.
 */
#include "spine/command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "lib/version.hpp"

namespace ondac::daemon {
namespace {

TEST(DaemonCommandLine, StartsOnlyWithoutArgumentsAnswersHelpAndVersionAndRefusesTheRest) {
  const std::string usage = "Usage: ondacd [--help | --version]\n";
  const std::string version = "ondacd " + std::string(kOndaraVersion) + "\n";
  struct Case {
    std::vector<std::string_view> args;
    // True when no answer comes back; the remaining fields are then not compared.
    bool starts;
    int status;
    std::string out_prefix;
    std::string err;
  };
  // Options count only when alone: with --help --version the second argument is the one refused,
  // with status 2. Control bytes are not echoed: the escape byte in the last row comes back as a
  // question mark.
  const Case cases[] = {
      {{}, true, 0, "", ""},
      {{"ondacd"}, true, 0, "", ""},
      {{"/usr/bin/ondacd"}, true, 0, "", ""},
      {{"ondacd", "--help"}, false, 0, usage + "\n", ""},
      {{"ondacd", "-h"}, false, 0, usage + "\n", ""},
      {{"ondacd", "--version"}, false, 0, version, ""},
      {{"ondacd", "-V"}, false, 0, version, ""},
      {{"ondacd", "--verbose"}, false, 2, "", "ondacd: unexpected argument '--verbose'\n" + usage},
      {{"ondacd", "help"}, false, 2, "", "ondacd: unexpected argument 'help'\n" + usage},
      {{"ondacd", ""}, false, 2, "", "ondacd: unexpected argument ''\n" + usage},
      {{"ondacd", "--"}, false, 2, "", "ondacd: unexpected argument '--'\n" + usage},
      {{"ondacd", "--help", "--version"}, false, 2, "", "ondacd: unexpected argument '--version'\n" + usage},
      {{"ondacd", "-V", "x"}, false, 2, "", "ondacd: unexpected argument 'x'\n" + usage},
      {{"ondacd", "a\x1b[2Jb"}, false, 2, "", "ondacd: unexpected argument 'a?[2Jb'\n" + usage},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto a : c.args) shown += std::string(a) + " ";
    SCOPED_TRACE(shown);
    const auto answer = answer_command_line(c.args);
    ASSERT_EQ(!answer, c.starts);
    if (!answer) continue;
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->out.substr(0, c.out_prefix.size()), c.out_prefix);
    // An empty prefix matches any output, so this is what catches unwanted text on standard output
    // in the refusal rows.
    EXPECT_EQ(answer->out.empty(), c.out_prefix.empty());
    EXPECT_EQ(answer->err, c.err);
  }
  // The help names the page and the options.
  const auto help = answer_command_line({"ondacd", "--help"});
  ASSERT_TRUE(help);
  for (const char* part : {"ondacd(8)", "--version", "ONDACD_MODE=user"}) {
    EXPECT_NE(help->out.find(part), std::string::npos) << part;
  }
}

}  // namespace
}  // namespace ondac::daemon
