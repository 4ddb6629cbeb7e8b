#pragma once
// A connection's slot for its one network diagnose run, and the channel that carries the run's
// events to the connection loop. The loop keeps the receiving end and writes each event as a
// notification between requests; the slot keeps a sender that every run of the connection clones.

#include <cstddef>
#include <optional>
#include <utility>

#include "diagnose/diagnose.hpp"
#include "sync/channel.hpp"
#include "sync/cancellation.hpp"

namespace ondac::daemon::rpc {

inline constexpr std::size_t kDiagnoseEventCapacity = 64;

using DiagnoseSender = sync::ChannelSender<diagnose::DiagnoseEvent>;
using DiagnoseReceiver = sync::ChannelReceiver<diagnose::DiagnoseEvent>;

// The per-connection event channel: capacity 64.
inline std::pair<DiagnoseSender, DiagnoseReceiver> diagnose_channel() {
  return sync::bounded_channel<diagnose::DiagnoseEvent>(kDiagnoseEventCapacity);
}

class DiagnoseSlot {
 public:
  explicit DiagnoseSlot(DiagnoseSender events) : events_(std::move(events)) {}
  DiagnoseSlot(const DiagnoseSlot&) = delete;
  DiagnoseSlot& operator=(const DiagnoseSlot&) = delete;
  // The connection is ending: its run stops with it.
  ~DiagnoseSlot() { stop(); }

  // Cancels and forgets the token of the last run started; true when there was one (even when
  // that run had already ended by itself).
  bool stop() {
    if (!token_) return false;
    auto token = std::move(*token_);
    token_.reset();
    token.cancel();
    return true;
  }

  // Holds the token of a newly started run. The caller stops the previous run first.
  void arm(sync::CancellationToken token) { token_ = std::move(token); }
  bool armed() const { return token_.has_value(); }

  // The sender a new run clones.
  const DiagnoseSender& events() const { return events_; }

 private:
  DiagnoseSender events_;
  std::optional<sync::CancellationToken> token_;
};

}  // namespace ondac::daemon::rpc
