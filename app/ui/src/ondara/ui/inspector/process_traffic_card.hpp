#pragma once
// The traffic the daemon stored for one process per remote host over the client's window: the
// address, a readable name when one is known, the bytes each way; at most 15 hosts. It asks for
// them once per process, window and connection state, and shows a reply only when it belongs to
// that process and window.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include "ondara/model/wire/records.hpp"

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace ondara::core {
class DaemonClient;
}

namespace ondara::ui {

class CutLabel;
class HostNamer;
class KeyedTask;
class SectionCard;

class ProcessTrafficCard : public QWidget {
  Q_OBJECT

 public:
  // Opens the Connections tab filtered to the process, and to one address when given.
  using OpenConnections = std::function<void(const QString& process, const std::optional<QString>& remoteIp)>;

  // `hosts` may be null: the addresses alone. Without `openConnections` nothing is clickable.
  ProcessTrafficCard(const QString& process, core::DaemonClient& client, OpenConnections openConnections = {},
                     HostNamer* hosts = nullptr, QWidget* parent = nullptr);
  ~ProcessTrafficCard() override;

  // What is shown, for tests and tools.
  QString headerText() const;
  QLabel* placeholderLabel() const { return placeholder_; }
  QToolButton* connectionsButton() const { return connections_; }
  // One entry per line: the address, the name when shown, and the traffic label.
  std::vector<QStringList> lineTexts() const;
  std::vector<QWidget*> lines() const { return lines_; }

 private:
  void refresh();
  void rebuildLines(const std::vector<model::HostTraffic>& entries);
  void updateNames();

  QString process_;
  core::DaemonClient& client_;
  OpenConnections open_;
  QPointer<HostNamer> hosts_;
  std::unique_ptr<KeyedTask> fetch_;
  SectionCard* card_;
  QLabel* header_;
  QToolButton* connections_ = nullptr;
  QLabel* placeholder_;
  QVBoxLayout* list_;
  std::vector<model::HostTraffic> shown_;
  std::vector<QWidget*> lines_;
  std::vector<CutLabel*> names_;
  bool refreshing_ = false;
  bool again_ = false;
};

}  // namespace ondara::ui
