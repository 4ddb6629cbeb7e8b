#pragma once
// Characters that do not show as themselves where a name from another process is printed or
// drawn: the C0, DEL and C1 controls; the line and paragraph separators (U+2028, U+2029), which
// terminals, editors and Qt's labels take as a line break; and every format character (soft
// hyphen, the zero-width space, joiners and non-joiners, the bidirectional marks, embeddings,
// overrides and isolates, the word joiner and invisible operators, the byte order mark, the
// interlinear annotations, the tag characters). The bidirectional ones reorder what follows them
// (a process name holding U+202E turns the pid or the level words after it round), and the
// invisible ones let one name pass for another. The command-line client escapes them and the app
// marks them, from this one list, so both show a name alike.

#include <algorithm>
#include <iterator>

namespace ondac::text {

struct CodePointRange {
  char32_t first;
  char32_t last;  // inclusive
};

inline constexpr CodePointRange kInvisibleRanges[] = {
    {0x0000, 0x001F},   {0x007F, 0x009F},   {0x00AD, 0x00AD},   {0x0600, 0x0605},
    {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},
    {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x2028, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},
    {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
};

inline bool is_invisible(char32_t c) {
  const auto* after =
      std::upper_bound(std::begin(kInvisibleRanges), std::end(kInvisibleRanges), c,
                       [](char32_t v, const CodePointRange& r) { return v < r.first; });
  return after != std::begin(kInvisibleRanges) && c <= std::prev(after)->last;
}

}  // namespace ondac::text
