#pragma once
// The Diagnose mode of the Connections tab: the user types a host name or IPv4 address (or picks
// a suggested one), the daemon traces the route and pings it, and the view shows the verdict in
// one sentence with the ping figures, the ping chart, the route hop by hop, the VPN tunnels with
// the route the target takes, and a comparison of DNS resolvers. It owns its session; leaving
// the mode drops both, and a run under way with them.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QtGui/QColor>
#include <QtWidgets/QWidget>

#include "ondara/core/diagnose/diagnose_session.hpp"
#include "ondara/model/diagnose/diagnose_texts.hpp"
#include "ondara/model/diagnose/path_verdict.hpp"
#include "ondara/model/diagnose/quick_target.hpp"

class QLabel;
class QLineEdit;
class QPushButton;
class QHBoxLayout;
class QVBoxLayout;
class QTimer;

namespace ondara::core {
class DaemonClient;
class HostNames;
}  // namespace ondara::core

namespace ondara::ui {

class SectionCard;
class WrappingRowLayout;
class SymbolView;
class PingChart;

class DiagnoseView final : public QWidget {
  Q_OBJECT

 public:
  struct Options {
    // The reverse-DNS cache; the app's shared one when null.
    core::HostNames* hosts = nullptr;
    // This machine's router and DNS servers, read each time the view is shown.
    std::function<std::vector<model::QuickTarget>()> systemTargets;
    // The four public resolvers' addresses; the app setting "diagnose/publicResolvers" by default.
    std::function<std::vector<std::string>()> publicResolvers;
    // The session's first run number and its clock (tests).
    core::DiagnoseSession::Random random;
    std::function<double()> clock;
  };

  // `leading` (the tab's mode picker) is shown first in the header; the view takes it.
  DiagnoseView(core::DaemonClient& client, QWidget* leading, Options options, QWidget* parent = nullptr);
  ~DiagnoseView() override;

  core::DiagnoseSession& session() { return *session_; }
  QString input() const;
  void setInput(const QString& text);
  // Starts a diagnosis of the input, as Return and the Start button do.
  void startInput();
  // System targets, the four public resolvers, then the three busiest public addresses.
  std::vector<model::QuickTarget> quickTargets() const;
  std::vector<model::HopReading> readings() const;
  std::optional<model::PathVerdict> verdict() const;
  // The failure line's text; empty when hidden.
  QString failureText() const;
  // Draws everything again now.
  void redraw();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QWidget* buildTargetCard();
  void scheduleRedraw();
  void afterSessionChange();
  void updateControls();
  void rebuildQuickTargets();
  void rebuildVerdict(const std::vector<model::HopReading>& readings);
  std::optional<model::PathVerdict> verdictOf(const std::vector<model::HopReading>& current) const;
  // The run ended because the connection to the daemon closed.
  bool cutShort() const;
  void rebuildRoute(const std::vector<model::HopReading>& readings);
  void rebuildVpn();
  void rebuildDns();
  std::optional<std::string> tunnel() const;
  QString hostName(const std::string& ip) const;

  core::DaemonClient& client_;
  Options options_;
  core::HostNames* hosts_ = nullptr;
  std::unique_ptr<core::DiagnoseSession> session_;
  std::unique_ptr<core::DiagnoseSession::VisibleGuard> visible_;
  std::vector<model::QuickTarget> system_targets_;
  std::vector<QString> shown_targets_;
  std::optional<std::string> last_target_ip_;
  std::vector<std::string> last_hop_ips_;
  bool redraw_scheduled_ = false;

  QLineEdit* field_ = nullptr;
  QPushButton* start_ = nullptr;
  QWidget* running_dot_ = nullptr;
  QLabel* running_ = nullptr;
  QTimer* tick_ = nullptr;
  WrappingRowLayout* quick_row_ = nullptr;
  QWidget* failure_ = nullptr;
  QLabel* failure_text_ = nullptr;
  SectionCard* verdict_card_ = nullptr;
  SymbolView* verdict_icon_ = nullptr;
  QLabel* verdict_text_ = nullptr;
  QHBoxLayout* tiles_ = nullptr;
  SectionCard* ping_card_ = nullptr;
  PingChart* chart_ = nullptr;
  SectionCard* route_card_ = nullptr;
  QVBoxLayout* route_rows_ = nullptr;
  QLabel* route_note_ = nullptr;
  SectionCard* vpn_card_ = nullptr;
  QVBoxLayout* vpn_rows_ = nullptr;
  SectionCard* dns_card_ = nullptr;
  QLabel* dns_failure_ = nullptr;
  QVBoxLayout* dns_rows_ = nullptr;
};

// The ping round trips of the last two minutes, one slot a second, lost pings as red bars.
class PingChart final : public QWidget {
  Q_OBJECT

 public:
  explicit PingChart(QWidget* parent = nullptr);
  void setSeries(model::PingSeries series);
  const model::PingSeries& series() const { return series_; }
  const std::optional<double>& hover() const { return hover_; }
  void setHover(std::optional<double> x);
  // The hover tag's text; empty without a hover or samples.
  QString hoverText() const;
  QSize sizeHint() const override { return {600, 170}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  model::PingSeries series_;
  std::optional<double> hover_;
};

// One hop's round trips: a grey bar from the fastest to the slowest, a dot at the average.
class LatencyRange final : public QWidget {
  Q_OBJECT

 public:
  LatencyRange(model::HopStats stats, double scale, QColor color, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {200, 14}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  model::HopStats stats_;
  double scale_;
  QColor color_;
};

}  // namespace ondara::ui
