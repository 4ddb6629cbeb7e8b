/*
 * Writes replies as JSON text and reads a request line into a JsonRpcRequest through parse events.
 * read_request() drives a RequestHandler, whose depth_ is 0 outside the request, 1 among its
 * members and 2 or more inside a member's value. current_ says which member is being read: key()
 * sets it in the object form, begin_member_value() in the array form. Containers for params and id
 * are built up in member_ and handed to store() when the outermost one closes; those of unknown
 * members are only counted for depth.
 */
#include "lib/jsonrpc.hpp"

#include <array>
#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "lib/json_parse_support.hpp"

#include "lib/json_text.hpp"

namespace ondac {

// A null `result` still fills the optional, so the reply carries `"result":null` rather than no
// result.
JsonRpcResponse JsonRpcResponse::ok(Json result, std::optional<Json> id) {
  JsonRpcResponse r;
  r.result = std::move(result);
  r.id = std::move(id);
  return r;
}

JsonRpcResponse JsonRpcResponse::err(std::int32_t code, std::string_view message,
                                     std::optional<Json> id) {
  JsonRpcResponse r;
  r.error = JsonRpcError{code, std::string(message), std::nullopt};
  r.id = std::move(id);
  return r;
}

JsonRpcResponse JsonRpcResponse::err_with_data(std::int32_t code, std::string_view message,
                                               Json data, std::optional<Json> id) {
  JsonRpcResponse r;
  r.error = JsonRpcError{code, std::string(message), std::move(data)};
  r.id = std::move(id);
  return r;
}

std::string write_response(const JsonRpcResponse& response) {
  std::string out;
  out += "{\"jsonrpc\":";
  json::append_string(out, response.jsonrpc);
  // Ready-made text is copied in as it is, so it must already be valid JSON. The first source that
  // is set wins. The factories above set only one of result and error, and the output relies on
  // that: the two are tested separately and both would be written.
  if (response.result_shared_text) {
    out += ",\"result\":";
    out += *response.result_shared_text;
  } else if (response.result_text) {
    out += ",\"result\":";
    out += *response.result_text;
  } else if (response.result) {
    out += ",\"result\":";
    append_json(out, *response.result);
  }
  if (response.error) {
    out += ",\"error\":{\"code\":";
    json::append_integer(out, response.error->code);
    out += ",\"message\":";
    json::append_string(out, response.error->message);
    if (response.error->data) {
      out += ",\"data\":";
      append_json(out, *response.error->data);
    }
    out += '}';
  }
  if (response.id) {
    out += ",\"id\":";
    append_json(out, *response.id);
  }
  out += '}';
  return out;
}

namespace {

// Nesting limit: the request itself is the first level; the 128th fails.
constexpr std::size_t kMaxDepth = 127;


std::string short_text(std::string_view s) { return json::quoted_excerpt(s); }

// The order matters: the named enumerators index kFieldNames and seen_, and in the array form they
// are also the element positions. Ignored stays last, as it has no name or slot.
enum class Field { Jsonrpc, Method, Params, Id, Ignored };

constexpr std::array<std::string_view, 4> kFieldNames{"jsonrpc", "method", "params", "id"};

class RequestHandler : public json_parse::EventHandlerBase {
 public:
  using EventHandlerBase::EventHandlerBase;

  // ---- SAX events ----
  bool null() { return scalar(Json(nullptr), "null"); }
  bool boolean(bool v) { return scalar(Json(v), fmt::format("boolean `{}`", v)); }
  bool number_integer(std::int64_t v) {
    // Only negative numbers arrive here, so 0 was written "-0": keep its sign, as a double.
    if (v == 0) return number(Json(-0.0), "floating point `-0.0`");
    return number(Json(v), fmt::format("integer `{}`", v));
  }
  bool number_unsigned(std::uint64_t v) { return number(Json(v), fmt::format("integer `{}`", v)); }
  bool number_float(double v, const std::string&) {
    return number(Json(v), fmt::format("floating point `{}`", json::format_double(v)));
  }
  bool string(std::string& v) {
    // Described first, because the next line moves `v` away.
    std::string what = "string " + short_text(v);
    return scalar(Json(std::move(v)), what);
  }
  bool binary(Json::binary_t&) { return fail("unexpected binary value"); }

  bool start_object(std::size_t) { return open(Json::object(), "map"); }
  bool start_array(std::size_t) { return open(Json::array(), "sequence"); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& k) {
    if (depth_ == 1) {
      // Reset for each member, so that an unknown name does not inherit the previous field.
      // Unknown names are not tracked in seen_ and may repeat.
      current_ = Field::Ignored;
      for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
        if (kFieldNames[i] == k) current_ = static_cast<Field>(i);
      }
      if (current_ != Field::Ignored) {
        auto& seen = seen_[static_cast<std::size_t>(current_)];
        if (seen) return fail(fmt::format("duplicate field `{}`", k));
        seen = true;
      }
      return true;
    }
    if (building()) member_.key(k);
    return true;
  }

