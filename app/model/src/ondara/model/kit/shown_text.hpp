#pragma once
// Text that any local user chose (process names, command lines, agent names, reasons), made safe to
// show as plain text: never markup, never a control or direction-changing character.

#include <cstddef>
#include <string>
#include <string_view>

namespace ondara::model {

// Valid UTF-8 in which every control character (C0, DEL, C1), the line and paragraph separators
// and every invisible format character (bidirectional marks, zero-width characters, the byte
// order mark, tags) is U+FFFD, as are bytes that are not UTF-8.
std::string shown_text(std::string_view text);
// At most `max_chars` characters of valid UTF-8, never cutting one in two.
std::string cut_text(std::string_view utf8, std::size_t max_chars);

inline constexpr std::size_t kTooltipChars = 2000;
// A tooltip of outside text: shown_text, cut at 2,000 characters.
inline std::string shown_tooltip(std::string_view text) {
  return cut_text(shown_text(text), kTooltipChars);
}

}  // namespace ondara::model
