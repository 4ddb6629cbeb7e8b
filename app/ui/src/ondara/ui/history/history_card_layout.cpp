/*
 * Turns the cards into frames through model::history::arrangement and applies them. Height queries
 * and placement share arrangement(), so for equal widths they work from the same frames. Empty
 * items, such as those of hidden widgets, take no space.
 */
#include "ondara/ui/history/history_card_layout.hpp"

#include <algorithm>
#include <cmath>

#include <QtWidgets/QWidget>

namespace ondara::ui {

HistoryCardLayout::HistoryCardLayout(QWidget* parent) : QLayout(parent) {}

// The layout owns its items; takeAt() passes that ownership to the caller.
HistoryCardLayout::~HistoryCardLayout() {
  for (auto* item : items_) delete item;
}

void HistoryCardLayout::addItem(QLayoutItem* item) { items_.push_back(item); }

QLayoutItem* HistoryCardLayout::itemAt(int index) const {
  if (index < 0 || index >= count()) return nullptr;
  return items_[static_cast<std::size_t>(index)];
}

QLayoutItem* HistoryCardLayout::takeAt(int index) {
  if (index < 0 || index >= count()) return nullptr;
  auto* item = items_[static_cast<std::size_t>(index)];
  items_.erase(items_.begin() + index);
  return item;
}

model::history::Arrangement HistoryCardLayout::arrangement(int width) const {
  std::vector<QLayoutItem*> shown;
  for (auto* item : items_) {
    if (!item->isEmpty()) shown.push_back(item);
  }
  return model::history::arrangement(std::max(width, 0), shown.size(), [&shown](std::size_t i, double w) -> double {
    auto* item = shown[i];
    // Rounded down to whole pixels, as setGeometry() does with the width, so a card is measured at
    // the width it gets: 359.5 becomes 359 in both.
    const int cw = static_cast<int>(std::floor(w));
    if (item->hasHeightForWidth()) return item->heightForWidth(cw);
    return item->sizeHint().height();
  });
}

int HistoryCardLayout::heightForWidth(int width) const {
  const auto m = contentsMargins();
  const int inner = std::max(width - m.left() - m.right(), 0);
  // Rounded up so the lowest card is not cut: 412.3 with margins of 8 above and below gives 413 +
  // 16 = 429.
  return static_cast<int>(std::ceil(arrangement(inner).height)) + m.top() + m.bottom();
}

QSize HistoryCardLayout::sizeHint() const {
  const auto m = contentsMargins();
  const int width = static_cast<int>(model::history::kOpenWidth) + m.left() + m.right();
  return {width, heightForWidth(width)};
}

QSize HistoryCardLayout::minimumSize() const {
  const auto m = contentsMargins();
  return {m.left() + m.right(), 0};
}

void HistoryCardLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  const QRect inner = rect.marginsRemoved(contentsMargins());
  const auto a = arrangement(inner.width());
  std::size_t shown = 0;
  for (auto* item : items_) {
    // Must skip the same items as arrangement(), because frames are numbered by shown cards only.
    if (item->isEmpty()) continue;
    const auto& f = a.frames[shown++];
    item->setGeometry(QRect(inner.left() + static_cast<int>(std::lround(f.x)), inner.top() + static_cast<int>(std::lround(f.y)),
                            static_cast<int>(std::floor(f.width)), static_cast<int>(std::lround(f.height))));
  }
  emit placed();
}

}  // namespace ondara::ui
