#pragma once
// Desktop notifications for conditions that stay critical and for parallel-build episodes, sent
// to org.freedesktop.Notifications while "criticalNotificationsEnabled" is on. Without a bus or
// a notification service nothing is sent; the problem is stored under
// "criticalNotificationsProblem" for the settings to show, and cleared once a service appears.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QtCore/QString>

#include "ondara/core/shell/preference_store.hpp"
#include "ondara/core/shell/signal_bus.hpp"
#include "ondara/model/kit/alert_health.hpp"
#include "ondara/model/tray/critical_notice.hpp"
#include "ondara/model/wire/records.hpp"
#include "ondara/model/wire/tool_records.hpp"

namespace ondara::core {

class CriticalNotifier {
 public:
  static inline const QString kNoServiceText = QStringLiteral(
      "No notification service on the session bus: critical notifications cannot be shown.");
  static inline const QString kService = QStringLiteral("org.freedesktop.Notifications");
  static inline const QString kSummary = QStringLiteral("Ondara");

  CriticalNotifier(SignalBus bus, std::shared_ptr<PreferenceStore> store,
                   std::function<std::string()> home = {});

  // One evaluation after a poll: the settled condition levels, the daemon's parallel-builds
  // warning and the figures of the conditions now. Returns the bodies sent, in order.
  std::vector<QString> evaluate(const model::ConditionLevels& levels,
                                const std::optional<model::ParallelBuildsWarning>& builds,
                                double now, const model::CriticalNotice::Figures& figures = {});

  // " critical" after the condition's label, then the figure that made it critical.
  static QString conditionBody(const std::string& key, const model::CriticalNotice::Figures& figures = {});

 private:
  bool serviceExists() const;
  void send(const QString& body, bool critical);
  void storeProblem(bool problem);

  SignalBus bus_;
  std::shared_ptr<PreferenceStore> store_;
  std::function<std::string()> home_;
  model::AlertTracker tracker_;
  model::ParallelBuildsNotice builds_;
  std::optional<bool> problem_shown_;
};

}  // namespace ondara::core
