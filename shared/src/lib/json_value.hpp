#pragma once
// JSON values (nlohmann::json): reply results are built as values whose objects keep their
// members sorted by name, and written with the same number and string rules as the text writer.
// Include this only where JSON values are built or read; record headers stay free of it.

#include <string>

#include <nlohmann/json.hpp>

#include "lib/json_sink.hpp"

namespace ondac {

using Json = nlohmann::json;

// A Json value built from a stream of events (scalars, keys, container starts and ends) on an
// explicit stack of open containers, so that deep input never recurses. A repeated key of an
// object keeps its last value.
class JsonTreeStack {
 public:
  void key(std::string_view name) { pending_key_.assign(name); }
  void put(Json value) { slot() = std::move(value); }
  void open(Json empty_container);
  void close() { stack_.pop_back(); }
  // Open containers; 0 once the outermost one has closed (or before it opened).
  std::size_t depth() const { return stack_.size(); }
  Json take() && { return std::move(root_); }

 private:
  Json& slot();
  Json root_;
  std::vector<Json*> stack_;
  std::string pending_key_;
};

// Builds a Json value from a record's serializer.
class TreeBuilder final : public JsonSink {
 public:
  void begin_object() override;
  void end_object() override;
  void begin_array() override;
  void end_array() override;
  void key(std::string_view name) override;
  void null() override;
  void boolean(bool value) override;
  void integer(std::int64_t value) override;
  void unsigned_integer(std::uint64_t value) override;
  void number(double value) override;
  void string(std::string_view value) override;

  Json take() && { return std::move(tree_).take(); }

 private:
  JsonTreeStack tree_;
};

template <class T>
Json to_json_value(const T& value) {
  TreeBuilder b;
  put(b, value);
  return std::move(b).take();
}

// Compact text of a value: objects in their own (sorted) order, numbers and strings as
// json_text.hpp writes them, non-finite numbers as null. Never throws on odd strings: bytes that
// are not UTF-8 are replaced. Nesting is walked without recursion.
void append_json(std::string& out, const Json& value);
std::string write_json_value(const Json& value);

}  // namespace ondac
