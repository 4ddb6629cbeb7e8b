#include "rpc/connection.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <variant>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/socket_base.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "lib/jsonrpc.hpp"
#include "lib/log.hpp"
#include "lib/push.hpp"
#include "lib/saturating.hpp"
#include "rpc/context.hpp"
#include "rpc/diagnose_slot.hpp"
#include "rpc/dispatcher.hpp"
#include "rpc/process_view.hpp"
#include "rpc/reply_budget.hpp"
#include "rpc/reply_text.hpp"
#include "spine/state.hpp"
#include "spine/state_lock.hpp"
#include "sync/broadcast.hpp"
#include "lib/json_text.hpp"

namespace ondac::daemon::rpc {
namespace {

constexpr std::string_view kConnectionTarget = "ondacd::rpc::server";
constexpr std::size_t kConnectionReadChunk = 8192;
// Room the read buffer keeps once a long line has gone; a larger one is given back.
constexpr std::size_t kConnectionKeptCapacity = 65536;
constexpr std::string_view kConnectionNewline = "\n";
// The send buffer a subscriber's connection asks for grows in these steps up to the cap.
constexpr std::size_t kConnectionSendBufferStep = 262144;
constexpr std::size_t kConnectionSendBufferCap = 2097152;

using ConnectionSocket = asio::local::stream_protocol::socket;
using PushReceived = sync::Received<PushEvent>;

// What the read side has for the loop.
struct ConnectionPendingLine {
  enum class Kind : std::uint8_t { None, Line, TooLong, OverBudget, Closed, Failed, Ended };
  Kind kind = Kind::None;
  std::size_t length = 0;  // Line: bytes of the line; TooLong, OverBudget: bytes read for it so far
};

class ConnectionLoop {
 public:
  ConnectionLoop(ConnectionSocket socket, std::shared_ptr<const Services> services, Caller caller,
                 std::shared_ptr<const PushSender> push, DiagnoseSender events, DiagnoseReceiver diagnose)
      : socket_(std::move(socket)),
        context_(std::move(services), std::move(caller), std::move(events)),
        push_(std::move(push)),
        diagnose_(std::move(diagnose)),
        held_(context_.services->partial_lines, [this](LineDrop) { end_now(); }),
        table_entry_(context_.services->connections,
                     [this] {
                       (void)held_.hold(0);
                       end_now();
                     }),
        reply_share_(context_.services->unwritten_replies, [this] { end_now(); }),
        random_(std::random_device{}()) {}
  ConnectionLoop(const ConnectionLoop&) = delete;
  ConnectionLoop& operator=(const ConnectionLoop&) = delete;
  ~ConnectionLoop() {
    if (!receiver_) return;
    receiver_.reset();
    release_lines();
  }

  asio::awaitable<void> run() {
    std::error_code ec;
    socket_.non_blocking(true, ec);
    if (ec) co_return;
    for (;;) {
      follow_subscription();
      // Sources ready now; one is chosen at random so that none starves the others.
      enum class Source : std::uint8_t { Line, Diagnose, Push };
      std::array<Source, 3> ready{};
      std::size_t count = 0;
      if (pending_line().kind != ConnectionPendingLine::Kind::None) ready[count++] = Source::Line;
      if (take_diagnose()) ready[count++] = Source::Diagnose;
      if (take_push()) ready[count++] = Source::Push;
      if (count == 0) {
        co_await wait_for_any();
        continue;
      }
      const Source source =
          ready[std::uniform_int_distribution<std::size_t>(0, count - 1)(random_)];
      bool go_on = false;
      switch (source) {
        case Source::Line:
          go_on = co_await answer_line();
          break;
        case Source::Diagnose:
          go_on = co_await forward_diagnose();
          break;
        case Source::Push:
          go_on = co_await forward_push();
          break;
      }
      if (!go_on) co_return;
    }
  }

 private:
  // ---- the read side ------------------------------------------------------------------------

