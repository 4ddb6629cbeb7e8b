/*
 * Runs each table entry's formatter and compares the result with its expected text.
 */
#include <gtest/gtest.h>

#include "format_cases.hpp"

namespace ondara::model {
namespace {

TEST(Format, TheTable) {
  for (const auto& c : testing::format_cases()) EXPECT_EQ(c.format(), c.expected);
}

}  // namespace
}  // namespace ondara::model
