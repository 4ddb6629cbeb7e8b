/*
 * Checks the output layer as pure functions, mostly through tables of input and exact expected
 * text. The tests cover error display and exit statuses, the JSON document, the escaping of
 * characters that could disturb a terminal, and number formatting and padding. Many inputs are
 * written as UTF-8 bytes, so that invisible characters can be seen in the source.
 */
#include <gtest/gtest.h>

#include <string>

#include "lib/json_reader.hpp"
#include "support.hpp"
#include "ondac/error.hpp"
#include "ondac/output.hpp"

namespace ondac::cli {
namespace {


TEST(Output, ErrorsDisplayTheirKindsAdviceAndExitStatus) {
  struct Case {
    CliErrorKind kind;
    int status;
    std::string advice;
  };
  const Case cases[] = {
      {CliErrorKind::InvalidInput, 2,
       "Next: Check the arguments with ondac --help and the subcommand --help."},
      {CliErrorKind::UnavailableData, 3,
       "Next: Check ondac --json status for coverage, then verify the target is still running."},
      {CliErrorKind::Transport, 4,
       "Next: Check the daemon, socket path and permissions; select it with --socket or "
       "ONDAC_SOCKET."},
      {CliErrorKind::Internal, 1,
       "Next: Do not infer missing data; report the error and check daemon health and storage."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exit_status(c.kind), c.status);
    EXPECT_EQ((CliError{c.kind, "M"}.display()), "M\n" + c.advice);
  }
  // 111 is ECONNREFUSED on Linux; the number is fixed here, so the expectation holds for that
  // platform.
  EXPECT_EQ(system_error_text(111), "Connection refused (os error 111)");
}

TEST(Output, TheDocumentHasCommandDataAndSchema) {
  EXPECT_EQ(write_json_value(Output{"", nullptr, "restart"}.document()),
            R"({"command":"restart","data":null,"schema":2})");
  // Keys come out sorted, "a" before "b", whatever their input order. Numbers keep their kind: 3.0
  // keeps its fraction and -0.0 its sign, while 1e-5 is spelled out as 0.00001. DEL and U+0085 are
  // written raw, since JSON requires escapes only below U+0020.
  const Output top{"text", testing::parsed(R"({"b":[1e16,1e-5,0.1,3.0,-0.0],"a":"\u007f\u0085"})"), "top"};
  EXPECT_EQ(
      write_json_value(top.document()),
      "{\"command\":\"top\",\"data\":{\"a\":\"\x7f\xc2\x85\",\"b\":[1e16,0.00001,0.1,3.0,-0.0]},"
      "\"schema\":2}");
}

TEST(Output, EscapesControlCharactersOutsideTheKeptOnes) {
  struct Case {
    std::string text;
    // Code points let through unescaped.
    std::u32string keep;
    std::string escaped;
  };
  const Case cases[] = {
      {"a\x1b[31mb", U"", "a\\u{1b}[31mb"},
      {std::string("n\0l", 3), U"", "n\\u{0}l"},
      {"del\x7f", U"", "del\\u{7f}"},
      {"nel\xc2\x85", U"", "nel\\u{85}"},
      {"nbsp\xc2\xa0 \"q\" \\", U"", "nbsp\xc2\xa0 \"q\" \\"},
      {"line\nfeed\ttab\r", U"", "line\\u{a}feed\\u{9}tab\\u{d}"},
      {"line\nfeed\ttab\r", U"\n\t", "line\nfeed\ttab\\u{d}"},
      {"line\nfeed\ttab", U"\n", "line\nfeed\\u{9}tab"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", U"",
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"bad\xff", U"", "bad\xef\xbf\xbd"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(commands::escape_controls(c.text, c.keep), c.escaped) << c.text;
}

// Each bidirectional control is escaped wherever it stands, kept only when asked; its neighbours in
// the same blocks (Arabic letters, spaces, separators) pass through.
TEST(Output, EscapesBidirectionalControls) {
  struct Case {
    std::string text;
    std::u32string keep;
    std::string escaped;
  };
  // The literal is split before "b" because a hex escape takes every hex digit that follows, and b
  // is one.
  const Case cases[] = {
      {"a\xd8\x9c" "b", U"", "a\\u{61c}b"},
      {"\xe2\x80\x8e", U"", "\\u{200e}"},
      {"\xe2\x80\x8f", U"", "\\u{200f}"},
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", U"",
       "\\u{202a}\\u{202b}\\u{202c}\\u{202d}"},
      {"evil\xe2\x80\xaetxt.exe (pid 42)", U"", "evil\\u{202e}txt.exe (pid 42)"},
      {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", U"",
       "\\u{2066}\\u{2067}\\u{2068}\\u{2069}"},
      {"line\n\xe2\x80\xae", U"\n", "line\n\\u{202e}"},
      {"kept\xe2\x80\xae", U"\u202e", "kept\xe2\x80\xae"},
      // Neighbours: the Arabic semicolon U+061B, U+2010 hyphen, U+202F narrow no-break space,
      // the unassigned U+2065.
      {"\xd8\x9b\xe2\x80\x90\xe2\x80\xaf\xe2\x81\xa5", U"",
       "\xd8\x9b\xe2\x80\x90\xe2\x80\xaf\xe2\x81\xa5"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(commands::escape_controls(c.text, c.keep), c.escaped) << c.text;
}

// Separators and invisible format characters are escaped like the controls: U+2028 breaks the
// line in some terminals, and a zero-width character lets "sshd\u200b" pass for "sshd". Each range
// is tried at both ends; the printable characters just outside pass through.
TEST(Output, EscapesSeparatorsAndInvisibleFormatCharacters) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  // To read a row, join the payload bits of its bytes: e2 80 a8 gives 2, 00 and 28, which is
  // U+2028.
  const Case cases[] = {
      {"a\xe2\x80\xa8" "b", "a\\u{2028}b"},
      {"a\xe2\x80\xa9" "b", "a\\u{2029}b"},
      {"ssh\xe2\x80\x8b" "d", "ssh\\u{200b}d"},
      {"\xe2\x80\x8c\xe2\x80\x8d", "\\u{200c}\\u{200d}"},
      {"\xe2\x81\xa0\xe2\x81\xa4", "\\u{2060}\\u{2064}"},
      {"\xe2\x81\xaa\xe2\x81\xaf", "\\u{206a}\\u{206f}"},
      {"\xef\xbb\xbfname", "\\u{feff}name"},
      {"soft\xc2\xad" "hyphen", "soft\\u{ad}hyphen"},
      {"\xd8\x80\xd8\x85", "\\u{600}\\u{605}"},
      {"\xe1\xa0\x8e", "\\u{180e}"},
      {"\xef\xbf\xb9\xef\xbf\xbb", "\\u{fff9}\\u{fffb}"},
      {"\xf0\x93\x90\xb0\xf0\x93\x90\xbf", "\\u{13430}\\u{1343f}"},
      {"\xf0\x9d\x85\xb3\xf0\x9d\x85\xba", "\\u{1d173}\\u{1d17a}"},
      {"\xf3\xa0\x80\x81\xf3\xa0\x80\xa0\xf3\xa0\x81\xbf", "\\u{e0001}\\u{e0020}\\u{e007f}"},
      // Just outside: U+00AC, U+00AE, U+200A hair space, U+2027, U+205F, U+FEFE, U+FFFC, U+E0080.
      {"\xc2\xac\xc2\xae\xe2\x80\x8a\xe2\x80\xa7\xe2\x81\x9f\xef\xbb\xbe\xef\xbf\xbc\xf3\xa0\x82\x80",
       "\xc2\xac\xc2\xae\xe2\x80\x8a\xe2\x80\xa7\xe2\x81\x9f\xef\xbb\xbe\xef\xbf\xbc\xf3\xa0\x82\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(commands::escape_controls(c.text), c.escaped) << c.text;
  // The whole standard-output text keeps its line feeds and tabs but not the separators.
  EXPECT_EQ(commands::escape_controls("a\n\tb\xe2\x80\xa8" "c", U"\n\t"), "a\n\tb\\u{2028}c");
}

TEST(Output, OrDashRoundsHalvesToEven) {
  // Ties go to the even neighbour: 12.5 gives 12, 13.5 gives 14. 0.49999999999999994 is the
  // largest double below one half, and adding 0.5 before flooring would turn it into 1.
  // 18446744073709551615 is the largest 64-bit unsigned value, which a trip through double would
  // change. Strings lose their quotes, and arrays and objects print as JSON with sorted keys.
  const std::pair<std::string, std::string> cases[] = {
      {"null", "-"},
      {"12.5", "12"},
      {"13.5", "14"},
      {"2.5", "2"},
      {"3.5", "4"},
      {"-7", "-7"},
      {"0.49999999999999994", "0"},
      {"18446744073709551615", "18446744073709551615"},
      {"\"s\"", "s"},
      {"true", "true"},
      {"[1,{\"b\":1,\"a\":2}]", R"([1,{"a":2,"b":1}])"},
      {"1e16", "10000000000000000"},
      {"-0.4", "-0"},
  };
  for (const auto& [json, text] : cases) EXPECT_EQ(commands::or_dash(testing::parsed(json)), text) << json;
}

TEST(Output, FixedDecimalsRoundTheExactValueToEven) {
  EXPECT_EQ(fixed(0.25, 1), "0.2");
  // Multiplying by ten first would give exactly 3.5 in double arithmetic, a false tie that rounds
  // to 0.4; the stored value lies below the tie. 0.25 is stored exactly, so it is a true tie and
  // goes to the even 0.2.
  EXPECT_EQ(fixed(0.35, 1), "0.3");  // 0.34999999999999997779...
  EXPECT_EQ(fixed(2.5, 1), "2.5");
  EXPECT_EQ(fixed(1.0, 1), "1.0");
  EXPECT_EQ(fixed(0.5, 0), "0");
  EXPECT_EQ(fixed(1.5, 0), "2");
  EXPECT_EQ(fixed(1.6, 0), "2");
}

TEST(Output, PadsByCharactersAndNeverCuts) {
  EXPECT_EQ(pad_left("ab", 4), "  ab");
  EXPECT_EQ(pad_right("ab", 4), "ab  ");
  // The text is five bytes but three characters, so a width of 4 adds one space; counting bytes
  // would add none.
  EXPECT_EQ(pad_right("\xc3\xa9t\xc3\xa9", 4), "\xc3\xa9t\xc3\xa9 ");
  EXPECT_EQ(pad_left("toolong", 3), "toolong");
}

TEST(Output, NowEpochIsTheWallClock) {
  const auto now = commands::now_epoch();
  // The lower bound tells seconds since the epoch from a clock that counts from boot, which would
  // be far smaller.
  EXPECT_GT(now, 1'700'000'000u);
}

}  // namespace
}  // namespace ondac::cli