  ConnectionPendingLine pending_line() {
    if (ended_) return {ConnectionPendingLine::Kind::Ended, 0};
    const auto newline = buffer_.find('\n', scanned_);
    if (newline != std::string::npos) {
      const std::size_t length = newline + 1;
      if (length > kMaxRequestLine) return {ConnectionPendingLine::Kind::TooLong, length};
      return {ConnectionPendingLine::Kind::Line, length};
    }
    scanned_ = buffer_.size();
    if (buffer_.size() > kMaxRequestLine) return {ConnectionPendingLine::Kind::TooLong, buffer_.size()};
    if (over_budget_) return {ConnectionPendingLine::Kind::OverBudget, buffer_.size()};
    if (read_error_) return {ConnectionPendingLine::Kind::Failed, 0};
    if (at_end_) {
      // A last line without its newline is still a line.
      if (buffer_.empty()) return {ConnectionPendingLine::Kind::Closed, 0};
      return {ConnectionPendingLine::Kind::Line, buffer_.size()};
    }
    return {};
  }

  // Reads what the socket holds now, without waiting.
  void read_available() {
    if (at_end_ || read_error_) return;
    const std::size_t before = buffer_.size();
    buffer_.resize(before + kConnectionReadChunk);
    std::error_code ec;
    const std::size_t n = socket_.read_some(asio::buffer(buffer_.data() + before, kConnectionReadChunk), ec);
    buffer_.resize(before + (ec ? 0 : n));
    if (!ec) {
      table_entry_.active();
      // Only bytes of an unfinished line are ever read: a finished one is answered first.
      if (!held_.hold(buffer_.size())) over_budget_ = true;
      return;
    }
    if (ec == asio::error::would_block || ec == asio::error::try_again || ec == asio::error::interrupted) {
      return;
    }
    if (ec == asio::error::eof) {
      at_end_ = true;
    } else {
      read_error_ = ec.message();
    }
  }

  asio::awaitable<void> wait_readable() {
    auto [ec] = co_await socket_.async_wait(ConnectionSocket::wait_read,
                                            asio::experimental::as_tuple(asio::use_awaitable));
    if (!ec) {
      read_available();
    } else if (ec != asio::error::operation_aborted) {
      read_error_ = ec.message();
    }
  }

  // Each branch keeps what it received even when another branch won the race, so that nothing
  // taken from a channel is lost.
  asio::awaitable<void> wait_diagnose() {
    if (auto event = co_await diagnose_.recv()) pending_diagnose_ = std::move(*event);
  }

  asio::awaitable<void> wait_push() {
    auto received = co_await receiver_->recv();
    // A cancelled wait reads as Closed; a real close is seen again by `try_recv` next turn.
    if (!std::holds_alternative<sync::Closed>(received)) pending_push_ = std::move(received);
  }

  // While an unfinished line is held, until it has waited the idle limit for its next byte; the
  // budget's own clock decides whether it has.
  asio::awaitable<void> wait_idle_limit(std::chrono::nanoseconds left) {
    asio::steady_timer timer(co_await asio::this_coro::executor, left);
    auto [ec] = co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    if (!ec) (void)held_.drop_if_idle();
  }

  asio::awaitable<void> wait_for_any() {
    using namespace asio::experimental::awaitable_operators;
    const auto idle_left = held_.idle_left();
    if (receiver_ && idle_left) {
      co_await (wait_readable() || wait_diagnose() || wait_push() || wait_idle_limit(*idle_left));
    } else if (receiver_) {
      co_await (wait_readable() || wait_diagnose() || wait_push());
    } else if (idle_left) {
      co_await (wait_readable() || wait_diagnose() || wait_idle_limit(*idle_left));
    } else {
      co_await (wait_readable() || wait_diagnose());
    }
  }

  // Ends the connection from outside its turn (its unfinished line was dropped, its reply waited
  // longest when another needed room, or descriptors ran out and it was idle longest): the socket
  // closes now, which frees its descriptor and wakes the loop, and the unread bytes' memory goes
  // at once.
  void end_now() {
    ended_ = true;
    buffer_.clear();
    buffer_.shrink_to_fit();
    scanned_ = 0;
    std::error_code ec;
    socket_.close(ec);
  }

