/*
 * Turns outside text into valid UTF-8 fit for a label, and cuts text to a number of characters.
 * shown_text repairs the bytes first and then walks them character by character. The helpers and
 * cut_text take a character's length from its first byte alone, so they depend on valid input.
 */
#include "ondara/model/kit/shown_text.hpp"

#include <algorithm>
#include <cstdint>

#include "lib/invisible.hpp"
#include "lib/json_text.hpp"

namespace ondara::model {
namespace {

constexpr std::string_view kShownReplacement = "\xEF\xBF\xBD";

std::size_t sequence_length(unsigned char lead) {
  // Holds for first bytes only: a continuation byte such as 0x85 would count as the start of two.
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

char32_t decode(std::string_view seq) {
  const auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(seq[i])); };
  switch (seq.size()) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

// A label would break a line at a separator, turn round what follows a direction mark, or hide an
// invisible character (see lib/invisible.hpp): each is marked instead.
bool hidden_character(char32_t c) { return ondac::text::is_invisible(c); }

}  // namespace

std::string shown_text(std::string_view text) {
  const std::string valid = ondac::json::to_valid_utf8(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size();) {
    const std::size_t n = sequence_length(static_cast<unsigned char>(valid[i]));
    const std::string_view seq(valid.data() + i, n);
    if (hidden_character(decode(seq))) {
      out += kShownReplacement;
    } else {
      out += seq;
    }
    i += n;
  }
  return out;
}

std::string cut_text(std::string_view utf8, std::size_t max_chars) {
  std::size_t i = 0;
  // Steps over whole characters, so "aéb" cut at 2 keeps 3 bytes, since é takes two.
  for (std::size_t chars = 0; i < utf8.size() && chars < max_chars; ++chars) {
    i += sequence_length(static_cast<unsigned char>(utf8[i]));
  }
  return std::string(utf8.substr(0, std::min(i, utf8.size())));
}

}  // namespace ondara::model
