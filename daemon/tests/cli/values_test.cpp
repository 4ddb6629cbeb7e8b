/*
 * Checks how command-line words and numbers become values, and the exact refusal texts. The two
 * duration parsers are driven by tables of cases that go through one shared helper, which compares
 * either the seconds or the message. They follow different rules, so the same input can be valid
 * for one and refused by the other. Integers are tested at the limits of their types, and words by
 * looking them up and converting the result to its wire name.
 */
#include <gtest/gtest.h>

#include <string>

#include "ondac/record.hpp"
#include "ondac/values.hpp"

namespace ondac::cli {
namespace {

// Seconds, or the refusal message when `secs` is 0.
struct Case {
  std::string text;
  std::uint64_t secs;
  std::string refusal;
};

// Zero can mark a refusal because neither parser returns it as a valid result. A failed ASSERT
// leaves only this helper, so the remaining cases still run.
template <class R>
void expect(const R& r, const Case& c) {
  if (c.secs != 0) {
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    EXPECT_EQ(*r, c.secs) << c.text;
  } else {
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.refusal) << c.text;
  }
}

TEST(Values, ParseSpanReadsTheUnitFirst) {
  // The last character is judged before the number: "10M" lacks a unit, while "m" lacks a number.
  // Both limits are included: 10080m is 604800 s, exactly 7d. In the last case the number fits 64
  // bits but its product with 86400 does not, and it must be refused as out of range, not wrap.
  const Case cases[] = {
      {"1m", 60, ""},
      {"7d", 604800, ""},
      {"10080m", 604800, ""},
      {"+10m", 600, ""},
      {"2d", 172800, ""},
      {"1h", 3600, ""},
      {"", 0, "empty span"},
      {"90", 0, "'90' needs a unit: s, m, h or d (for example 10m)"},
      {"10M", 0, "'10M' needs a unit: s, m, h or d (for example 10m)"},
      {"m", 0, "'m' is not a number followed by s, m, h or d"},
      {"+m", 0, "'+m' is not a number followed by s, m, h or d"},
      {"-5m", 0, "'-5m' is not a number followed by s, m, h or d"},
      {"1.5h", 0, "'1.5h' is not a number followed by s, m, h or d"},
      {"99999999999999999999m", 0,
       "'99999999999999999999m' is not a number followed by s, m, h or d"},
      {"59s", 0, "'59s' is outside 1m to 7d"},
      {"604801s", 0, "'604801s' is outside 1m to 7d"},
      {"0m", 0, "'0m' is outside 1m to 7d"},
      {"8d", 0, "'8d' is outside 1m to 7d"},
      {"18446744073709551615d", 0, "'18446744073709551615d' is outside 1m to 7d"},
  };
  for (const auto& c : cases) expect(parse_span(c.text), c);
}

TEST(Values, ParseDurationReadsTheDigitsFirst) {
  const std::string like = " is not a duration like 15m, 1h or 1d";
  // Here a bare number means seconds, a plus sign is refused and 8d passes, since there is no
  // 7-day limit. Zero and an overflowing product share one message.
  const Case cases[] = {
      {"90", 90, ""},
      {"30s", 30, ""},
      {"15m", 900, ""},
      {"24h", 86400, ""},
      {"25h", 90000, ""},
      {"1d", 86400, ""},
      {"8d", 691200, ""},
      {"+10m", 0, "'+10m'" + like},
      {"", 0, "''" + like},
      {" 1h", 0, "' 1h'" + like},
      {"15min", 0, "'15min'" + like},
      {"1.5h", 0, "'1.5h'" + like},
      {"10M", 0, "'10M'" + like},
      {"18446744073709551616", 0, "'18446744073709551616'" + like},
      {"0m", 0, "'0m' is not a positive duration"},
      {"0", 0, "'0' is not a positive duration"},
      {"18446744073709551615d", 0, "'18446744073709551615d' is not a positive duration"},
  };
  for (const auto& c : cases) expect(record::parse_duration(c.text), c);
}

TEST(Values, IntegersAreDecimalOnly) {
  // A leading zero does not mean octal: "010" is 10, not 8.
  EXPECT_EQ(*parse_unsigned("010", 1, 100), 10u);
  EXPECT_EQ(*parse_unsigned("+7", 0, 10), 7u);
  EXPECT_EQ(*parse_unsigned("18446744073709551615", 0, UINT64_MAX), UINT64_MAX);
  EXPECT_EQ(*parse_signed("-2147483648", INT32_MIN, INT32_MAX), INT32_MIN);
  EXPECT_EQ(*parse_signed("-9223372036854775808", INT64_MIN, INT64_MAX), INT64_MIN);
  EXPECT_EQ(*parse_signed("+0", 0, 1), 0);
  for (const char* bad : {"0x10", "1e3", "", "+", "-", " 1", "1 ", "-1", "٣", "10x"}) {
    EXPECT_FALSE(parse_unsigned(bad, 0, UINT64_MAX).ok()) << bad;
  }
  EXPECT_EQ(parse_unsigned("0", 1, 100).error(), "0 is not in 1..=100");
  // A number too large for 64 bits gets the same range message, quoting the input.
  EXPECT_EQ(parse_unsigned("18446744073709551616", 0, UINT64_MAX).error(),
            "18446744073709551616 is not in 0..=18446744073709551615");
  EXPECT_EQ(parse_signed("2147483648", INT32_MIN, INT32_MAX).error(),
            "2147483648 is not in -2147483648..=2147483647");
  EXPECT_FALSE(parse_signed("-9223372036854775809", INT64_MIN, INT64_MAX).ok());
  EXPECT_FALSE(parse_signed("--1", INT64_MIN, INT64_MAX).ok());
}

TEST(Values, WordsMapToTheirWireNames) {
  EXPECT_EQ(wire_name(find_word(kActWords, "stop-backup")->value), "stop_backup");
  // Lookup takes only the typed form with a hyphen, not the wire name, and it is case-sensitive.
  EXPECT_EQ(find_word(kActWords, "stop_backup"), nullptr);
  EXPECT_EQ(time_window_name(find_word(kWindowWords, "24h")->value), "Last24Hours");
  EXPECT_EQ(span_secs(find_word(kWindowWords, "7d")->value), 604800u);
  EXPECT_EQ(find_word(kWindowWords, "1H"), nullptr);
}

}  // namespace
}  // namespace ondac::cli