  // ---- the sources ----------------------------------------------------------------------------

  void follow_subscription() {
    table_entry_.set_subscribed(context_.subscribed);
    if (context_.subscribed && !receiver_ && push_) {
      receiver_.emplace(push_->subscribe());
    } else if (!context_.subscribed && receiver_) {
      receiver_.reset();
      pending_push_.reset();
      release_lines();
    }
  }

  // A subscriber has left: when it was the last one, the lines kept for later callers are let go
  // of, so that a daemon no longer sending them does not keep their memory (a line of every
  // process, or of a view, each). While others stay, their lines are kept for them.
  void release_lines() {
    if (push_ && push_->receiver_count() > 0) return;
    release_snapshot_lines();
    if (const auto& lines = context_.services->view_lines) lines->release_all();
  }

  bool take_diagnose() {
    if (!pending_diagnose_) pending_diagnose_ = diagnose_.try_recv();
    return pending_diagnose_.has_value();
  }

  bool take_push() {
    if (!receiver_) return false;
    if (!pending_push_) pending_push_ = receiver_->try_recv();
    return pending_push_.has_value();
  }

  // Writes every byte of `rest` in order. Each send offers the kernel all that is left at once,
  // and the loop waits only when the socket's buffer is full, so a line goes out in as few sends
  // as the peer's reading allows. False when a send fails or takes nothing.
  template <std::size_t N>
  asio::awaitable<bool> send_all(std::array<asio::const_buffer, N> rest) {
    std::size_t first = 0;
    auto skip_done = [&] {
      while (first < N && rest[first].size() == 0) ++first;
    };
    skip_done();
    while (first < N) {
      std::error_code ec;
      std::size_t n = socket_.write_some(std::span(rest.data() + first, N - first), ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) {
        // The peer is not keeping up: the kernel holds a full buffer of what was sent.
        reply_share_.kernel_full(kernel_share());
        auto [wait_ec] = co_await socket_.async_wait(
            ConnectionSocket::wait_write, asio::experimental::as_tuple(asio::use_awaitable));
        if (wait_ec) co_return false;
        continue;
      }
      if (ec == asio::error::interrupted) continue;
      if (ec || n == 0) co_return false;
      reply_share_.progress();
      for (; n > 0; ++first) {
        const std::size_t taken = std::min(n, rest[first].size());
        rest[first] += taken;
        n -= taken;
        if (rest[first].size() > 0) break;
      }
      skip_done();
    }
    co_return true;
  }

  asio::awaitable<bool> write_line(const std::string& line) {
    const bool sent = co_await send_all(std::array{asio::buffer(line), asio::buffer(kConnectionNewline)});
    if (sent) table_entry_.active();
    co_return sent;
  }

  // A line shared with other connections: its bytes are written as they stand, never copied. A
  // subscriber that stops reading holds it, and a full socket buffer, until it reads again:
  // counted with the replies, so that many such subscribers cannot take all the daemon may use.
  asio::awaitable<bool> write_shared(const SharedLine& line) {
    fit_send_buffer(line->size());
    reply_share_.hold(line);
    const bool sent = co_await send_all(std::array{asio::buffer(*line)});
    reply_share_.release();
    co_return sent;
  }

  // What the kernel keeps for a peer once the socket's buffer is full: its size as the kernel
  // reports it (what it charges, its bookkeeping included), not as Asio does, halved to mirror
  // what is asked.
  std::size_t kernel_share() {
    if (send_buffer_bytes_ == 0) {
      int size = 0;
      socklen_t length = sizeof size;
      const bool read = ::getsockopt(socket_.native_handle(), SOL_SOCKET, SO_SNDBUF, &size, &length) == 0;
      send_buffer_bytes_ = read && size > 0 ? static_cast<std::size_t>(size) : kConnectionSendBufferStep;
    }
    return send_buffer_bytes_;
  }

