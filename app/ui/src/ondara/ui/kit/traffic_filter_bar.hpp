#pragma once
// The bar above the traffic views of the Connections tab (the overview and the map): the tab's
// mode picker, a hint while nothing is selected, one chip per filter value (each clears its own
// value), and the history-window picker bound to the client's selected window. Also the note
// that stands in for a view's body while the window has no traffic.

#include <optional>
#include <string>

#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include "ondara/model/kit/traffic_breakdown.hpp"

class QFrame;
class QLabel;
class QToolButton;

namespace ondara::core {
class DaemonClient;
}

namespace ondara::ui {

class TimeWindowPicker;

class TrafficFilterBar final : public QWidget {
  Q_OBJECT

 public:
  // `leading` (the tab's mode picker) is shown first; the bar takes it. `hint` is shown while no
  // value is selected.
  TrafficFilterBar(core::DaemonClient& client, QWidget* leading, const QString& hint,
                   QWidget* parent = nullptr);

  // Shows the chips of `filter`: "App: " and the process name, then the organisation's and the
  // country's titles where given (a view without that chip passes none). The hint shows only while
  // the filter has no process, organisation or country.
  void setFilter(const model::TrafficFilter& filter,
                 const std::optional<QString>& organizationTitle,
                 const std::optional<QString>& countryTitle);

  QLabel* hint() const { return hint_; }
  TimeWindowPicker* picker() const { return picker_; }

 signals:
  // The chip's clear button of that value was pressed.
  void appCleared();
  void organizationCleared();
  void countryCleared();

 private:
  QToolButton* makeChip(const QString& name);
  static void setChip(QToolButton* chip, const std::optional<QString>& title);

  core::DaemonClient& client_;
  QLabel* hint_ = nullptr;
  QToolButton* app_ = nullptr;
  QToolButton* organization_ = nullptr;
  QToolButton* country_ = nullptr;
  TimeWindowPicker* picker_ = nullptr;
};

// "No traffic per host in this window", centred in caption size and the secondary colour.
QLabel* no_traffic_note(QWidget* parent = nullptr);

// A one-pixel rule in the palette's mid colour between the parts of a Connections mode.
QFrame* traffic_divider(Qt::Orientation orientation);

}  // namespace ondara::ui
