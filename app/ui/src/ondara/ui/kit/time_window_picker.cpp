/*
 * Keeps a segmented control in step with model::kTimeWindows: segment i stands for entry i, so the
 * labels, the selection and the reported choice all go through the same index, and reordering the
 * array reorders the segments with it.
 */
#include "ondara/ui/kit/time_window_picker.hpp"

#include <iterator>

namespace ondara::ui {

namespace {

QStringList windowLabels() {
  QStringList labels;
  for (const auto w : model::kTimeWindows) {
    const auto text = model::label(w);
    labels << QString::fromUtf8(text.data(), qsizetype(text.size()));
  }
  return labels;
}

int indexOf(model::TimeWindow window) {
  for (int i = 0; i < int(std::size(model::kTimeWindows)); ++i) {
    if (model::kTimeWindows[i] == window) return i;
  }
  // A window that is not in the array falls back to the first segment, so the caller gets a usable
  // index.
  return 0;
}

}  // namespace

TimeWindowPicker::TimeWindowPicker(model::TimeWindow selection, QWidget* parent)
    : SegmentedControl(windowLabels(), parent) {
  setAccessibleName(QStringLiteral("Time Window"));
  setSelection(selection);
  connect(this, &SegmentedControl::activated, this,
          [this](int index) { emit picked(model::kTimeWindows[index]); });
}

model::TimeWindow TimeWindowPicker::selection() const { return model::kTimeWindows[currentIndex()]; }

void TimeWindowPicker::setSelection(model::TimeWindow window) { setCurrentIndex(indexOf(window)); }

}  // namespace ondara::ui