  // A subscriber is sent a process snapshot line every pass, over a kilobyte per process: the
  // kernel is asked for room for about two such lines (it doubles what is asked), so that while
  // the peer keeps reading a line goes out in one send, without waiting for the socket in between.
  // Grown in steps, never shrunk, and capped: the kernel memory a peer that stops reading can pin
  // is at most twice the cap. Lines the kernel's default buffer holds ask for nothing.
  void fit_send_buffer(std::size_t line_bytes) {
    if (line_bytes < kConnectionSendBufferStep / 2) return;
    if (line_bytes <= send_buffer_asked_ || send_buffer_asked_ >= kConnectionSendBufferCap) return;
    const std::size_t step = kConnectionSendBufferStep;
    const std::size_t want = (line_bytes + line_bytes / 4 + step - 1) / step * step;
    send_buffer_asked_ = std::min(want, kConnectionSendBufferCap);
    std::error_code ec;
    // Only speed depends on it: the kernel may grant less (its own maximum), or refuse.
    socket_.set_option(asio::socket_base::send_buffer_size(static_cast<int>(send_buffer_asked_)),
                       ec);
    send_buffer_bytes_ = 0;  // what the kernel granted is read again when next needed
  }

  // The warning a connection ends with: its peer may open connections as fast as it likes, so it
  // is spaced over all of them.
  void warn(PeerWarnings::Kind kind, std::string_view text) {
    context_.services->peer_warnings->warn(kind, kConnectionTarget, text);
  }

  asio::awaitable<bool> answer_line() {
    const ConnectionPendingLine pending = pending_line();
    switch (pending.kind) {
      case ConnectionPendingLine::Kind::Closed:
        log::debug(kConnectionTarget, "RPC client disconnected");
        co_return false;
      case ConnectionPendingLine::Kind::Failed:
        warn(PeerWarnings::Kind::ReadFailed, fmt::format("Read error: {}", *read_error_));
        co_return false;
      case ConnectionPendingLine::Kind::TooLong:
        warn(PeerWarnings::Kind::LineTooLong,
             fmt::format("RPC request too large ({} bytes), dropping client", pending.length));
        co_return false;
      case ConnectionPendingLine::Kind::OverBudget:
        warn(PeerWarnings::Kind::LinesOverBudget,
             fmt::format("Unfinished RPC request lines would hold more than {} bytes in all "
                         "({} bytes on this connection), dropping client",
                         context_.services->partial_lines->limit(), pending.length));
        co_return false;
      case ConnectionPendingLine::Kind::Ended:
        log::debug(kConnectionTarget, "RPC client dropped");
        co_return false;
      case ConnectionPendingLine::Kind::None:
        co_return true;
      case ConnectionPendingLine::Kind::Line:
        break;
    }
    std::string line = buffer_.substr(0, pending.length);
    buffer_.erase(0, pending.length);
    scanned_ = 0;
    if (buffer_.capacity() > kConnectionKeptCapacity && buffer_.size() <= kConnectionKeptCapacity / 2) {
      buffer_.shrink_to_fit();
    }
    over_budget_ = !held_.hold(buffer_.size());
    if (!json::is_valid_utf8(line)) {
      warn(PeerWarnings::Kind::InvalidUtf8, "Read error: stream did not contain valid UTF-8");
      co_return false;
    }
    // Counted until the reply is written or its write fails, however the coroutine leaves.
    struct InFlight {
      std::shared_ptr<std::atomic<std::size_t>> count;
      explicit InFlight(std::shared_ptr<std::atomic<std::size_t>> c) : count(std::move(c)) { ++*count; }
      InFlight(const InFlight&) = delete;
      InFlight& operator=(const InFlight&) = delete;
      ~InFlight() { --*count; }
    };
    const InFlight in_flight(context_.services->replies_in_flight);
    table_entry_.set_answering(true);
    ReplyText text;
    {
      JsonRpcResponse reply = co_await handle_line(context_, line);
      text = reply_text(std::move(reply));
    }
    table_entry_.set_answering(false);
    // Counted until written, or until the write fails: making room may end the connections whose
    // replies have waited longest for their readers.
    reply_share_.hold(text.body, text.head.size() + text.tail.size());
    const std::array<asio::const_buffer, 4> parts{asio::buffer(text.head), asio::buffer(*text.body),
                                                  asio::buffer(text.tail), asio::buffer(kConnectionNewline)};
    const bool sent = co_await send_all(parts);
    reply_share_.release();
    if (!sent) co_return false;
    table_entry_.active();
    if (context_.restart) {
      context_.services->restart_requested->store(true);
      context_.services->shutdown.cancel();
      co_return false;
    }
    co_return true;
  }

