/*
 * Drains a socket when its notifier fires, cuts the bytes into lines and posts each line to the
 * receiver. Control runs from readable through deliver_line and, at the end of the stream, finish.
 * Both post queued calls, so Qt keeps the lines ahead of the end notice.
 */
#include "ondara/core/link/stream_handler.hpp"

#include <cerrno>

#include <unistd.h>

#include <QtCore/QSocketNotifier>

namespace ondara::core {

StreamHandler::StreamHandler(int fd, QObject* receiver, LineCallback on_line, EndCallback on_end,
                             QObject* parent)
    : QObject(parent),
      fd_(fd),
      receiver_(receiver),
      on_line_(std::move(on_line)),
      on_end_(std::move(on_end)),
      notifier_(new QSocketNotifier(fd, QSocketNotifier::Read, this)) {
  connect(notifier_, &QSocketNotifier::activated, this, [this] { readable(); });
}

StreamHandler::~StreamHandler() = default;

void StreamHandler::readable() {
  if (ended_) return;
  char chunk[65536];
  bool at_end = false;
  bool failed = false;
  for (;;) {
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n > 0) {
      splitter_.append(std::string_view(chunk, static_cast<std::size_t>(n)));
      continue;
    }
    if (n == 0) {
      at_end = true;
    } else if (errno == EINTR) {
      continue;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
      failed = true;
    }
    break;
  }
  // Lines are scanned out before the end is judged, so a message read together with the close is
  // still queued first.
  const auto status =
      splitter_.scan([this](std::string_view line) { deliver_line(std::string(line)); });
  // An overlong line outranks the other ends: if one arrives and the peer then closes, the
  // receiver hears LineTooLong, not Closed.
  if (status == model::LineSplitter::Status::LineTooLong) {
    finish(StreamEnd::LineTooLong);
  } else if (failed) {
    finish(StreamEnd::Failed);
  } else if (at_end) {
    finish(StreamEnd::Closed);
  }
}

void StreamHandler::deliver_line(std::string line) {
  if (!receiver_ || !on_line_) return;
  QMetaObject::invokeMethod(
      receiver_.data(),
      [guard = receiver_, cb = on_line_, line = std::move(line)] {
        if (guard) cb(line);
      },
      Qt::QueuedConnection);
}

void StreamHandler::finish(StreamEnd end) {
  ended_ = true;
  // The notifier must go quiet here: a socket at its end stays readable and would wake the loop
  // without pause.
  notifier_->setEnabled(false);
  if (!receiver_ || !on_end_) return;
  QMetaObject::invokeMethod(
      receiver_.data(),
      [guard = receiver_, cb = on_end_, end] {
        if (guard) cb(end);
      },
      Qt::QueuedConnection);
}

}  // namespace ondara::core
