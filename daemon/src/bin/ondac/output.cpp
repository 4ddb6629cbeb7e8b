/*
 * Builds the JSON document of a result and holds the text helpers the subcommands format with.
 * Text from outside goes through escape_controls, which repairs the UTF-8 first and then decodes
 * it character by character. JSON replies are read through member, number_of and string_or, which
 * answer a missing or mistyped value with null, none or a fallback instead of throwing. The
 * padding functions count characters, so they suit columns of text that takes one cell per
 * character.
 */
#include "ondac/output.hpp"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <cstdio>

#include <fmt/format.h>

#include "lib/invisible.hpp"
#include "lib/json_text.hpp"

namespace ondac::cli {

Json Output::document() const {
  Json doc = Json::object();
  doc["command"] = command;
  doc["data"] = data;
  doc["schema"] = kDocumentSchema;
  return doc;
}

namespace {

// Decodes one scalar value of valid UTF-8 at `i` and advances past it.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len = 1;
  char32_t cp = b0;
  if (b0 >= 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else if (b0 >= 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  }
  // Each following byte adds its low six bits. For E2 80 AE the lead byte gives 2, the next step
  // 0x80 and the last 0x202E. The size test keeps the loop inside the text if a sequence is cut
  // short.
  for (std::size_t k = 1; k < len && i + k < s.size(); ++k) {
    cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  }
  i += len;
  return cp;
}

// A terminal does not show these as themselves: text from other processes must not carry any of
// them raw (see lib/invisible.hpp).
bool is_control(char32_t c) { return text::is_invisible(c); }

// Counts the bytes that start a character by skipping those of the form 10xxxxxx, so a two-byte
// "é" counts once.
std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

}  // namespace

namespace commands {

std::string escape_controls(std::string_view text, std::u32string_view keep) {
  const std::string valid = json::to_valid_utf8(text);
  std::string out;
  out.reserve(valid.size());
  std::size_t i = 0;
  while (i < valid.size()) {
    const std::size_t start = i;
    const char32_t c = next_code_point(valid, i);
    if (is_control(c) && keep.find(c) == std::u32string_view::npos) {
      fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    } else {
      out.append(valid, start, i - start);
    }
  }
  return out;
}

std::string or_dash(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "-";
    case Json::value_t::number_integer:
      return std::to_string(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return std::to_string(value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return fixed(value.get<double>(), 0);
    case Json::value_t::string:
      return value.get<std::string>();
    // Reached by booleans, arrays and objects.
    default:
      return json_text(value);
  }
}

std::uint64_t now_epoch() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

}  // namespace commands

std::string json_text(const Json& value) { return write_json_value(value); }

const Json& member(const Json& value, std::string_view key) {
  // One shared null lives as long as the program, so calls can be chained: a missing outer member
  // makes the inner call return null as well. Otherwise the reference points into `value`, which
  // must outlive it.
  static const Json kNull;
  if (!value.is_object()) return kNull;
  const auto it = value.find(key);
  return it == value.end() ? kNull : *it;
}

std::optional<double> number_of(const Json& value) {
  if (!value.is_number()) return std::nullopt;
  // Integers above 2^53 may lose their last digits here.
  return value.get<double>();
}

std::string fixed(double value, int decimals) {
  // glibc's printf rounds the exact binary value to nearest, ties to even; the program never
  // changes the C locale, so the decimal point is '.'.
  char buf[400];
  // snprintf returns the length the full text would need, which can exceed the buffer, hence the
  // cap at 399 below. The largest double has 309 digits before the point, so it fits with its sign
  // and up to 88 decimals.
  const int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  if (n < 0) return "NaN";
  return std::string(buf, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buf - 1));
}

std::string pad_left(std::string_view text, std::size_t width) {
  const std::size_t n = char_count(text);
  std::string out;
  // The test also guards the subtraction, which would wrap around for text longer than the width.
  // "7" at width 2 becomes " 7".
  if (n < width) out.assign(width - n, ' ');
  out += text;
  return out;
}

std::string pad_right(std::string_view text, std::size_t width) {
  std::string out(text);
  const std::size_t n = char_count(text);
  if (n < width) out.append(width - n, ' ');
  return out;
}

std::string string_or(const Json& value, std::string_view fallback) {
  return value.is_string() ? value.get<std::string>() : std::string(fallback);
}

}  // namespace ondac::cli
