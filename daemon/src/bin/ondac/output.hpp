#pragma once
// What a successful subcommand hands back, the JSON document of --json, and the small text
// operations every subcommand shares: escaping untrusted text, the dash for a missing value,
// fixed decimals and column padding.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json_value.hpp"

namespace ondac::cli {

struct Output {
  std::string text;     // for people; no final line feed (the entry adds one)
  Json data;            // for --json
  std::string command;  // the subcommand's name in the document

  // {"command": ..., "data": ..., "schema": 2}
  Json document() const;
};

inline constexpr std::int64_t kDocumentSchema = 2;

namespace commands {

// Replaces every character a terminal would not show as itself and that is not in `keep` with
// "\u{hex}": the controls (below U+0020 and U+007F to U+009F), the line and paragraph separators
// U+2028 and U+2029, and every format character (the zero-width ones U+200B to U+200D, U+2060 to
// U+2064 and U+FEFF, the bidirectional controls U+061C, U+200E, U+200F, U+202A to U+202E and
// U+2066 to U+2069, the soft hyphen, the tags and the rest). Bytes that are not UTF-8 are
// replaced with U+FFFD first.
std::string escape_controls(std::string_view text, std::u32string_view keep = {});

// The text of a value for tables: "-" for null, integers as digits, other numbers rounded to a
// whole number (an exact half to the even neighbour), strings raw, anything else as JSON text.
std::string or_dash(const Json& value);

// Whole seconds since the epoch by the wall clock; 0 when the clock reads earlier.
std::uint64_t now_epoch();

}  // namespace commands

// Compact JSON text with sorted keys, through the shared writer.
std::string json_text(const Json& value);

// The member `key` of an object; null when the value is not an object or has no such member.
const Json& member(const Json& value, std::string_view key);

// A JSON number of any form as a double; none for anything else.
std::optional<double> number_of(const Json& value);

// The value with `decimals` decimals, the exact binary value rounded to nearest with ties to the
// even neighbour ("{:.1}" of 0.25 is "0.2", "{:.0}" of 2.5 is "2").
std::string fixed(double value, int decimals);

// Padding to a width counted in characters; longer text is never cut.
std::string pad_left(std::string_view text, std::size_t width);   // right-aligned
std::string pad_right(std::string_view text, std::size_t width);  // left-aligned

// A JSON string value raw, else `fallback`.
std::string string_or(const Json& value, std::string_view fallback);

}  // namespace ondac::cli