  asio::awaitable<bool> forward_diagnose() {
    diagnose::DiagnoseEvent event = std::move(*pending_diagnose_);
    pending_diagnose_.reset();
    std::string text;
    try {
      text = notification_line(event);
    } catch (const std::exception& e) {
      log::warn(kConnectionTarget, fmt::format("Diagnose event serialization failed: {}", e.what()));
      co_return true;
    }
    co_return co_await write_line(text);
  }

  asio::awaitable<bool> forward_push() {
    PushReceived received = std::move(*pending_push_);
    pending_push_.reset();
    if (std::holds_alternative<sync::Closed>(received)) co_return false;
    if (const auto* lagged = std::get_if<sync::Lagged>(&received)) {
      log::warn(kConnectionTarget, fmt::format("Client lagged, dropped {} events", lagged->skipped));
      if (const auto& shared = context_.services->state) {
        auto guard = co_await shared->lock.write();
        auto& counter = shared->state.collector.subscriber_lagged_events;
        counter = saturating_add(counter, lagged->skipped);
      }
      co_return true;
    }
    const auto& event = std::get<PushEvent>(received);
    SharedLine line;
    try {
      // A process snapshot is written once for every subscriber; with a view, it goes out as the
      // projection that every connection with an equal view shares.
      const auto* snapshot = std::get_if<ProcessSnapshotList>(&event.payload);
      if (snapshot != nullptr && *snapshot && context_.view) {
        line = context_.services->view_lines->line(*snapshot, *context_.view);
      } else {
        line = shared_notification_line(event);
      }
    } catch (const std::exception& e) {
      log::warn(kConnectionTarget, fmt::format("Push event serialization failed: {}", e.what()));
      co_return true;
    }
    co_return co_await write_shared(line);
  }

  ConnectionSocket socket_;
  ConnectionContext context_;
  std::shared_ptr<const PushSender> push_;
  DiagnoseReceiver diagnose_;
  std::optional<sync::BroadcastReceiver<PushEvent>> receiver_;  // only while subscribed
  std::optional<PushReceived> pending_push_;
  std::optional<diagnose::DiagnoseEvent> pending_diagnose_;

  std::string buffer_;       // read from the socket, not yet handed out as lines
  std::size_t scanned_ = 0;  // leading bytes of buffer_ known to hold no newline
  bool at_end_ = false;
  std::optional<std::string> read_error_;
  LineBudget::Share held_;  // buffer_'s bytes, counted against the daemon's bound
  ConnectionTable::Entry table_entry_;
  ReplyBudget::Share reply_share_;  // the reply being written, counted against the daemon's bound
  bool ended_ = false;  // see end_now
  bool over_budget_ = false;
  std::size_t send_buffer_asked_ = 0;  // the send buffer last asked of the kernel; 0: its default
  std::size_t send_buffer_bytes_ = 0;  // the send buffer the kernel reports; 0: not read since asked
  std::minstd_rand random_;
};

}  // namespace

asio::awaitable<void> serve_connection(asio::local::stream_protocol::socket socket,
                                       std::shared_ptr<const Services> services, Caller caller,
                                       std::shared_ptr<const PushSender> push) {
  try {
    auto [events, receiver] = diagnose_channel();
    ConnectionLoop loop(std::move(socket), std::move(services), std::move(caller), std::move(push),
                        std::move(events), std::move(receiver));
    co_await loop.run();
  } catch (const std::exception& e) {
    log::warn(kConnectionTarget, fmt::format("RPC connection failed: {}", e.what()));
  }
}

}  // namespace ondac::daemon::rpc
