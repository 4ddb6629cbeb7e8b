/*
 * Drives a StreamHandler over one end of a Unix socket pair while the test plays the daemon on the
 * other. SocketPair owns both descriptors, and Received records the lines and end reasons handed
 * over. The tests write raw bytes, then pump the Qt event loop until a condition holds or 20
 * seconds pass.
 */
#include "ondara/core/link/stream_handler.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>

namespace ondara::core {
namespace {

using namespace std::chrono_literals;

struct SocketPair {
  int ours = -1;    // the app's end, non-blocking
  int theirs = -1;  // the daemon's end
  SocketPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
    ours = fds[0];
    theirs = fds[1];
    ::fcntl(ours, F_SETFL, ::fcntl(ours, F_GETFL) | O_NONBLOCK);
  }
  // Tests declare the pair before the handler, so the handler is destroyed first and its
  // descriptor outlives it.
  ~SocketPair() {
    if (ours >= 0) ::close(ours);
    close_theirs();
  }
  // A failed assertion returns only from this helper; the calling test carries on.
  void send(const std::string& bytes) const {
    ASSERT_EQ(::send(theirs, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
  }
  void close_theirs() {
    if (theirs >= 0) ::close(theirs);
    // The -1 keeps the destructor from closing a number the system may have reused.
    theirs = -1;
  }
};

// Collects what the handler hands over, on the test's own event loop.
struct Received {
  std::vector<std::string> lines;
  std::vector<StreamEnd> ends;
  // Declared before the handler, which takes its address, and so destroyed after it.
  QObject receiver;
  StreamHandler handler;

  explicit Received(int fd)
      : handler(fd, &receiver, [this](const std::string& l) { lines.push_back(l); },
                [this](StreamEnd e) { ends.push_back(e); }) {}

  // Runs the event loop until `done` holds; bounded so that a fault fails instead of hanging.
  template <class F>
  bool run_until(F done) {
    const QDeadlineTimer deadline(20s);
    while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return done();
  }
};

TEST(StreamHandler, DeliversWholeLinesAcrossReadsAndKeepsTheUnfinishedHalf) {
  SocketPair pair;
  Received got(pair.ours);
  pair.send("{\"id\":1}\n{\"id\":");
  ASSERT_TRUE(got.run_until([&] { return got.lines.size() == 1; }));
  EXPECT_EQ(got.lines[0], "{\"id\":1}");
  // Completes the held {"id": into {"id":2} plus the carriage return; the two empty lines deliver
  // nothing, so the total is three.
  pair.send("2}\r\n\n\n{\"id\":3}\n");
  ASSERT_TRUE(got.run_until([&] { return got.lines.size() == 3; }));
  EXPECT_EQ(got.lines[1], "{\"id\":2}\r");  // a carriage return stays in the text
  EXPECT_EQ(got.lines[2], "{\"id\":3}");
  EXPECT_TRUE(got.ends.empty());
}

TEST(StreamHandler, LinesBeforeTheEndComeFirstThenTheEndOnce) {
  SocketPair pair;
  Received got(pair.ours);
  pair.send("a\nb\nunfinished");
  pair.close_theirs();
  ASSERT_TRUE(got.run_until([&] { return !got.ends.empty(); }));
  EXPECT_EQ(got.lines, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(got.ends, std::vector<StreamEnd>{StreamEnd::Closed});
  EXPECT_TRUE(got.handler.ended());
  // One more turn gives a repeated end the chance to show up.
  QCoreApplication::processEvents();
  EXPECT_EQ(got.ends.size(), 1u);
}

TEST(StreamHandler, InvalidUtf8LineIsDroppedAndTheNextStillArrives) {
  SocketPair pair;
  Received got(pair.ours);
  // C3 opens a two-byte sequence, but 28 is no continuation byte.
  pair.send(std::string("bad \xC3\x28 line\n") + "good\n");
  ASSERT_TRUE(got.run_until([&] { return !got.lines.empty(); }));
  EXPECT_EQ(got.lines, std::vector<std::string>{"good"});
}

TEST(StreamHandler, ALineBeyondTheCapEndsTheStream) {
  SocketPair pair;
  Received got(pair.ours);
  pair.send("first\n");
  // Written from a thread: the socket buffer holds far less than the cap.
  std::thread writer([fd = pair.theirs] {
    const std::string block(1 << 20, 'x');
    // With <= the loop stops only once more than the cap is sent, all without a newline.
    for (std::size_t sent = 0; sent <= model::LineSplitter::kMaxLineBytes;) {
      const ssize_t n = ::send(fd, block.data(), block.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += std::size_t(n);
    }
  });
  // Kept, not asserted yet: returning before the join would destroy a joinable thread and
  // terminate the process. The shutdowns release a writer still blocked in send.
  const bool ended = got.run_until([&] { return !got.ends.empty(); });
  ::shutdown(pair.theirs, SHUT_RDWR);
  ::shutdown(pair.ours, SHUT_RDWR);
  writer.join();
  ASSERT_TRUE(ended);
  EXPECT_EQ(got.lines, std::vector<std::string>{"first"});
  EXPECT_EQ(got.ends, std::vector<StreamEnd>{StreamEnd::LineTooLong});
}

TEST(StreamHandler, NothingIsHandedToAReceiverThatIsGone) {
  SocketPair pair;
  std::vector<std::string> lines;
  auto* receiver = new QObject;
  StreamHandler handler(pair.ours, receiver, [&](const std::string& l) { lines.push_back(l); },
                        [](StreamEnd) {});
  pair.send("one\n");
  const QDeadlineTimer deadline(20s);
  while (lines.empty() && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  ASSERT_EQ(lines.size(), 1u);
  pair.send("two\n");
  // No events run between the send and this delete, so the second line is still undelivered.
  delete receiver;
  // An absence gives no condition to wait for, hence a fixed number of rounds.
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(lines.size(), 1u);
}

}  // namespace
}  // namespace ondara::core
