#pragma once
// Pieces shared by the bounded JSON readers (request lines, replies): a byte-counting input for
// the JSON library's event parser, and error positions in "at line L column C" form.

#include <cstddef>
#include <exception>
#include <iterator>
#include <optional>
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
// `what` followed by a space and the position text.
std::string with_position(std::string_view what, std::string_view input, std::size_t offset);

// The most of a bad token an error text quotes: a line may hold a megabyte of one unterminated
// string, and echoing it back would cost the reader as much again.
inline constexpr std::size_t kQuotedTokenLimit = 40;
// `what` with the token quoted after "last read: " cut to its first `kQuotedTokenLimit` bytes
// (on a character boundary) and "..." when it is longer; any other text as it is.
std::string shorten_quoted_token(std::string_view what);

// The JSON library's own parse error, reworded to name the problem and then its position the same
// way as the readers' own errors.
std::string library_error_text(const nlohmann::detail::exception& ex, std::string_view input,
                               std::size_t position);

// What every event handler of the readers shares: the error it stops with, and where it was.
class EventHandlerBase {
 public:
  EventHandlerBase(std::string_view input, const std::size_t* consumed)
      : input_(input), consumed_(consumed) {}

  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) {
    error_ = library_error_text(ex, input_, position);
    return false;
  }
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }

 protected:
  // Stops the parse with `problem` at the current position.
  bool fail(std::string_view problem) {
    error_ = with_position(problem, input_, *consumed_ - lookahead_);
    return false;
  }

  // The lexer has read one byte past a number before the number is reported: errors found while
  // handling it point at the number itself.
  template <class F>
  bool at_number(F&& handle) {
    lookahead_ = 1;
    const bool ok = handle();
    lookahead_ = 0;
    return ok;
  }

 private:
  std::string_view input_;
  const std::size_t* consumed_;
  std::string error_;
  std::size_t lookahead_ = 0;
};

// Runs the library's event parser over one whole text (only whitespace may follow the value).
// `handler` counts into `consumed` and offers `failed()` and `error()`. Gives the error text, or
// none when the text was read. `what` names the text in the last-resort message.
template <class Handler>
std::optional<std::string> parse_events(std::string_view text, Handler& handler,
                                        std::size_t& consumed, std::string_view what) {
  // The lexer would skip a byte-order mark; our texts have none.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return std::string("expected value at line 1 column 1");
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(CountingIterator(text.data(), &consumed),
                                   CountingIterator(text.data() + text.size(), &consumed),
                                   &handler, nlohmann::json::input_format_t::json,
                                   /*strict=*/true);
  } catch (const std::exception& e) {
    return with_position(e.what(), text, consumed);
  }
  if (ok && !handler.failed()) return std::nullopt;
  std::string message = handler.error();
  if (message.empty()) message = with_position(what, text, consumed);
  return message;
}

}  // namespace ondac::json_parse
