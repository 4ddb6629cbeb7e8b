#include "lib/json_reader.hpp"

#include <cmath>
#include <cstdint>
#include <utility>

#include "lib/json_parse_support.hpp"

namespace ondac {
namespace {


// Builds the value on an explicit stack of open containers.
class ValueBuilder : public json_parse::EventHandlerBase {
 public:
  using EventHandlerBase::EventHandlerBase;

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(std::int64_t v) {
    // Only negative numbers arrive here, so 0 was written "-0": keep its sign, as a double.
    return at_number([&] { return put(v == 0 ? Json(-0.0) : Json(v)); });
  }
  bool number_unsigned(std::uint64_t v) { return at_number([&] { return put(Json(v)); }); }
  bool number_float(double v, const std::string&) {
    return at_number([&] { return std::isfinite(v) ? put(Json(v)) : fail("number out of range"); });
  }
  bool string(std::string& v) { return put(Json(std::move(v))); }
  bool binary(Json::binary_t&) { return fail("unexpected binary value"); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(std::string& k) {
    tree_.key(k);
    return true;
  }

  Json take() && { return std::move(tree_).take(); }

 private:
  bool put(Json value) {
    tree_.put(std::move(value));
    return true;
  }

  bool open(Json empty) {
    if (tree_.depth() >= kMaxJsonDepth) return fail("recursion limit exceeded");
    tree_.open(std::move(empty));
    return true;
  }

  bool close() {
    tree_.close();
    return true;
  }

  JsonTreeStack tree_;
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
