#pragma once
// The sidebar's address rows over the network identity: the local address of the primary
// interface, then each public address with its flag and, when known, its network with an AS
// link. Every address copies itself when clicked and says "Copied" for 1.2 s.

#include <chrono>
#include <functional>
#include <optional>

#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include "ondara/core/network/public_ip_lookup.hpp"

class QToolButton;
class QVBoxLayout;

namespace ondara::core {
class NetworkIdentity;
}

namespace ondara::ui {

class SidebarNetworkView final : public QWidget {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kCopiedFor{1200};
  // Runs `work` once after `delay` on the main thread; a single-shot timer by default.
  using Schedule = std::function<void(std::chrono::milliseconds delay, std::function<void()> work)>;

  explicit SidebarNetworkView(core::NetworkIdentity& network, QWidget* parent = nullptr);
  SidebarNetworkView(core::NetworkIdentity& network, Schedule schedule, QWidget* parent = nullptr);

  // The click-to-copy button of one address.
  QToolButton* copyable(const QString& text);
  const std::optional<QString>& copied() const { return copied_; }
  void rebuild();

 private:
  void copy(const QString& text);

  core::NetworkIdentity& network_;
  Schedule schedule_;
  std::optional<QString> copied_;
  QVBoxLayout* rows_ = nullptr;
};

}  // namespace ondara::ui
