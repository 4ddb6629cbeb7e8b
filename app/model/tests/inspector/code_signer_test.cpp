// Developer names from certificate summaries; what this system knows of signatures and profiles.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ondara/model/inspector/code_signer.hpp"

namespace ondara::model {
namespace {

TEST(CodeSigner, DeveloperNameFromSubjectSummary) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Developer ID Application: Example Ltd (AB12CD34EF)", "Example Ltd"},
      {"Apple Development: A B (C) (TEAM)", "A B (C)"},  // only the last parentheses go
      {"  Plain Name  ", "Plain Name"},                  // no colon, no ")"
      {"Kind: Name with )", "Name with )"},              // ")" without "(" cuts nothing
      {"Kind: a: b", "a: b"},                            // after the first colon only
      {"Kind:(X)", ""},
      {"", ""},
  };
  for (const auto& [summary, name] : cases) EXPECT_EQ(developer_name(summary), name) << summary;
}

TEST(CodeSigner, ThisSystemHasNoSignaturesAndNoProfiles) {
  UnsignedSystemReader reader;
  EXPECT_FALSE(reader.available());
  EXPECT_EQ(reader.read("/usr/bin/env"), SignerDetails{});
  EXPECT_EQ(reader.read("/no/such/file"), SignerDetails{});
  ProcessSample s;
  s.command = "/Applications/Microsoft Defender.app/Contents/MacOS/wdav";
  s.identity = CodeIdentity{0, Signing::Developer, "UBF8T346G9"};
  EXPECT_TRUE(ManagedPolicy::evidence(s).empty());
}

}  // namespace
}  // namespace ondara::model
