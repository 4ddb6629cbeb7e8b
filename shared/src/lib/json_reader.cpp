#include "lib/json_reader.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "lib/json_parse_support.hpp"

namespace ondac {
namespace {

using json_parse::CountingIterator;
using json_parse::position_text;

// Builds the value on an explicit stack of open containers.
class ValueBuilder {
 public:
  ValueBuilder(std::string_view input, const std::size_t* consumed)
      : input_(input), consumed_(consumed) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(std::int64_t v) {
    // Only negative numbers arrive here, so 0 was written "-0": keep its sign, as a double.
    return number(v == 0 ? Json(-0.0) : Json(v));
  }
  bool number_unsigned(std::uint64_t v) { return number(Json(v)); }
  bool number_float(double v, const std::string&) {
    if (!std::isfinite(v)) {
      lookahead_ = 1;
      return fail("number out of range");
    }
    return number(Json(v));
  }
  bool string(std::string& v) { return put(Json(std::move(v))); }
  bool binary(Json::binary_t&) { return fail("unexpected binary value"); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(std::string& k) {
    pending_key_ = std::move(k);
    return true;
  }

  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) {
    error_ = json_parse::library_error_text(ex, input_, position);
    return false;
  }

  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  Json take() && { return std::move(root_); }

 private:
  bool fail(std::string_view problem) {
    error_ = fmt::format("{} {}", problem, position_text(input_, *consumed_ - lookahead_));
    return false;
  }

  // The lexer has read one byte past a number before the number is reported.
  bool number(Json value) {
    lookahead_ = 1;
    const bool ok = put(std::move(value));
    lookahead_ = 0;
    return ok;
  }

  Json& slot() {
    if (stack_.empty()) return root_;
    Json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(nullptr);
      return top.back();
    }
    // operator[] replaces an earlier member of the same name: the last one wins.
    return top[pending_key_];
  }

  bool put(Json value) {
    slot() = std::move(value);
    return true;
  }

  bool open(Json empty) {
    if (stack_.size() >= kMaxJsonDepth) return fail("recursion limit exceeded");
    Json& s = slot();
    s = std::move(empty);
    stack_.push_back(&s);
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  std::string_view input_;
  const std::size_t* consumed_;
  std::string error_;
  std::size_t lookahead_ = 0;
  Json root_;
  std::vector<Json*> stack_;
  std::string pending_key_;
};

}  // namespace

Result<Json, JsonReadError> read_json(std::string_view text) {
  // Whitespace may follow the value; the lexer would copy every byte of it into its token text,
  // so a long run of it is cut off here instead (nothing in it can be an error).
  const auto last = text.find_last_not_of(" \t\n\r");
  if (last != std::string_view::npos) text = text.substr(0, last + 1);
  std::size_t consumed = 0;
  ValueBuilder builder(text, &consumed);
  if (auto error = json_parse::parse_events(text, builder, consumed, "invalid JSON")) {
    return Failure{JsonReadError{std::move(*error)}};
  }
  return std::move(builder).take();
}

}  // namespace ondac
