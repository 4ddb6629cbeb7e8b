/*
 * Builds a Json tree from a stream of events and writes a tree out as compact text. TreeBuilder
 * passes its events to a JsonTreeStack, where slot() picks the place for the next value; in an
 * object that place is the last key given, so key() must come before the value it names.
 * append_json() goes the other way, walking the containers itself and leaving other values to
 * append_scalar().
 */
#include "lib/json_value.hpp"

#include <cmath>
#include <utility>

#include "lib/json_text.hpp"

namespace ondac {

// Each call on an open array appends an element, so it must run once per value; in an object a
// repeated key returns the member already there.
Json& JsonTreeStack::slot() {
  if (stack_.empty()) return root_;
  Json& top = *stack_.back();
  if (top.is_array()) {
    top.push_back(nullptr);
    return top.back();
  }
  return top[pending_key_];
}

void JsonTreeStack::open(Json empty_container) {
  Json& s = slot();
  s = std::move(empty_container);
  // The pointer stays valid while this container is open: new values go only into the innermost
  // container, so a parent array cannot grow and move its elements.
  stack_.push_back(&s);
}

void TreeBuilder::begin_object() { tree_.open(Json::object()); }
void TreeBuilder::end_object() { tree_.close(); }
void TreeBuilder::begin_array() { tree_.open(Json::array()); }
void TreeBuilder::end_array() { tree_.close(); }
void TreeBuilder::key(std::string_view name) { tree_.key(name); }
void TreeBuilder::null() { tree_.put(nullptr); }
void TreeBuilder::boolean(bool value) { tree_.put(value); }
void TreeBuilder::integer(std::int64_t value) { tree_.put(value); }
void TreeBuilder::unsigned_integer(std::uint64_t value) { tree_.put(value); }

void TreeBuilder::number(double value) {
  if (std::isfinite(value)) {
    tree_.put(value);
  } else {
    tree_.put(nullptr);
  }
}

void TreeBuilder::string(std::string_view value) { tree_.put(std::string(value)); }

namespace {

void append_scalar(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: out += "null"; break;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer: json::append_integer(out, v.get<std::int64_t>()); break;
    case Json::value_t::number_unsigned: json::append_unsigned(out, v.get<std::uint64_t>()); break;
    case Json::value_t::number_float: json::append_double(out, v.get<double>()); break;
    case Json::value_t::string: json::append_string(out, v.get_ref<const std::string&>()); break;
    case Json::value_t::binary:
    case Json::value_t::discarded:
    default: out += "null"; break;
  }
}

}  // namespace

void append_json(std::string& out, const Json& value) {
  // Explicit stack of (container, position) so that deep values cannot exhaust the call stack.
  struct Frame {
    const Json* container;
    Json::const_iterator next;
    bool first;
  };
  std::vector<Frame> stack;

  auto open = [&](const Json& v) {
    if (v.is_object()) {
      out += '{';
      stack.push_back({&v, v.cbegin(), true});
    } else if (v.is_array()) {
      out += '[';
      stack.push_back({&v, v.cbegin(), true});
    } else {
      append_scalar(out, v);
    }
  };

  open(value);
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.container->cend()) {
      out += f.container->is_object() ? '}' : ']';
      stack.pop_back();
      continue;
    }
    if (!f.first) out += ',';
    f.first = false;
    // Advanced before the value is opened, so that a parent resumes at its next element once the
    // child is popped. An empty container is at its end at once: `[1,{}]` comes out as `[`, `1`,
    // `,`, `{`, `}`, `]`.
    auto it = f.next++;
    if (f.container->is_object()) {
      json::append_string(out, it.key());
      out += ':';
    }
    open(*it);  // may push and invalidate `f`
  }
}

std::string write_json_value(const Json& value) {
  std::string out;
  append_json(out, value);
  return out;
}

}  // namespace ondac
