#pragma once
// The settings' "Menu bar" section and its customize sheet. The section shows the tray's items on a
// dark and a light sample bar, the switch for the resource items, a one-line summary and the way to
// the sheet; the sheet edits the whole configuration (preset, per-item visibility and style, order,
// colour scheme), each click writing one whole new configuration through the sampler. Neither keeps
// a copy of the configuration: both redraw from the sampler on each of its changes.

#include <optional>
#include <vector>

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtGui/QImage>
#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>

#include "ondara/model/tray/menu_bar_config.hpp"
#include "ondara/model/tray/menu_bar_snapshot.hpp"

class QBoxLayout;
class QCheckBox;
class QGridLayout;
class QLabel;
class QPushButton;
class QToolButton;

namespace ondara::core {
class MenuBarSampler;
}

namespace ondara::ui {

class SegmentedControl;

// One sample panel: at its right end the tray's square glyph as the tray shows it, and beside it,
// after a thin rule, the whole strip as the popup draws it; padded 10 on both sides, at least 26
// high, on a rounded background. Where the bar is too narrow for both, they are drawn smaller
// together, never cut.
class MenuBarSampleBar final : public QWidget {
 public:
  MenuBarSampleBar(bool dark, QWidget* parent = nullptr);
  void setPictures(QImage glyph, QImage strip);
  bool dark() const { return dark_; }
  const QImage& glyph() const { return glyph_; }
  const QImage& strip() const { return strip_; }
  // Where each is drawn in the bar now.
  QRectF glyphRect() const;
  QRectF stripRect() const;
  QColor background() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // The glyph and the strip side by side, in points, and how much they are drawn smaller.
  QSizeF contentSize() const;
  double fit() const;

  bool dark_;
  QImage glyph_;
  QImage strip_;
};

// The two sample bars (dark first, white ink; then light, black ink), stacked or side by side in
// one layout whose direction switches, so the bars keep their identity.
class MenuBarPreview final : public QWidget {
 public:
  MenuBarPreview(core::MenuBarSampler& sampler, bool stacked, QWidget* parent = nullptr);
  void setConfig(const model::MenuBarConfig& config);
  void setStacked(bool stacked);
  // Renders both bars again from the sampler's snapshot.
  void redraw();
  MenuBarSampleBar* darkBar() const { return dark_; }
  MenuBarSampleBar* lightBar() const { return light_; }

 private:
  core::MenuBarSampler& sampler_;
  model::MenuBarConfig config_;
  QBoxLayout* layout_;
  MenuBarSampleBar* dark_;
  MenuBarSampleBar* light_;
};

// One pre-rendered image fitted (never enlarged) into 72 × 22, centred in 84 × 30.
class MenuBarStylePreview final : public QWidget {
 public:
  explicit MenuBarStylePreview(QWidget* parent = nullptr);
  void setImage(QImage image);
  // Where the image is drawn inside the 84 × 30 box.
  QRectF imageRect() const;
  QSize sizeHint() const override { return {84, 30}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage image_;
};

// "Live values. Hidden until a problem: Disk activity, GPU, Temperature." or the plain caption.
QString menu_bar_hidden_caption(const model::MenuBarConfig& config, const model::MenuBarSnapshot& snapshot);
// "Preset: Rich · scheme: System", or "Only the load gauge is shown." while the items are off.
QString menu_bar_summary(const model::MenuBarConfig& config, bool enabled);

class MenuBarCustomizeView;

class MenuBarSettingsView final : public QWidget {
  Q_OBJECT

 public:
  explicit MenuBarSettingsView(core::MenuBarSampler& sampler, QWidget* parent = nullptr);
  ~MenuBarSettingsView() override;
  void refresh();
  // Opens the customize sheet (window-modal over this section's window).
  void openSheet();
  MenuBarCustomizeView* sheet() const { return sheet_; }
  MenuBarPreview* preview() const { return preview_; }
  QCheckBox* enabledToggle() const { return enabled_; }
  QPushButton* customizeButton() const { return customize_; }
  QString summary() const;

 private:
  core::MenuBarSampler& sampler_;
  MenuBarPreview* preview_;
  QCheckBox* enabled_;
  QPushButton* customize_;
  QLabel* summary_;
  QPointer<MenuBarCustomizeView> sheet_;
};

class MenuBarCustomizeView final : public QDialog {
  Q_OBJECT

 public:
  MenuBarCustomizeView(core::MenuBarSampler& sampler, QWidget* parent = nullptr);
  // Brings the sheet up to date with the sampler (configuration and snapshot).
  void refresh();
  // The ink of the cells: white in a dark appearance.
  bool darkCells() const;

  SegmentedControl* presetPicker() const { return preset_; }
  MenuBarPreview* preview() const { return preview_; }
  QLabel* caption() const { return caption_; }
  // Row widgets by the item (rows keep their identity when the order changes).
  QToolButton* upButton(model::MenuBarItem item) const;
  QToolButton* downButton(model::MenuBarItem item) const;
  SegmentedControl* visibilityPicker(model::MenuBarItem item) const;
  // The style cell: a button where the item allows the style, else a dash label.
  QWidget* cell(model::MenuBarItem item, model::MenuBarStyle style) const;
  QPushButton* schemeButton(model::MenuBarScheme scheme) const;
  QPushButton* doneButton() const { return done_; }
  // The row's opacity: 0.45 while the item is off.
  double rowOpacity(model::MenuBarItem item) const;
  // The items in the order the rows are shown now.
  std::vector<model::MenuBarItem> shownOrder() const;

 private:
  struct Row {
    model::MenuBarItem item = model::MenuBarItem::Load;
    QWidget* order = nullptr;
    QToolButton* up = nullptr;
    QToolButton* down = nullptr;
    QLabel* title = nullptr;
    SegmentedControl* visibility = nullptr;
    std::vector<QWidget*> cells;  // by style, canonical order
    double opacity = 1;
  };
  void write(const model::MenuBarConfig& config);
  void placeRows();
  void swap(int from, int to);
  Row* rowOf(model::MenuBarItem item);
  const Row* rowOf(model::MenuBarItem item) const;

  core::MenuBarSampler& sampler_;
  MenuBarPreview* preview_;
  QLabel* caption_;
  SegmentedControl* preset_;
  QGridLayout* grid_;
  std::vector<Row> rows_;
  std::vector<model::MenuBarItem> placed_order_;
  std::vector<QPushButton*> schemes_;
  QLabel* scheme_summary_;
  QPushButton* done_;
};

}  // namespace ondara::ui
