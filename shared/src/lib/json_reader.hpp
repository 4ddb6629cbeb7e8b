#pragma once
// A bounded reader of one JSON text into a Json value, for text that comes from another program:
// nesting is limited and never recursed into, so a hostile text cannot exhaust the call stack.

#include <cstddef>
#include <string>
#include <string_view>

#include "lib/json_value.hpp"
#include "lib/result.hpp"

namespace ondac {

// Deepest nesting accepted: the outermost array or object is level 1; level 128 fails.
inline constexpr std::size_t kMaxJsonDepth = 127;

// Why a text could not be read: what was wrong and where ("... at line L column C").
struct JsonReadError {
  std::string message;
};

// Reads exactly one JSON text; only whitespace may follow it. A member given twice keeps its last
// value; "-0" keeps its sign (as a double); integers beyond 64 bits become doubles; a number
// beyond the double range, a byte-order mark and nesting deeper than kMaxJsonDepth fail.
Result<Json, JsonReadError> read_json(std::string_view text);

}  // namespace ondac
