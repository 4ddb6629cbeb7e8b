/*
 * Checks read_json against texts it must accept and texts it must refuse. Accepted texts go
 * through write_json_value, so one string comparison covers both the parsed value and its written
 * form; refused texts must give an error that names a position.
 */
#include <gtest/gtest.h>

#include <string>

#include "lib/json_reader.hpp"

namespace ondac {
namespace {

TEST(JsonReader, ReadsValuesAndWritesThemBackSorted) {
  struct Case {
    std::string text;
    std::string written;
  };
  // Integers stay exact up to 18446744073709551615, the uint64 maximum; one more comes back as a
  // double. -0 is written as -0.0, and a repeated key keeps its last value.
  const Case cases[] = {
      {"null", "null"},
      {" \t{\"b\":1,\"a\":[1.5,-0,true,\"s\"]} \r\n", R"({"a":[1.5,-0.0,true,"s"],"b":1})"},
      {R"({"k":1,"k":{"x":2}})", R"({"k":{"x":2}})"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "1.8446744073709552e19"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"1.0", "1.0"},
      {R"("caf\u00e9\n")", R"("café\n")"},
  };
  for (const auto& c : cases) {
    auto r = read_json(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().message;
    EXPECT_EQ(write_json_value(*r), c.written) << c.text;
  }
}

TEST(JsonReader, RefusesWhatIsNotOneJsonText) {
  const std::string cases[] = {
      "",    "{",         "{} {}", "[1,]",          "\xEF\xBB\xBF{}", "1e400", "\"\\ud800\"",
      "nul", "{\"a\" 1}", "'x'",   "\"tab\there\"",
  };
  for (const auto& text : cases) {
    auto r = read_json(text);
    EXPECT_FALSE(r.ok()) << text;
    if (!r.ok()) {
      EXPECT_NE(r.error().message.find("at line"), std::string::npos) << text;
    }
  }
}

TEST(JsonReader, LimitsNestingWithoutRecursing) {
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  EXPECT_TRUE(read_json(nested(kMaxJsonDepth)).ok());
  // The first bracket past the limit is the one reported: column 128 means that 127 levels are
  // accepted.
  auto deep = read_json(nested(kMaxJsonDepth + 1));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().message, "recursion limit exceeded at line 1 column 128");
  // Far deeper than any call stack could take if the reader recursed.
  EXPECT_FALSE(read_json(std::string(1'000'000, '[')).ok());
  EXPECT_FALSE(read_json(std::string(100'000, '{')).ok());
}

}  // namespace
}  // namespace ondac
