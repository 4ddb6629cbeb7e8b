#pragma once
// Which process actions the daemon carries out for the app and for ondac, as the settings show them.

#include <vector>

#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include "ondara/model/wire/service_records.hpp"

class QCheckBox;
class QLabel;

namespace ondara::core {
class DaemonClient;
}

namespace ondara::ui {

// The settings' "Actions" section: for each kind of process action, whether the daemon carries it
// out for the app and for the command-line client too, as the daemon last reported. A click sends
// both flags (the new one and the other as reported) and puts the switch back until the answer;
// rows are locked when the daemon does not take this client for the app. Fetched on every show.
class RemedySettingsSection final : public QWidget {
  Q_OBJECT

 public:
  // After the untrusted copy's note (which names the installed program the daemon trusts).
  static inline const QString kReadOnly = QStringLiteral("These settings are read-only here.");
  static inline const QString kFooter = QStringLiteral(
      "Never on system services, core Linux processes, security agents, other users' processes (unless you "
      "are root) or Ondara itself. Every attempt is logged: ondac actions log.");
  static inline const QString kNoBackup =
      QStringLiteral("Not available on Linux: there is no system backup service to stop.");

  explicit RemedySettingsSection(core::DaemonClient& client, QWidget* parent = nullptr);
  void refresh();
  // The two switches of a kind's row.
  QCheckBox* toggle(model::RemedyKind kind) const;
  QCheckBox* cliToggle(model::RemedyKind kind) const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  struct Row {
    model::RemedyKind kind = model::RemedyKind::Background;
    QWidget* line = nullptr;
    QCheckBox* enabled = nullptr;
    QCheckBox* cli = nullptr;
  };
  void clicked(model::RemedyKind kind, bool main, bool value);

  core::DaemonClient& client_;
  QLabel* refused_;
  QLabel* read_only_;
  QWidget* rows_;
  QLabel* footer_;
  QLabel* state_;
  std::vector<Row> row_list_;
};

}  // namespace ondara::ui
