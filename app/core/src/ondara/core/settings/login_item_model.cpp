/*
 * Mirrors the stored login-item state into a QObject and passes switch requests on through
 * replaceable callbacks. A request does not touch the mirrored state; that moves only when
 * reload() reads the store again.
 */
#include "ondara/core/settings/login_item_model.hpp"

#include <QtCore/QVariantMap>

#include "ondara/core/shell/agent_request.hpp"
#include "ondara/core/shell/shared_preferences.hpp"

namespace ondara::core {

LoginItemModel::LoginItemModel(Options options, QObject* parent) : QObject(parent), options_(std::move(options)) {
  // Filled in first: the default observer below and reload() both use this store.
  if (options_.store == nullptr) options_.store = &SharedPreferences::defaults();
  if (!options_.send) {
    options_.send = [](bool enabled) {
      AgentRequest::send(AgentRequest::kSetLoginItem, {{QStringLiteral("enabled"), enabled}});
    };
  }
  if (!options_.observe) {
    PreferenceStore* store = options_.store;
    options_.observe = [store](std::function<void()> reload) {
      return SharedPreferences::observe(std::move(reload), SharedPreferences::bus(), *store);
    };
  }
  // Loads the first values before observing; this `changed` fires before a caller can connect, so
  // callers read the getters first.
  reload();
  // The token ends the observation with the model, so a late change finds nobody.
  observer_ = options_.observe([this] { reload(); });
}

std::optional<QString> LoginItemModel::statusLine(int status) {
  if (status == NotFound) return kNotFoundText;
  return std::nullopt;
}

void LoginItemModel::reload() {
  status_ = SharedPreferences::readInt(*options_.store, SharedPreferences::kLoginItemStatusKey);
  const QString failure = SharedPreferences::readString(*options_.store, SharedPreferences::kLoginItemFailureKey);
  // An empty stored text means no failure.
  failure_ = failure.isEmpty() ? std::nullopt : std::optional<QString>(failure);
  emit changed();
}

void LoginItemModel::setEnabled(bool enabled) { options_.send(enabled); }

}  // namespace ondara::core
