/*
 * Delivers named requests to handlers, over the session bus when it is connected and otherwise
 * straight from a table inside this process. handle() files its handler in that table and
 * subscribes it on the bus, so the route is chosen when a request is sent, and the token it
 * returns ends both when destroyed. The history functions turn number series into a variant map
 * for such a request and back, accepting the different forms a list of numbers can arrive in.
 */
#include "ondara/core/shell/agent_request.hpp"

#include <cmath>
#include <cstdint>
#include <optional>

#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusMetaType>
#include <map>
#include <utility>
#include <vector>

namespace ondara::core {
namespace {

struct LocalHandler {
  QString member;
  std::function<void(const QVariantMap&)> handler;
};

// Built on first use, so it exists whenever a handler is filed. The ids count up, so walking the
// map follows the order of registration.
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
    // The table is left alone on this branch: its handlers are subscribed to the bus too, and
    // calling both would run them twice for one request.
    if (!over.post(member, userInfo)) {
      qWarning("Ondara: the session bus did not take the request %s", qPrintable(member));
    }
    return;
  }
  // A handler may add or remove handlers: call a copy of the list, skipping removed ones.
  std::vector<std::uint64_t> ids;
  for (const auto& [id, entry] : local_handlers()) {
    if (entry.member == member) ids.push_back(id);
  }
  for (const auto id : ids) {
    const auto it = local_handlers().find(id);
    if (it == local_handlers().end()) continue;
    // Copied out of the table, because a handler may destroy its own token while it runs, which
    // erases the entry.
    auto handler = it->second.handler;
    handler(userInfo);
  }
}

ObserverToken AgentRequest::handle(const QString& member,
                                   std::function<void(const QVariantMap&)> handler,
                                   const SignalBus& over) {
  static std::uint64_t next_id = 0;
  const std::uint64_t id = ++next_id;
  // The handler is copied here because the next line moves it into the subscription.
  local_handlers()[id] = LocalHandler{member, handler};
  return std::make_unique<HandlerToken>(id, over.subscribe(member, std::move(handler)));
}

ObserverToken AgentRequest::handleFromOthers(const QString& member,
                                             std::function<void(const QVariantMap&)> handler,
                                             const SignalBus& over) {
  // An empty QObject serves as the token, so the caller holds a non-null one either way.
  if (!over.connected()) return std::make_unique<QObject>();
  return over.subscribe(member, [handler = std::move(handler), own = over.uniqueName()](
                                    const QVariantMap& info, const QString& sender) {
    if (sender != own) handler(info);
  });
}

QVariantMap AgentRequest::historyPayload(const std::map<QString, std::vector<double>>& series) {
  QVariantMap payload;
  for (const auto& [name, values] : series) {
    payload.insert(name, QVariant::fromValue(QList<double>(values.begin(), values.end())));
  }
  return payload;
}

std::map<QString, std::vector<double>> AgentRequest::historySeries(const QVariantMap& userInfo) {
  std::map<QString, std::vector<double>> series;
  for (auto it = userInfo.begin(); it != userInfo.end(); ++it) {
    const QVariant& v = it.value();
    std::optional<QList<double>> numbers;
    // A nested array that came over the bus may still be wrapped in a QDBusArgument. The signature
    // is checked before extraction, since only "ad", an array of doubles, fits this list.
    if (v.canConvert<QDBusArgument>() && v.userType() == qMetaTypeId<QDBusArgument>()) {
      const auto arg = v.value<QDBusArgument>();
      if (arg.currentSignature() == QLatin1String("ad")) {
        QList<double> list;
        arg >> list;
        numbers = list;
      }
    } else if (v.userType() == qMetaTypeId<QList<double>>()) {
      numbers = v.value<QList<double>>();
    } else if (v.typeId() == QMetaType::QVariantList) {
      QList<double> list;
      bool all_numbers = true;
      for (const QVariant& item : v.toList()) {
        const int type = item.typeId();
        if (type != QMetaType::Double && type != QMetaType::Int && type != QMetaType::LongLong &&
            type != QMetaType::UInt && type != QMetaType::ULongLong && type != QMetaType::Float) {
          all_numbers = false;
          break;
        }
        list.push_back(item.toDouble());
      }
      if (all_numbers) numbers = list;
    }
    if (!numbers) continue;
    // Creates the key before filtering, so a list holding only NaN gives an empty series rather
    // than no series.
    auto& kept = series[it.key()];
    for (const double x : *numbers) {
      if (std::isfinite(x)) kept.push_back(x);
    }
  }
  return series;
}

}  // namespace ondara::core