  JsonRpcRequest take() && { return std::move(request_); }

 private:
  bool number(Json value, const std::string& what) {
    return at_number([&] { return scalar(std::move(value), what); });
  }

  // True only inside a params or id container; a scalar given directly as the member, at depth 1,
  // goes to store() without passing through member_.
  bool building() const { return depth_ >= 2 && (current_ == Field::Params || current_ == Field::Id); }

  // A value at the request's own level names the field it is for: by member name, or by
  // position in the array form.
  bool begin_member_value() {
    if (!array_form_) return true;
    // After four elements element_ is 4, so a fifth is refused here and reported as length 5; too
    // few are found in finish().
    if (element_ >= kFieldNames.size()) {
      return fail(fmt::format(
          "invalid length {}, expected struct JsonRpcRequest with 4 elements", element_ + 1));
    }
    current_ = static_cast<Field>(element_);
    seen_[element_] = true;
    ++element_;
    return true;
  }

  void store(Json value) {
    if (current_ == Field::Params) {
      request_.params = std::move(value);
    } else if (current_ == Field::Id) {
      if (!value.is_null()) request_.id = std::move(value);
    }
  }

  bool scalar(Json value, const std::string& what) {
    if (depth_ == 0) {
      return fail(fmt::format("invalid type: {}, expected struct JsonRpcRequest", what));
    }
    if (depth_ == 1) {
      if (!begin_member_value()) return false;
      if (current_ == Field::Jsonrpc || current_ == Field::Method) {
        if (!value.is_string()) {
          return fail(fmt::format("invalid type: {}, expected a string", what));
        }
        (current_ == Field::Jsonrpc ? request_.jsonrpc : request_.method) =
            std::move(value.get_ref<std::string&>());
        return true;
      }
      store(std::move(value));
      return true;
    }
    if (building()) member_.put(std::move(value));
    return true;
  }

  bool open(Json empty, std::string_view what) {
    if (depth_ == 0) {
      array_form_ = empty.is_array();
      depth_ = 1;
      return true;
    }
    if (depth_ == 1) {
      if (!begin_member_value()) return false;
      if (current_ == Field::Jsonrpc || current_ == Field::Method) {
        return fail(fmt::format("invalid type: {}, expected a string", what));
      }
    }
    // Applies to ignored members too. The increment comes before building() is asked, since a
    // member's own container takes the depth from 1 to 2.
    if (++depth_ > kMaxDepth) return fail("recursion limit exceeded");
    if (building()) {
      if (member_.depth() == 0) member_ = JsonTreeStack{};  // a new member's value
      member_.open(std::move(empty));
    }
    return true;
  }

  bool close() {
    if (depth_ == 1) return finish();
    // Read before the decrement, because closing the member's outermost container brings depth_ to
    // 1, where building() is false. For params `{"a":[1]}`, the `]` takes member_ from 2 open
    // containers to 1, and the final `}` takes it to 0, which stores the value.
    const bool was_building = building();
    --depth_;
    if (was_building) {
      member_.close();
      if (member_.depth() == 0) store(std::move(member_).take());
    }
    return true;
  }

  bool finish() {
    depth_ = 0;
    if (array_form_) {
      // The array form needs all four elements, with null standing in for params or id; the object
      // form below needs only jsonrpc and method.
      if (element_ != kFieldNames.size()) {
        return fail(fmt::format(
            "invalid length {}, expected struct JsonRpcRequest with 4 elements", element_));
      }
      return true;
    }
    if (!seen_[0]) return fail("missing field `jsonrpc`");
    if (!seen_[1]) return fail("missing field `method`");
    return true;
  }

  JsonRpcRequest request_;

  std::size_t depth_ = 0;
  bool array_form_ = false;
  std::size_t element_ = 0;
  std::array<bool, 4> seen_{};
  Field current_ = Field::Ignored;

  JsonTreeStack member_;  // the value of `params` or `id` while it is read
};

}  // namespace

Result<JsonRpcRequest, RequestReadError> read_request(std::string_view line) {
  std::size_t consumed = 0;
  RequestHandler handler(line, &consumed);
  // The request is taken only when no error came back, since a failed parse can leave it partly
  // filled.
  if (auto error = json_parse::parse_events(line, handler, consumed, "invalid request")) {
    return Failure{RequestReadError{std::move(*error)}};
  }
  return std::move(handler).take();
}

}  // namespace ondac
