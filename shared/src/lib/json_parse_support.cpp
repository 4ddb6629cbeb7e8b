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
  return fmt::format("{} {}", what, position_text(input, position));
}

}  // namespace ondac::json_parse
