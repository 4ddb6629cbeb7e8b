#pragma once
// The chooser of the history window: "1h", "6h", "24h", "7d" as segments, accessible name "Time
// Window", never wider than its segments. Its host keeps the selection: `setSelection` is silent
// and `picked` reports the user's choice.

#include "ondara/model/kit/time_window.hpp"
#include "ondara/ui/kit/segmented_control.hpp"

namespace ondara::ui {

class TimeWindowPicker : public SegmentedControl {
  Q_OBJECT

 public:
  explicit TimeWindowPicker(model::TimeWindow selection = model::TimeWindow::LastHour,
                            QWidget* parent = nullptr);

  model::TimeWindow selection() const;
  void setSelection(model::TimeWindow window);

 signals:
  void picked(ondara::model::TimeWindow window);
};

}  // namespace ondara::ui
