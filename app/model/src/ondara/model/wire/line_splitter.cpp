#include "ondara/model/wire/line_splitter.hpp"

#include <algorithm>
#include <cstring>

namespace ondara::model {

void LineSplitter::append(std::string_view bytes) {
  const std::size_t needed = buffer_.size() + bytes.size();
  if (needed > buffer_.capacity()) {
    // Doubling, but never far past the longest line: a line near the cap would otherwise leave a
    // buffer of twice the cap, every page of it touched.
    constexpr std::size_t kRoomForOneRead = 65'536;
    std::size_t grown = std::max(needed, 2 * buffer_.capacity());
    grown = std::max(needed, std::min(grown, kMaxLineBytes + kRoomForOneRead));
    buffer_.reserve(grown);
  }
  buffer_.append(bytes);
}

LineSplitter::Status LineSplitter::scan(const std::function<void(std::string_view)>& on_line) {
  std::size_t start = 0;
  std::size_t from = scanned_;
  const char* data = buffer_.data();
  Status status = Status::Ok;
  while (from < buffer_.size()) {
    const void* found = std::memchr(data + from, '\n', buffer_.size() - from);
    if (found == nullptr) break;
    const auto lf = static_cast<std::size_t>(static_cast<const char*>(found) - data);
    if (lf + 1 - start > kMaxLineBytes) {
      status = Status::LineTooLong;
      break;
    }
    if (lf > start) {
      const std::string_view line(data + start, lf - start);
      if (is_valid_utf8(line)) on_line(line);
    }
    start = lf + 1;
    from = start;
  }
  if (status == Status::Ok && buffer_.size() - start >= kMaxLineBytes) {
    status = Status::LineTooLong;  // even the next byte being a line feed would not fit
  }
  buffer_.erase(0, start);
  scanned_ = buffer_.size();
  return status;
}

}  // namespace ondara::model
