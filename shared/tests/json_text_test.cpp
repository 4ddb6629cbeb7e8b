/*
 * Pins the exact text that the JSON writers produce for numbers, strings, excerpts and whole
 * values. The append functions add to a buffer the caller owns, so what it already holds must
 * survive. Several tests also parse the output again, which shows that the text is valid JSON and
 * that a number kept its value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "lib/json_text.hpp"
#include "lib/json_value.hpp"

namespace ondac {
namespace {

struct DoubleCase {
  double value;
  const char* text;
};

TEST(JsonNumbers, DoublesUseShortestDigitsInTheWireLayout) {
  // Plain notation covers magnitudes from 1e-5 to just under 1e16, with .0 added to whole numbers;
  // beyond either end the exponent form takes over, as 9.9e-6 and 1e16 show. A widened float shows
  // the digits of its double, so 0.1f gives 0.10000000149011612. NaN and the infinities have no
  // JSON form and become null.
  const DoubleCase cases[] = {
      {5.0, "5.0"},
      {static_cast<double>(0.1f), "0.10000000149011612"},
      {static_cast<double>(0.25f), "0.25"},
      {0.1, "0.1"},
      {1e21, "1e21"},
      {1e-7, "1e-7"},
      {9007199254740992.0, "9007199254740992.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e-5, "0.00001"},
      {9.9e-6, "9.9e-6"},
      {1.5e-7, "1.5e-7"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {-2.5, "-2.5"},
      {123.456, "123.456"},
      {1.2345e20, "1.2345e20"},
      {-1e100, "-1e100"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {500000000.0, "500000000.0"},
      {200.0, "200.0"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::format_double(c.value), c.text) << "value " << c.value;
  }
}

TEST(JsonNumbers, FiniteDoublesReadBackExactly) {
  const double values[] = {0.1, 1.0 / 3.0, 2.0 / 3.0 * 1e-9, 6.02214076e23, 1e-300, 4.35,
                           static_cast<double>(0.3f), 123456789.123456789};
  for (double v : values) {
    const std::string text = json::format_double(v);
    // The comparison is exact, with no tolerance, so a writer that drops a needed digit fails
    // here.
    EXPECT_EQ(Json::parse(text).get<double>(), v) << text;
  }
}

TEST(JsonNumbers, IntegersArePlainDecimal) {
  std::string out;
  // The int64 minimum has no positive counterpart, so a writer that negated the value before
  // printing its digits would overflow on it.
  json::append_integer(out, std::numeric_limits<std::int64_t>::min());
  out += ' ';
  json::append_unsigned(out, std::numeric_limits<std::uint64_t>::max());
  out += ' ';
  json::append_integer(out, 0);
  EXPECT_EQ(out, "-9223372036854775808 18446744073709551615 0");
}

struct StringCase {
  std::string input;
  std::string text;
};

TEST(JsonStrings, EscapesControlsAndRepairsInvalidUtf8) {
  // The string built with an explicit length of 3 keeps its leading NUL, where a plain literal
  // would end. JSON does not require 0x7f to be escaped, so it passes through raw. The literals
  // split after \x80 keep the hex escape from swallowing the letters that follow.
  const StringCase cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {std::string("\x00\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
      {"\x7f", "\"\x7f\""},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      // A lone continuation byte, a truncated sequence, an overlong form, a surrogate, a value
      // above U+10FFFF: each maximal ill-formed part becomes one U+FFFD.
      {"a\x80z", "\"a\xEF\xBF\xBDz\""},
      {"a\xE2\x82", "\"a\xEF\xBF\xBD\""},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xF0\x9F\x98z", "\"\xEF\xBF\xBDz\""},
      // Runs of plain text between escapes and repairs.
      {"ab\tcd\xC3\xA9\x80" "ef\"", "\"ab\\tcd\xC3\xA9\xEF\xBF\xBD" "ef\\\"\""},
      {"\x01x\x02", "\"\\u0001x\\u0002\""},
  };
  for (const auto& c : cases) {
    std::string out;
    json::append_string(out, c.input);
    EXPECT_EQ(out, c.text);
    EXPECT_TRUE(Json::parse(out).is_string()) << out;
    // Appended after what the buffer holds already.
    std::string after = "[";
    json::append_string(after, c.input);
    EXPECT_EQ(after, "[" + c.text);
  }
}

// What a message quotes of a peer's text: short texts whole, long ones cut to whole characters.
TEST(JsonStrings, ExcerptsKeepShortTextsAndCutLongOnesBetweenCharacters) {
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  // The limit is 40 bytes, not characters, and the dots come on top of it. After 38 letters the
  // euro sign would fill bytes 39 to 41, so it is dropped; after 37 it ends at byte 40 and stays.
  const StringCase cases[] = {
      {"", ""},
      {std::string(40, 'a'), std::string(40, 'a')},
      {std::string(41, 'a'), std::string(40, 'a') + "..."},
      {std::string(1 << 20, 'm'), std::string(40, 'm') + "..."},
      // The 40th byte falls inside a character: the whole character goes.
      {std::string(38, 'a') + euro + "z", std::string(38, 'a') + "..."},
      {std::string(37, 'a') + euro + "z", std::string(37, 'a') + euro + "..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 50));
    EXPECT_EQ(json::excerpt(c.input), c.text);
    EXPECT_TRUE(json::is_valid_utf8(json::excerpt(c.input)));
  }
  EXPECT_EQ(json::quoted_excerpt("say \"hi\""), "\"say \\\"hi\\\"\"");
  // The second argument replaces the limit of 40, and the dots go inside the closing quote.
  EXPECT_EQ(json::quoted_excerpt(std::string(50, 'x'), 4), "\"xxxx...\"");
}

TEST(JsonValueWriter, SortedObjectsAndSameNumbersAsTheTextWriter) {
  // Keys sort by their bytes: Z (0x5A) comes before a (0x61), and é, which starts with 0xC3, comes
  // last.
  Json v = Json::parse(R"({"b":[1,-2,1.5e-7,{"z":null,"a":true}],"a":"x","é":0.5,"Z":1e21})");
  EXPECT_EQ(write_json_value(v),
            R"({"Z":1e21,"a":"x","b":[1,-2,1.5e-7,{"a":true,"z":null}],"é":0.5})");
  Json nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(write_json_value(Json::array({nan, 0.1f})), "[null,0.10000000149011612]");
}

TEST(JsonValueWriter, DeepNestingDoesNotRecurse) {
  Json v = Json::array();
  // cur follows the innermost array. Each array gets a single element, so no later push_back moves
  // it and the pointer stays valid.
  Json* cur = &v;
  for (int i = 0; i < 100000; ++i) {
    cur->push_back(Json::array());
    cur = &cur->back();
  }
  const std::string text = write_json_value(v);
  // The outermost array plus one for each pass makes 100001 arrays, each written as two brackets
  // without commas: 200002 bytes.
  EXPECT_EQ(text.size(), 200002u);
}

}  // namespace
}  // namespace ondac
