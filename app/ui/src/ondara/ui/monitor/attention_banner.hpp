#pragma once
// The first row of the Monitor tab: shown while the settled alert health is above normal and the
// user has not muted it. It names what is wrong and who causes it, offers the remedies and an
// explanation of every process it counts, and "Ignore 1 h" hides it for an hour (kept in the settings
// under "attentionBannerMutedUntil", so the mute outlives the app).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include "ondara/model/wire/records.hpp"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace ondara::core {
class AdviceModel;
}  // namespace ondara::core

namespace ondara::ui {

class OverviewSymbol;

class AttentionBanner final : public QWidget {
 public:
  // Unix seconds, with fraction.
  using Clock = std::function<double()>;
  // The remedy buttons for the first flagged process; none: no slot is shown.
  using RemedySlot = std::function<QWidget*(const model::ScoredProcess&)>;

  explicit AttentionBanner(Clock clock, QWidget* parent = nullptr);

  void setRemedySlot(RemedySlot slot) { remedy_slot_ = std::move(slot); }
  // What the "Why?" pop-up's advice needs to explain itself: the socket of the daemon the app
  // talks to, and the language model (the system's by default: none here).
  void setAdviceSource(std::function<QString()> socket, std::shared_ptr<core::AdviceModel> model);
  // What one evaluation of the tab shows.
  void update(const std::vector<model::ScoredProcess>& processes, const std::vector<std::string>& causes,
              model::Level worst, const std::optional<model::CpuBreakdown>& live_breakdown);

  QString headline() const;
  QString detail() const;
  // The stored mute as it holds now (0 without one).
  double mutedUntil() const;
  // "Ignore 1 h".
  void ignoreForAnHour();
  // Reads the stored mute afresh at the next update: the settings changed under the banner.
  void reloadMute();
  // How many times the settings were read for the mute.
  int muteReads() const { return mute_reads_; }
  // The "Why?" pop-up while it is open: it explains every flagged process the banner counts.
  QWidget* whyPopup() const { return why_.data(); }
  // The height of the row the banner stands in, whatever it says: a headline, two lines of detail
  // and a row of remedy buttons. The row keeps it while no banner is up, so that what lies below
  // never moves when one comes, changes or goes.
  // At a narrow `width` the largest set of remedy buttons wraps onto more rows, and the row is
  // taller for it (0: the width is not known yet, one row).
  int reservedHeight(int width = 0) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void showWhy();
  double storedMute(double now) const;

  Clock clock_;
  RemedySlot remedy_slot_;
  std::function<QString()> advice_socket_;
  std::shared_ptr<core::AdviceModel> advice_model_;
  model::Level worst_ = model::Level::Normal;
  std::vector<model::ScoredProcess> flagged_;
  // When the banner last came up; it holds for its least time before it may go.
  std::optional<double> shown_since_;
  std::optional<std::int32_t> remedy_pid_;
  OverviewSymbol* icon_ = nullptr;
  QLabel* headline_ = nullptr;
  int headline_height_ = 0;  // of one line, whatever it says
  QLabel* detail_ = nullptr;
  QVBoxLayout* remedy_host_ = nullptr;
  QWidget* remedies_ = nullptr;
  QPushButton* why_button_ = nullptr;
  QPushButton* ignore_ = nullptr;
  QPointer<QWidget> why_;
  // The stored mute, kept from one read of the settings to the next change of them.
  mutable std::optional<double> stored_mute_;
  mutable int mute_reads_ = 0;
  std::unique_ptr<QObject> preferences_watch_;
};

}  // namespace ondara::ui
