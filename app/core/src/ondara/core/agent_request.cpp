/*
 * Carries named requests between senders and handlers, over the signal bus when it is connected
 * and through an in-process table otherwise. A handler is registered in both places, and send
 * picks one route, so a single send does not use both. The returned token keeps the registration
 * alive, and destroying it ends both.
 */
#include "ondara/core/agent_request.hpp"

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace ondara::core {
namespace {

struct LocalHandler {
  QString member;
  std::function<void(const QVariantMap&)> handler;
};

std::map<std::uint64_t, LocalHandler>& local_handlers() {
  static std::map<std::uint64_t, LocalHandler> handlers;
  return handlers;
}

// Holds one handler in the in-process table and, with a bus, its subscription.
class HandlerToken final : public QObject {
 public:
  HandlerToken(std::uint64_t id, ObserverToken subscription)
      : id_(id), subscription_(std::move(subscription)) {}
  ~HandlerToken() override { local_handlers().erase(id_); }

 private:
  std::uint64_t id_;
  ObserverToken subscription_;
};

}  // namespace

void AgentRequest::send(const QString& member, const QVariantMap& userInfo, const SignalBus& over) {
  if (over.connected()) {
    if (!over.post(member, userInfo)) {
      qWarning("Ondara: the session bus did not take the request %s", qPrintable(member));
    }
    return;
  }
  // A handler may add or remove handlers: call a copy of the list, skipping removed ones.
  std::vector<std::uint64_t> ids;
  // Ids only grow and the map is sorted by them, so handlers run in the order they were
  // registered.
  for (const auto& [id, entry] : local_handlers()) {
    if (entry.member == member) ids.push_back(id);
  }
  for (const auto id : ids) {
    const auto it = local_handlers().find(id);
    if (it == local_handlers().end()) continue;
    // Copied because a handler may drop its own token, which would destroy the function while it
    // runs.
    auto handler = it->second.handler;
    handler(userInfo);
  }
}

ObserverToken AgentRequest::handle(const QString& member,
                                   std::function<void(const QVariantMap&)> handler,
                                   const SignalBus& over) {
  static std::uint64_t next_id = 0;
  const std::uint64_t id = ++next_id;
  local_handlers()[id] = LocalHandler{member, handler};
  return std::make_unique<HandlerToken>(id, over.subscribe(member, std::move(handler)));
}

}  // namespace ondara::core
