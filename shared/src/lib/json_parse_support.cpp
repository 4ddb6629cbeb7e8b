#include "lib/json_parse_support.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace ondac::json_parse {

std::string position_text(std::string_view input, std::size_t offset) {
  offset = std::min(offset, input.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (input[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return fmt::format("at line {} column {}", line, offset - line_start);
}

std::string with_position(std::string_view what, std::string_view input, std::size_t offset) {
  return fmt::format("{} {}", what, position_text(input, offset));
}

std::string shorten_quoted_token(std::string_view what) {
  // "...; last read: '<token>'" and, after it, possibly "; expected <kind>": the token is
  // whatever the lexer had taken, which for an unterminated string is the rest of the text.
  constexpr std::string_view kOpen = "; last read: '";
  const auto open = what.find(kOpen);
  if (open == std::string_view::npos) return std::string(what);
  const std::size_t start = open + kOpen.size();
  std::size_t end = what.rfind("'; expected ");
  if (end == std::string_view::npos || end < start) {
    if (!what.ends_with('\'') || what.size() <= start) return std::string(what);
    end = what.size() - 1;
  }
  const std::string_view token = what.substr(start, end - start);
  if (token.size() <= kQuotedTokenLimit) return std::string(what);
  // Cut on a character boundary: the reply must stay valid UTF-8.
  std::size_t cut = kQuotedTokenLimit;
  while (cut > 0 && (static_cast<unsigned char>(token[cut]) & 0xC0) == 0x80) --cut;
  std::string out(what.substr(0, start));
  out.append(token.substr(0, cut));
  out.append("...");
  out.append(what.substr(end));
  return out;
}

std::string library_error_text(const nlohmann::detail::exception& ex, std::string_view input,
                               std::size_t position) {
  // The library's text reads "[json.exception...] parse error at line L, column C: what".
  std::string_view what = ex.what();
  const auto col = what.find("column ");
  if (col != std::string_view::npos) {
    const auto colon = what.find(": ", col);
    if (colon != std::string_view::npos) what.remove_prefix(colon + 2);
  } else if (const auto bracket = what.find("] "); bracket != std::string_view::npos) {
    what.remove_prefix(bracket + 2);
  }
  return fmt::format("{} {}", shorten_quoted_token(what), position_text(input, position));
}

}  // namespace ondac::json_parse
