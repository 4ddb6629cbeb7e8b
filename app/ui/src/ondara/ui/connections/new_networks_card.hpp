#pragma once
// The new-network alerts: processes that reached a network (an autonomous system) they had not
// used in the seven days before. The card lists the open alerts of the client with a button to
// investigate each and one to acknowledge it; the inspector, 360 points wide, shows the chosen
// alert and leads to the live processes of that name and to the process's history.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include "ondara/model/wire/records.hpp"

class QLabel;
class QMenu;
class QVBoxLayout;

namespace ondara::core {
class DaemonClient;
}

namespace ondara::ui {

class SectionCard;

// "exclamationmark" row time: day, abbreviated month, hour and minute in the locale's form.
QString alertTimeText(std::uint64_t at);

class NewNetworksCard final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kListHeight = 96;
  // `choose` investigates one alert (the tab selects it and moves the window); acknowledging
  // goes to the client, whose reply replaces the alerts.
  NewNetworksCard(core::DaemonClient& client, std::function<void(const model::NewNetworkAlert&)> choose,
                  QWidget* parent = nullptr);

  void setSelected(const std::optional<model::NewNetworkAlert>& alert);
  const std::optional<model::NewNetworkAlert>& selected() const { return selected_; }
  // Draws the client's alerts and its acknowledgement failure again.
  void rebuild();

 private:
  core::DaemonClient& client_;
  std::function<void(const model::NewNetworkAlert&)> choose_;
  std::optional<model::NewNetworkAlert> selected_;
  QVBoxLayout* rows_ = nullptr;
  QLabel* failure_ = nullptr;
};

class NetworkAlertInspectorView final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 360;
  // The process inspector of a name, opened on its history: (name, the live row when exactly one
  // process has that name, the close action, the history footer's maker).
  using ProcessInspectorFactory = std::function<QWidget*(const QString& name, std::optional<model::ScoredProcess> live,
                                                         std::function<void()> onClose,
                                                         std::function<QWidget*()> historyFooter)>;
  // The traffic card of one process name, shown under the history.
  using TrafficCardFactory = std::function<QWidget*(const QString& name)>;
  // Fills a menu with the actions on one pid (the process menu, over the shared hashes).
  using ProcessMenuFiller = std::function<void(QMenu& menu, std::int32_t pid, const QString& fallbackName)>;

  struct Factories {
    ProcessInspectorFactory inspector;
    TrafficCardFactory trafficCard;
    ProcessMenuFiller processMenu;
  };

  NetworkAlertInspectorView(model::NewNetworkAlert alert, core::DaemonClient& client, std::function<void()> onClose,
                            Factories factories, QWidget* parent = nullptr);
  ~NetworkAlertInspectorView() override;

  const model::NewNetworkAlert& alert() const { return alert_; }
  // Redraws the investigation part over the client's live processes.
  void updateLive();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void rebuildInvestigation();
  void unpin();

  model::NewNetworkAlert alert_;
  core::DaemonClient& client_;
  std::function<void()> on_close_;
  Factories factories_;
  QVBoxLayout* investigation_ = nullptr;
  QVBoxLayout* inspector_slot_ = nullptr;
  std::optional<std::int32_t> inspector_pid_;
  bool inspector_built_ = false;
  std::vector<std::int32_t> investigation_pids_;
  bool investigation_built_ = false;
  bool pinned_ = false;
};

}  // namespace ondara::ui
