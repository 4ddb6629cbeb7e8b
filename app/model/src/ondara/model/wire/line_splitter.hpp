#pragma once
// The daemon's reply stream cut into lines: one JSON text per line, ended by a line feed.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "lib/json_text.hpp"

namespace ondara::model {

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF): the daemon's own check.
using ondac::json::is_valid_utf8;

// Bytes in, complete lines out. Only a line feed ends a line: a carriage return before it stays in
// the line's text. Empty lines and lines that are not valid UTF-8 are dropped without a word. Each
// byte is searched for a line feed once, however the bytes arrive.
class LineSplitter {
 public:
  // Longest line accepted, its line feed included (the command-line client's limit too).
  static constexpr std::size_t kMaxLineBytes = 33'554'432;

  enum class Status { Ok, LineTooLong };

  void append(std::string_view bytes);
  // Hands every complete line received so far to `on_line`, in order, and keeps the unfinished
  // rest. LineTooLong once a line is (or can only become) longer than kMaxLineBytes: the lines
  // before it have been handed over, the splitter is then of no further use.
  Status scan(const std::function<void(std::string_view)>& on_line);

  // Bytes of the unfinished line.
  std::size_t pending_bytes() const { return buffer_.size(); }

 private:
  std::string buffer_;
  std::size_t scanned_ = 0;  // leading bytes of buffer_ already searched for a line feed
};

}  // namespace ondara::model
