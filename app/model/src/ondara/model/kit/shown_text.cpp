#include "ondara/model/kit/shown_text.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "lib/json_text.hpp"

namespace ondara::model {
namespace {

constexpr std::string_view kShownReplacement = "\xEF\xBF\xBD";

std::size_t sequence_length(unsigned char lead) {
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

// Characters a label does not show as themselves: the C0, DEL and C1 controls; the line and
// paragraph separators, which Qt lays out as a line break; and every format character (soft
// hyphen, zero-width space, joiners, the bidirectional marks, embeddings, overrides and isolates,
// the word joiner and invisible operators, the byte order mark, interlinear annotations, tags).
// The bidirectional ones turn round what follows them (a name holding U+202E reverses the level
// words after it) and the invisible ones let one name pass for another. The same set as the
// command-line client escapes, so both show one name alike.
struct Range {
  char32_t first;
  char32_t last;
};
constexpr Range kHidden[] = {
    {0x0000, 0x001F},   {0x007F, 0x009F},   {0x00AD, 0x00AD},   {0x0600, 0x0605},
    {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},
    {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x2028, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},
    {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
};

bool hidden_character(char32_t c) {
  const auto* after = std::upper_bound(std::begin(kHidden), std::end(kHidden), c,
                                       [](char32_t v, const Range& r) { return v < r.first; });
  return after != std::begin(kHidden) && c <= std::prev(after)->last;
}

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
  for (std::size_t chars = 0; i < utf8.size() && chars < max_chars; ++chars) {
    i += sequence_length(static_cast<unsigned char>(utf8[i]));
  }
  return std::string(utf8.substr(0, std::min(i, utf8.size())));
}

}  // namespace ondara::model
