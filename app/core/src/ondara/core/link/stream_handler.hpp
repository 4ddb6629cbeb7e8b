#pragma once
// The reading side of the daemon link: a non-blocking socket watched on the event loop, its bytes
// cut into lines.

#include <functional>
#include <string>

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include "ondara/model/wire/line_splitter.hpp"

class QSocketNotifier;

namespace ondara::core {

// Why the stream ended.
enum class StreamEnd { Closed, Failed, LineTooLong };

// Reads a connected, non-blocking stream socket whenever it is readable: everything available
// until EAGAIN, then the complete lines. Lines and the end are handed to `receiver`'s thread as
// queued calls, so a callback never runs inside the read and never after `receiver` is gone. At
// the end (or an error) the lines received before it come first, then `on_end` once; the handler
// reads no more. The socket stays the caller's to close.
class StreamHandler final : public QObject {
  Q_OBJECT

 public:
  using LineCallback = std::function<void(const std::string&)>;
  using EndCallback = std::function<void(StreamEnd)>;

  StreamHandler(int fd, QObject* receiver, LineCallback on_line, EndCallback on_end,
                QObject* parent = nullptr);
  ~StreamHandler() override;
  StreamHandler(const StreamHandler&) = delete;
  StreamHandler& operator=(const StreamHandler&) = delete;

  bool ended() const { return ended_; }

 private:
  void readable();
  void deliver_line(std::string line);
  void finish(StreamEnd end);

  int fd_;
  QPointer<QObject> receiver_;
  LineCallback on_line_;
  EndCallback on_end_;
  QSocketNotifier* notifier_;
  model::LineSplitter splitter_;
  bool ended_ = false;
};

}  // namespace ondara::core
