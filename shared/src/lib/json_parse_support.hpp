#pragma once
// Pieces shared by the bounded JSON readers (request lines, replies): a byte-counting input for
// the JSON library's event parser, and error positions in "at line L column C" form.

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ondac::json_parse {

// Counts the bytes the lexer has taken, so that errors found by an event handler can say where.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* p, std::size_t* consumed) : p_(p), consumed_(consumed) {}
  reference operator*() const { return *p_; }
  CountingIterator& operator++() {
    ++p_;
    ++*consumed_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const CountingIterator& o) const { return p_ == o.p_; }
  bool operator!=(const CountingIterator& o) const { return p_ != o.p_; }

 private:
  const char* p_;
  std::size_t* consumed_;
};

// "at line L column C" for a byte offset into the input (the column counts bytes of the line).
std::string position_text(std::string_view input, std::size_t offset);

// The JSON library's own parse error, reworded to name the problem and then its position the same
// way as the readers' own errors.
std::string library_error_text(const nlohmann::detail::exception& ex, std::string_view input,
                               std::size_t position);

}  // namespace ondac::json_parse
