/*
 * Draws and edits how resource items appear in the tray icon and its popup. MenuBarSettingsView is
 * the short section with a preview, a switch and a summary; it opens MenuBarCustomizeView, the
 * sheet with presets, a matrix of items by styles, and colour schemes. Edits travel in one
 * direction: a click copies the sampler's configuration, changes the copy and hands it back
 * through write(), and refresh() then sets the controls from what the sampler holds. New snapshots
 * from the sampler take the same way back to the screen, so the sampler is the shared state behind
 * both views. The sheet builds its rows once in the constructor, in a fixed item order, and
 * refresh() has to run after that to place them in the grid.
 */
#include "ondara/ui/settings/menu_bar_settings_view.hpp"

#include <algorithm>

#include <QtCore/QSignalBlocker>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include "ondara/core/tray/menu_bar_sampler.hpp"
#include "ondara/ui/kit/app_theme.hpp"
#include "ondara/ui/kit/menu_bar_drawing.hpp"
#include "ondara/ui/kit/segmented_control.hpp"
#include "ondara/ui/kit/tray_glyph_image.hpp"

namespace ondara::ui {
namespace menu_bar_view {

using model::MenuBarItem;
using model::MenuBarStyle;
using model::MenuBarVisibility;
namespace mb = model::menu_bar;

// The length is passed along because a string_view need not end in a null byte.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// These sizes are in device-independent points; only kRatio turns them into pixels.
constexpr double kBarHeight = 26;
constexpr double kBarPadding = 10;
constexpr double kBarRadius = 6;
constexpr double kRatio = 2;
constexpr double kSlot = 22;
// Each side of the rule between the glyph and the strip on a sample bar.
constexpr double kBesideGap = 6;

// The tray's glyph in the usual 22-point slot, drawn at the previews' ratio.
QImage slot_image(const model::TrayGlyph& glyph, model::MenuBarScheme scheme, model::PanelTone tone) {
  // 22 points at ratio 2 ask for an image of 44 pixels a side.
  QImage image = trayGlyphImage(glyph, model::tray_glyph_colours(glyph, scheme, tone), int(kSlot * kRatio));
  // Changes no pixels: it only makes deviceIndependentSize() report 22 instead of 44, which the
  // layout arithmetic of the bars and cells relies on.
  image.setDevicePixelRatio(kRatio);
  return image;
}

QColor secondary(const QWidget& w) { return AppTheme::secondaryText(w.palette()); }

// The dimmed look of a row that is off: its widgets painted at 0.45 through an opacity effect
// would cost a buffer per row; a palette at that alpha does the same for text and frames.
void set_row_opacity(QWidget* w, double opacity) {
  QPalette p = w->palette();
  for (const auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text}) {
    // The colour comes from the parent, which is not dimmed itself, so going back to opacity 1
    // restores the ordinary colour. A widget without a parent falls back to its own.
    QColor c = w->parentWidget() ? w->parentWidget()->palette().color(role) : p.color(role);
    // Replaces the alpha instead of multiplying it, so repeated calls with 0.45 do not fade the
    // text further.
    c.setAlphaF(float(opacity));
    p.setColor(role, c);
  }
  w->setPalette(p);
}

// A style cell: the item's live value in that style, selected or not.
class StyleCell final : public QPushButton {
 public:
  explicit StyleCell(QWidget* parent) : QPushButton(parent) {
    setFlat(true);
    // A click must not toggle anything here: the selected look is set only through set(), from the
    // configuration the sampler holds.
    setCheckable(false);
    setFixedSize(84, 30);
    setFocusPolicy(Qt::StrongFocus);
  }
  void set(QImage image, bool selected) {
    image_ = std::move(image);
    selected_ = selected;
    update();
  }
  bool selected() const { return selected_; }
  // Assigning this does not repaint. Write it before calling set(), whose update() then shows both
  // changes together.
  double opacity = 1;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Applies to the whole cell and multiplies the alphas below: at 0.45 the selected fill of 0.18
    // ends up at about 0.08.
    p.setOpacity(opacity);
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    QColor accent = palette().color(QPalette::Highlight);
    QColor fill = selected_ ? accent : secondary(*this);
    fill.setAlphaF(selected_ ? 0.18f : 0.08f);
    QPainterPath path;
    path.addRoundedRect(box, 7, 7);
    p.fillPath(path, fill);
    if (selected_) p.strokePath(path, QPen(accent, 2));
    if (hasFocus()) p.strokePath(path, QPen(accent, 1, Qt::DotLine));
    if (!image_.isNull()) {
      const QSizeF size = image_.deviceIndependentSize();
      // The bounding box is capped at the image's own size, so a small image is never enlarged. A
      // 144 by 22 image gets a box of 72 by 22 and, keeping its proportions, becomes 72 by 11; a
      // 22 by 22 one stays as it is.
      const QSizeF fitted = size.scaled(QSizeF(std::min(size.width(), 72.0), std::min(size.height(), 22.0)),
                                        Qt::KeepAspectRatio);
      const QRectF target((width() - fitted.width()) / 2, (height() - fitted.height()) / 2, fitted.width(),
                          fitted.height());
      p.drawImage(target, image_);
    }
  }

 private:
  QImage image_;
  bool selected_ = false;
};

// A colour scheme button: four swatches and the title, outlined when chosen.
class SchemeButton final : public QPushButton {
 public:
  SchemeButton(model::MenuBarScheme scheme, QWidget* parent) : QPushButton(parent), scheme_(scheme) {
    setFlat(true);
    setMinimumSize(150, 30);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(qs(mb::title(scheme)));
    setFont(AppTheme::font(TextStyle::Callout));
  }
  // Whoever changes this must call update() as well, as MenuBarCustomizeView::refresh() does; the
  // field alone triggers no repaint.
  bool chosen = false;
  // The four swatches: CPU, memory, warning, critical (grey shades where the scheme has none).
  std::array<QColor, 4> swatches() const {
    // Where the scheme defines no colour, the fallback greys get darker with severity: 128 for the
    // two items, 64 for warning, 0 for critical.
    auto or_else = [](const std::optional<model::Rgb>& rgb, QColor fallback) {
      return rgb ? MenuBarRenderer::color(*rgb) : fallback;
    };
    return {or_else(mb::color_of(scheme_, MenuBarItem::Cpu), QColor(128, 128, 128)),
            or_else(mb::color_of(scheme_, MenuBarItem::Mem), QColor(128, 128, 128)),
            or_else(mb::warning(scheme_), QColor(64, 64, 64)), or_else(mb::critical(scheme_), QColor(0, 0, 0))};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    QPainterPath path;
    path.addRoundedRect(box, 7, 7);
    QColor fill = secondary(*this);
    fill.setAlphaF(0.08f);
    p.fillPath(path, fill);
    if (chosen) p.strokePath(path, QPen(palette().color(QPalette::Highlight), 2));
    if (hasFocus()) p.strokePath(path, QPen(palette().color(QPalette::Highlight), 1, Qt::DotLine));
    // The circles start at 7, 21, 35 and 49, which leaves x at 63 after the loop. The title
    // therefore starts at 65 and ends 6 points before the right edge.
    double x = 7;
    QColor outline = secondary(*this);
    outline.setAlphaF(0.4f);
    for (const QColor& c : swatches()) {
      p.setPen(QPen(outline, 0.5));
      p.setBrush(c);
      p.drawEllipse(QRectF(x, height() / 2.0 - 5, 10, 10));
      x += 14;
    }
    p.setPen(palette().color(QPalette::ButtonText));
    p.drawText(QRectF(x + 2, 0, width() - x - 8, height()), Qt::AlignVCenter | Qt::AlignLeft,
               qs(mb::title(scheme_)));
  }

 private:
  model::MenuBarScheme scheme_;
};

QLabel* caption_label(QWidget* parent) {
  auto* l = new QLabel(parent);
  // Titles and captions set later are shown literally, even if they contain characters that look
  // like markup.
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  l->setFont(AppTheme::font(TextStyle::Caption));
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, AppTheme::secondaryText(p));
  l->setPalette(p);
  return l;
}

}  // namespace menu_bar_view

using menu_bar_view::qs;

// --- texts

QString menu_bar_hidden_caption(const model::MenuBarConfig& config, const model::MenuBarSnapshot& snapshot) {
  QStringList hidden;
  // Walking the configured order lists the names in the same order as the rows of the sheet.
  for (const auto item : config.order) {
    if (config.visibility_of(item) != model::MenuBarVisibility::Problem) continue;
    // An item set to appear on a problem is on screen while its level is raised, so it is not
    // named as hidden. With GPU and Temperature both set that way and GPU off its normal level,
    // only Temperature is listed.
    if (snapshot.reading(item).level != model::Level::Normal) continue;
    hidden << qs(model::menu_bar::title(item));
  }
  if (hidden.isEmpty()) {
    return QStringLiteral("Live values. Text keeps the panel's color; the scheme colors shapes and the problem dot.");
  }
  return QStringLiteral("Live values. Hidden until a problem: ") + hidden.join(QStringLiteral(", ")) +
         QLatin1Char('.');
}

QString menu_bar_summary(const model::MenuBarConfig& config, bool enabled) {
  if (!enabled) return QStringLiteral("Only the load gauge is shown.");
  const auto preset = config.preset_name();
  // preset_name() is empty when the configuration matches no preset, for example after a single
  // style was changed by hand; the text then says Custom.
  return QStringLiteral("Preset: ") + (preset ? qs(*preset) : QStringLiteral("Custom")) +
         QStringLiteral(" · scheme: ") + qs(model::menu_bar::title(config.scheme));
}

// --- MenuBarSampleBar

MenuBarSampleBar::MenuBarSampleBar(bool dark, QWidget* parent) : QWidget(parent), dark_(dark) {
  setObjectName(dark ? QStringLiteral("darkBar") : QStringLiteral("lightBar"));
  // The width follows the layout while the height stays at sizeHint(), so a change in the
  // pictures' size has to be announced with updateGeometry().
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setAccessibleName(dark ? QStringLiteral("Preview on a dark panel") : QStringLiteral("Preview on a light panel"));
  setToolTip(QStringLiteral("Right: the tray icon. Left: the strip its popup shows."));
}

QColor MenuBarSampleBar::background() const {
  return dark_ ? QColor::fromRgbF(0.22f, 0.31f, 0.43f) : QColor::fromRgbF(0.92f, 0.92f, 0.92f);
}

void MenuBarSampleBar::setPictures(QImage glyph, QImage strip) {
  const QSizeF before = contentSize();
  glyph_ = std::move(glyph);
  strip_ = std::move(strip);
  // New pictures arrive with each snapshot, mostly at an unchanged size. The layout is asked to
  // run again only when the size really differs; the repaint is needed either way.
  if (contentSize() != before) updateGeometry();
  update();
}

QSizeF MenuBarSampleBar::contentSize() const {
  const QSizeF glyph = glyph_.deviceIndependentSize();
  const QSizeF strip = strip_.deviceIndependentSize();
  // The gap is 6 + 1 + 6 = 13 points, room for the rule and the space on both sides of it. With
  // only one picture there is no rule and no gap. A null image measures 0 by 0, so it adds nothing
  // to the sums below.
  const double gap = glyph_.isNull() || strip_.isNull() ? 0 : 2 * menu_bar_view::kBesideGap + 1;
  return {glyph.width() + gap + strip.width(), std::max(glyph.height(), strip.height())};
}

// One common scale for glyph, gap and strip. Say the glyph is 22 wide and the strip 165: with the
// gap the content is 200. A bar 170 wide has 150 of room, which gives 0.75; a bar of 220 or more
// gives 1. Without positive room, in a bar of 20 or less, the scale stays 1 so that it never turns
// zero or negative.
double MenuBarSampleBar::fit() const {
  const double room = width() - 2 * menu_bar_view::kBarPadding;
  const double wide = contentSize().width();
  return wide > room && room > 0 ? room / wide : 1.0;
}

QRectF MenuBarSampleBar::glyphRect() const {
  if (glyph_.isNull()) return {};
  const QSizeF size = glyph_.deviceIndependentSize() * fit();
  // Its right edge 10 from the bar's, centred vertically.
  return {QPointF(width() - menu_bar_view::kBarPadding - size.width(), (height() - size.height()) / 2), size};
}

QRectF MenuBarSampleBar::stripRect() const {
  if (strip_.isNull()) return {};
  const double scale = fit();
  const QSizeF size = strip_.deviceIndependentSize() * scale;
  // The strip hangs on the glyph's left edge, with the gap scaled like the pictures. In the 170
  // wide example the glyph is 16.5 wide and starts at 143.5, the strip ends at 133.75 and, being
  // 123.75 wide, starts at 10: exactly the left padding. Scaling the pictures but not the gap
  // would push the strip into that padding.
  const double right = glyph_.isNull() ? width() - menu_bar_view::kBarPadding
                                       : glyphRect().left() - (2 * menu_bar_view::kBesideGap + 1) * scale;
  return {QPointF(right - size.width(), (height() - size.height()) / 2), size};
}

QSize MenuBarSampleBar::sizeHint() const {
  const QSizeF size = contentSize();
  // Rounds up, because a bar even a fraction narrower than its content would make fit() shrink the
  // pictures.
  return {int(std::ceil(size.width() + 2 * menu_bar_view::kBarPadding)),
          int(std::max(menu_bar_view::kBarHeight, std::ceil(size.height())))};
}

// The width may fall to the bare padding, since fit() shrinks the pictures to the room left. The
// height keeps its full value, so a narrow bar is not flattened as well.
QSize MenuBarSampleBar::minimumSizeHint() const { return {int(2 * menu_bar_view::kBarPadding), sizeHint().height()}; }

void MenuBarSampleBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), menu_bar_view::kBarRadius, menu_bar_view::kBarRadius);
  p.fillPath(path, background());
  if (!strip_.isNull()) p.drawImage(stripRect(), strip_);
  if (!glyph_.isNull()) p.drawImage(glyphRect(), glyph_);
  if (!strip_.isNull() && !glyph_.isNull()) {
    // A thin rule between the two pictures, in the bar's ink at 30 %.
    const QRectF glyph = glyphRect();
    // The middle of the scaled gap: 6.5 of its 13 points to the left of the glyph, so the rule
    // stays centred at any scale.
    const double x = glyph.left() - (menu_bar_view::kBesideGap + 0.5) * fit();
    p.setPen(QPen(MenuBarRenderer::tertiary(MenuBarRenderer::inkFor(dark_)), 1));
    p.drawLine(QPointF(x, glyph.top() + 2), QPointF(x, glyph.bottom() - 2));
  }
}

// --- MenuBarPreview

MenuBarPreview::MenuBarPreview(core::MenuBarSampler& sampler, bool stacked, QWidget* parent)
    : QWidget(parent), sampler_(sampler) {
  setObjectName(QStringLiteral("menuBarPreview"));
  // Nothing is drawn here yet: the bars stay without pictures until the owner calls setConfig(),
  // which both views do through refresh() at the end of their constructors.
  layout_ = new QBoxLayout(stacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight, this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(stacked ? 6 : 8);
  dark_ = new MenuBarSampleBar(true, this);
  light_ = new MenuBarSampleBar(false, this);
  layout_->addWidget(dark_);
  layout_->addWidget(light_);
}

void MenuBarPreview::setStacked(bool stacked) {
  layout_->setDirection(stacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
  layout_->setSpacing(stacked ? 6 : 8);
}

// Keeps its own copy, so that redraw() can be called alone when only the snapshot has changed.
void MenuBarPreview::setConfig(const model::MenuBarConfig& config) {
  config_ = config;
  redraw();
}

void MenuBarPreview::redraw() {
  // What the configuration shows, as the tray shows it (its square glyph) and as the popup draws it
  // (the whole strip), each on a dark and on a light panel. Before there is data the items are
  // drawn without values rather than as the dial that stands for stale data, so that every edit
  // shows at once.
  model::MenuBarSnapshot live = sampler_.snapshot();
  // Set on the local copy only; the sampler's own snapshot keeps its mark for stale data.
  live.current = true;
  const auto glyph = trayGlyphOf(config_, live);
  for (MenuBarSampleBar* bar : {dark_, light_}) {
    // The glyph takes its colours from the tone and the strip from the ink. Both are derived from
    // the same bar->dark(), so the two pictures on one bar agree.
    const auto tone = bar->dark() ? model::PanelTone::dark : model::PanelTone::light;
    const QImage strip = MenuBarRenderer::image(live, config_, MenuBarRenderer::inkFor(bar->dark()))
                             .render(menu_bar_view::kRatio);
    bar->setPictures(menu_bar_view::slot_image(glyph, config_.scheme, tone), strip);
  }
}

// --- MenuBarStylePreview

MenuBarStylePreview::MenuBarStylePreview(QWidget* parent) : QWidget(parent) { setFixedSize(84, 30); }

void MenuBarStylePreview::setImage(QImage image) {
  image_ = std::move(image);
  update();
}

QRectF MenuBarStylePreview::imageRect() const {
  if (image_.isNull()) return {};
  const QSizeF size = image_.deviceIndependentSize();
  const QSizeF fitted =
      size.scaled(QSizeF(std::min(size.width(), 72.0), std::min(size.height(), 22.0)), Qt::KeepAspectRatio);
  // The 84 and 30 repeat the fixed size set in the constructor and must change along with it. A 22
  // by 22 image lands at x = 31, y = 4; a 144 by 22 one is fitted to 72 by 11 and lands at x = 6,
  // y = 9.5.
  return {(84 - fitted.width()) / 2, (30 - fitted.height()) / 2, fitted.width(), fitted.height()};
}

void MenuBarStylePreview::paintEvent(QPaintEvent*) {
  if (image_.isNull()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(imageRect(), image_);
}

// --- MenuBarSettingsView

MenuBarSettingsView::MenuBarSettingsView(core::MenuBarSampler& sampler, QWidget* parent)
    : QWidget(parent), sampler_(sampler) {
  setObjectName(QStringLiteral("menuBarSettings"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  auto* heading = menu_bar_view::caption_label(this);
  heading->setText(QStringLiteral("Preview"));
  column->addWidget(heading);
  preview_ = new MenuBarPreview(sampler_, true, this);
  column->addWidget(preview_);
  auto* line = new QWidget(this);
  auto* h = new QHBoxLayout(line);
  h->setContentsMargins(0, 0, 0, 0);
  enabled_ = new QCheckBox(QStringLiteral("Show resource items"), line);
  enabled_->setObjectName(QStringLiteral("menuBarEnabled"));
  customize_ = new QPushButton(QStringLiteral("Customize…"), line);
  customize_->setObjectName(QStringLiteral("menuBarCustomize"));
  h->addWidget(enabled_);
  h->addStretch(1);
  h->addWidget(customize_);
  column->addWidget(line);
  summary_ = menu_bar_view::caption_label(this);
  summary_->setObjectName(QStringLiteral("menuBarSummary"));
  column->addWidget(summary_);
  // clicked is emitted for a press by the user but not for setChecked(), so refresh() can set the
  // box without writing the value back to the sampler.
  connect(enabled_, &QCheckBox::clicked, this, [this](bool on) {
    // The sampler publishes at once; the refresh that follows shows it.
    sampler_.setEnabled(on);
    refresh();
  });
  connect(customize_, &QPushButton::clicked, this, [this] { openSheet(); });
  connect(&sampler_, &core::MenuBarSampler::configChanged, this, [this] { refresh(); });
  connect(&sampler_, &core::MenuBarSampler::enabledChanged, this, [this] { refresh(); });
  // A new snapshot changes no text and no control in this section, so redrawing the pictures with
  // the configuration from the last refresh is enough.
  connect(&sampler_, &core::MenuBarSampler::snapshotChanged, this, [this] { preview_->redraw(); });
  refresh();
}

// The sheet's parent is the window, not this view, so it would outlive the view if it were not
// deleted here. If it has already been closed and deleted, the QPointer is null and the delete
// does nothing.
MenuBarSettingsView::~MenuBarSettingsView() { delete sheet_.data(); }

QString MenuBarSettingsView::summary() const { return summary_->text(); }

void MenuBarSettingsView::refresh() {
  // Two different readings meet in this method: the preview draws shownConfig(), while the summary
  // below is worded from config() and the switch. Do not merge them into one.
  preview_->setConfig(sampler_.shownConfig());
  {
    // Mutes the box while the sampler's value is copied into it, so a refresh is not announced as
    // a change; the braces end the muting straight after.
    const QSignalBlocker block(enabled_);
    enabled_->setChecked(sampler_.enabled());
  }
  customize_->setEnabled(sampler_.enabled());
  summary_->setText(menu_bar_summary(sampler_.config(), sampler_.enabled()));
}

void MenuBarSettingsView::openSheet() {
  // The pointer clears itself once a closed sheet has been deleted. Opening again after that
  // builds a new sheet from the current configuration, while a call with the sheet still open only
  // brings it to the front.
  if (!sheet_) {
    sheet_ = new MenuBarCustomizeView(sampler_, window());
    // Also covers the Done button: accept() ends in QDialog::done(), which honours this attribute.
    sheet_->setAttribute(Qt::WA_DeleteOnClose);
  }
  sheet_->show();
  sheet_->raise();
}

// --- MenuBarCustomizeView

MenuBarCustomizeView::MenuBarCustomizeView(core::MenuBarSampler& sampler, QWidget* parent)
    : QDialog(parent), sampler_(sampler) {
  setObjectName(QStringLiteral("menuBarSheet"));
  setWindowTitle(QStringLiteral("Customize the tray icon"));
  setWindowModality(Qt::WindowModal);
  // Less the 20 point margins on both sides, this leaves the 940 points that the scheme grid below
  // counts on.
  setFixedWidth(980);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(12);
  auto* title = new QLabel(QStringLiteral("Customize the tray icon"), this);
  QFont title_font = AppTheme::font(TextStyle::Title3);
  title_font.setWeight(QFont::DemiBold);
  title->setFont(title_font);
  column->addWidget(title);

  auto* preview_box = new QWidget(this);
  auto* preview_column = new QVBoxLayout(preview_box);
  preview_column->setContentsMargins(0, 0, 0, 0);
  preview_column->setSpacing(4);
  preview_ = new MenuBarPreview(sampler_, false, preview_box);
  caption_ = menu_bar_view::caption_label(preview_box);
  caption_->setObjectName(QStringLiteral("sheetCaption"));
  preview_column->addWidget(preview_);
  preview_column->addWidget(caption_);
  column->addWidget(preview_box);

  // Presets
  {
    auto* line = new QWidget(this);
    auto* h = new QHBoxLayout(line);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(new QLabel(QStringLiteral("Preset"), line));
    QStringList names;
    for (const auto& preset : model::MenuBarConfig::presets()) names << qs(preset.name);
    preset_ = new SegmentedControl(names, line);
    preset_->setObjectName(QStringLiteral("presetPicker"));
    preset_->setAccessibleName(QStringLiteral("Preset"));
    h->addWidget(preset_);
    h->addStretch(1);
    column->addWidget(line);
    connect(preset_, &SegmentedControl::activated, this, [this](int index) {
      const auto& presets = model::MenuBarConfig::presets();
      if (index < 0 || std::size_t(index) >= presets.size()) return;  // "Custom": nothing to write
      write(sampler_.config().applying(presets[std::size_t(index)].config));
    });
  }

  // The matrix: a header row and one row per item.
  {
    auto* matrix = new QWidget(this);
    matrix->setObjectName(QStringLiteral("styleMatrix"));
    // Columns: 0 holds the move buttons, 1 the title, 2 the visibility picker, and 3 + s the style
    // at index s. Row 0 is the header. placeRows() uses the same numbers, so the two must change
    // together.
    grid_ = new QGridLayout(matrix);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setHorizontalSpacing(6);
    grid_->setVerticalSpacing(4);
    auto header = [matrix](const QString& text) {
      auto* l = menu_bar_view::caption_label(matrix);
      QFont f = l->font();
      f.setWeight(QFont::DemiBold);
      l->setFont(f);
      l->setText(text);
      return l;
    };
    grid_->addWidget(header(QStringLiteral("Item")), 0, 1);
    grid_->addWidget(header(QStringLiteral("Show")), 0, 2);
    for (std::size_t s = 0; s < model::menu_bar::kStyles.size(); ++s) {
      auto* l = header(qs(model::menu_bar::title(model::menu_bar::kStyles[s])));
      l->setAlignment(Qt::AlignCenter);
      // Same width as a style cell, which keeps the headings centred over their columns.
      l->setFixedWidth(84);
      grid_->addWidget(l, 0, int(3 + s));
    }
    for (const auto item : model::menu_bar::kItems) {
      // Rows are created in the order of kItems and stay in that order in rows_; only their place
      // in the grid follows the configuration. Their widgets belong to the matrix, so a Row is
      // just a set of pointers and can be copied freely.
      Row row;
      row.item = item;
      row.order = new QWidget(matrix);
      auto* buttons = new QHBoxLayout(row.order);
      buttons->setContentsMargins(0, 0, 0, 0);
      buttons->setSpacing(2);
      const QString title = qs(model::menu_bar::title(item));
      row.up = new QToolButton(row.order);
      row.up->setText(QStringLiteral("▲"));
      row.up->setAccessibleName(QStringLiteral("Move ") + title + QStringLiteral(" up"));
      row.down = new QToolButton(row.order);
      row.down->setText(QStringLiteral("▼"));
      row.down->setAccessibleName(QStringLiteral("Move ") + title + QStringLiteral(" down"));
      for (QToolButton* b : {row.up, row.down}) {
        b->setAutoRaise(true);
        QFont f = AppTheme::font(TextStyle::Caption);
        f.setPixelSize(9);
        f.setWeight(QFont::DemiBold);
        b->setFont(f);
        b->setToolTip(b->accessibleName());
        b->setFocusPolicy(Qt::StrongFocus);
        buttons->addWidget(b);
      }
      // The position is looked up at the moment of the click, because the order may have changed
      // since the row was built. If the item is not in the order, the result equals its size and
      // swap() turns it down.
      connect(row.up, &QToolButton::clicked, this, [this, item] {
        const auto& order = sampler_.config().order;
        const auto at = std::find(order.begin(), order.end(), item) - order.begin();
        swap(int(at), int(at) - 1);
      });
      connect(row.down, &QToolButton::clicked, this, [this, item] {
        const auto& order = sampler_.config().order;
        const auto at = std::find(order.begin(), order.end(), item) - order.begin();
        swap(int(at), int(at) + 1);
      });
      row.title = new QLabel(title, matrix);
      QStringList visibilities;
      for (const auto v : model::menu_bar::kVisibilities) visibilities << qs(model::menu_bar::title(v));
      row.visibility = new SegmentedControl(visibilities, matrix);
      row.visibility->setAccessibleName(title + QStringLiteral(": show"));
      connect(row.visibility, &SegmentedControl::activated, this, [this, item](int index) {
        if (index < 0 || std::size_t(index) >= model::menu_bar::kVisibilities.size()) return;
        // Edits start from the sampler's current value and not from what the controls show, so
        // changes made elsewhere in the meantime are kept.
        model::MenuBarConfig next = sampler_.config();
        next.show[item] = model::menu_bar::kVisibilities[std::size_t(index)];
        write(next);
      });
      for (const auto style : model::menu_bar::kStyles) {
        const QString style_title = qs(model::menu_bar::title(style));
        if (model::menu_bar::allows(item, style)) {
          auto* cell = new menu_bar_view::StyleCell(matrix);
          cell->setObjectName(QStringLiteral("styleCell"));
          cell->setToolTip((title + QStringLiteral(": ") + style_title).toHtmlEscaped());
          cell->setAccessibleName(title + QStringLiteral(": ") + style_title);
          connect(cell, &QPushButton::clicked, this, [this, item, style] {
            model::MenuBarConfig next = sampler_.config();
            next.style[item] = style;
            write(next);
          });
          row.cells.push_back(cell);
        } else {
          // The dash goes into cells as well: cells[s] must stand for kStyles[s] even where the
          // item does not allow the style, since cell() and refresh() index it that way.
          auto* dash = new QLabel(QStringLiteral("—"), matrix);
          dash->setObjectName(QStringLiteral("styleDash"));
          dash->setAlignment(Qt::AlignCenter);
          dash->setFixedSize(84, 30);
          dash->setToolTip((style_title + QStringLiteral(" does not fit ") + title.toLower()).toHtmlEscaped());
          QPalette p = dash->palette();
          QColor c = AppTheme::secondaryText(p);
          c.setAlphaF(0.5f);
          p.setColor(QPalette::WindowText, c);
          dash->setPalette(p);
          row.cells.push_back(dash);
        }
      }
      rows_.push_back(row);
    }
    column->addWidget(matrix);
  }

  // Colour schemes
  {
    auto* box = new QWidget(this);
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(6);
    auto* heading = new QLabel(QStringLiteral("Color scheme"), box);
    QFont f = AppTheme::font(TextStyle::Subheadline);
    f.setWeight(QFont::DemiBold);
    heading->setFont(f);
    v->addWidget(heading);
    auto* grid_box = new QWidget(box);
    auto* grid = new QGridLayout(grid_box);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    // 940 points of width hold five columns of at least 150 and their gaps.
    constexpr int kColumns = 5;
    int n = 0;
    for (const auto scheme : model::menu_bar::kSchemes) {
      auto* button = new menu_bar_view::SchemeButton(scheme, grid_box);
      button->setObjectName(QStringLiteral("schemeButton"));
      connect(button, &QPushButton::clicked, this, [this, scheme] {
        model::MenuBarConfig next = sampler_.config();
        next.scheme = scheme;
        write(next);
      });
      // Fills row by row: n = 4 is the last column of the first row, n = 5 starts the second, and
      // n = 7 goes to row 1, column 2. Five buttons of 150 and four gaps of 8 need 782 of the 940
      // points.
      grid->addWidget(button, n / kColumns, n % kColumns);
      // Kept parallel to kSchemes, which lets refresh() and schemeButton() go from a scheme to its
      // button by index.
      schemes_.push_back(button);
      ++n;
    }
    v->addWidget(grid_box);
    scheme_summary_ = menu_bar_view::caption_label(box);
    scheme_summary_->setObjectName(QStringLiteral("schemeSummary"));
    v->addWidget(scheme_summary_);
    column->addWidget(box);
  }

  auto* footer = new QHBoxLayout;
  footer->addStretch(1);
  done_ = new QPushButton(QStringLiteral("Done"), this);
  done_->setObjectName(QStringLiteral("sheetDone"));
  // Enter presses Done unless another auto-default button has the focus; the style and scheme
  // buttons are push buttons in a dialog and so take Enter for themselves when focused.
  done_->setDefault(true);
  done_->setAutoDefault(true);
  connect(done_, &QPushButton::clicked, this, &QDialog::accept);
  footer->addWidget(done_);
  column->addLayout(footer);

  connect(&sampler_, &core::MenuBarSampler::configChanged, this, [this] { refresh(); });
  // Unlike the settings section, the sheet needs a full refresh for a new snapshot: the style
  // cells show live values, and the caption depends on the items' levels.
  connect(&sampler_, &core::MenuBarSampler::snapshotChanged, this, [this] { refresh(); });
  refresh();
}

bool MenuBarCustomizeView::darkCells() const { return AppTheme::isDark(*this); }

void MenuBarCustomizeView::write(const model::MenuBarConfig& config) {
  // The sampler stores and announces only a value that differs.
  sampler_.setConfig(config);
  // Runs even if the sampler had nothing to announce, so a control the user has just moved is set
  // back to the stored value. After a real change this can be a second refresh, which is cheap for
  // the rows because placeRows() returns early.
  refresh();
}

void MenuBarCustomizeView::swap(int from, int to) {
  model::MenuBarConfig next = sampler_.config();
  // The neighbours come in unchecked. With six items, moving the first one up asks for (0, -1) and
  // moving the last one down for (5, 6); both leave the order alone. The negative test has to come
  // before the casts to an unsigned type.
  if (from < 0 || to < 0 || std::size_t(from) >= next.order.size() || std::size_t(to) >= next.order.size()) return;
  std::swap(next.order[std::size_t(from)], next.order[std::size_t(to)]);
  write(next);
}

// Returns null for an item without a row. The pointer stays valid because rows_ grows only in the
// constructor.
MenuBarCustomizeView::Row* MenuBarCustomizeView::rowOf(model::MenuBarItem item) {
  for (auto& row : rows_) {
    if (row.item == item) return &row;
  }
  return nullptr;
}

const MenuBarCustomizeView::Row* MenuBarCustomizeView::rowOf(model::MenuBarItem item) const {
  for (const auto& row : rows_) {
    if (row.item == item) return &row;
  }
  return nullptr;
}

// These accessors expect an item from kItems, for which the constructor built a row; the result of
// rowOf() is used without a null check.
QToolButton* MenuBarCustomizeView::upButton(model::MenuBarItem item) const { return rowOf(item)->up; }
QToolButton* MenuBarCustomizeView::downButton(model::MenuBarItem item) const { return rowOf(item)->down; }
SegmentedControl* MenuBarCustomizeView::visibilityPicker(model::MenuBarItem item) const {
  return rowOf(item)->visibility;
}
QWidget* MenuBarCustomizeView::cell(model::MenuBarItem item, model::MenuBarStyle style) const {
  // The index in kStyles is also the index in cells, so the style must be one of kStyles.
  const auto at = std::find(model::menu_bar::kStyles.begin(), model::menu_bar::kStyles.end(), style) -
                  model::menu_bar::kStyles.begin();
  return rowOf(item)->cells[std::size_t(at)];
}
QPushButton* MenuBarCustomizeView::schemeButton(model::MenuBarScheme scheme) const {
  const auto at = std::find(model::menu_bar::kSchemes.begin(), model::menu_bar::kSchemes.end(), scheme) -
                  model::menu_bar::kSchemes.begin();
  return schemes_[std::size_t(at)];
}
double MenuBarCustomizeView::rowOpacity(model::MenuBarItem item) const { return rowOf(item)->opacity; }

std::vector<model::MenuBarItem> MenuBarCustomizeView::shownOrder() const {
  // Reads the positions from the grid itself and not from the configuration, so the result tells
  // what is really on screen. With Mem in grid row 1 and Cpu in row 2 it gives Mem, Cpu, whatever
  // their order in rows_.
  std::vector<std::pair<int, model::MenuBarItem>> at;
  for (const auto& row : rows_) {
    int r = 0, c = 0, rs = 0, cs = 0;
    const int index = grid_->indexOf(row.title);
    // A title that has not been placed in the grid has no index, and its row is left out.
    if (index < 0) continue;
    grid_->getItemPosition(index, &r, &c, &rs, &cs);
    at.emplace_back(r, row.item);
  }
  std::sort(at.begin(), at.end());
  std::vector<model::MenuBarItem> out;
  for (const auto& [r, item] : at) out.push_back(item);
  return out;
}

void MenuBarCustomizeView::placeRows() {
  const auto& order = sampler_.config().order;
  // refresh() also runs for each new snapshot, so an unchanged order must not cause the whole
  // matrix to be laid out again.
  if (order == placed_order_) return;
  placed_order_ = order;
  // Starts below the header row.
  int r = 1;
  for (const auto item : order) {
    Row* row = rowOf(item);
    // r does not advance for an item without a row, so no empty line is left in the matrix.
    if (row == nullptr) continue;
    // Moving a widget to another cell keeps the widget (and its focus).
    grid_->addWidget(row->order, r, 0);
    grid_->addWidget(row->title, r, 1);
    grid_->addWidget(row->visibility, r, 2);
    for (std::size_t s = 0; s < row->cells.size(); ++s) grid_->addWidget(row->cells[s], r, int(3 + s));
    ++r;
  }
}

void MenuBarCustomizeView::refresh() {
  const model::MenuBarConfig& config = sampler_.config();
  const model::MenuBarSnapshot& snapshot = sampler_.snapshot();
  preview_->setConfig(config);
  caption_->setText(menu_bar_hidden_caption(config, snapshot));

  QStringList names;
  for (const auto& preset : model::MenuBarConfig::presets()) names << qs(preset.name);
  const auto preset = config.preset_name();
  // Taken before Custom is appended, this is the index that Custom will get: with three presets,
  // 3. The extra segment exists only while no preset matches the configuration.
  int selected = int(names.size());
  if (preset) {
    selected = int(names.indexOf(qs(*preset)));
  } else {
    names << QStringLiteral("Custom");
  }
  // The labels have to be in place before the index is set, because the index may point at the
  // segment just added. They are replaced only when they differ, not at each snapshot.
  if (names != preset_->labels()) preset_->setLabels(names);
  preset_->setCurrentIndex(selected);

  placeRows();
  model::MenuBarSnapshot live = snapshot;
  live.current = true;
  const int count = int(config.order.size());
  int position = 0;
  for (const auto item : config.order) {
    Row* row = rowOf(item);
    if (row == nullptr) continue;
    row->up->setEnabled(position - 1 >= 0);
    row->down->setEnabled(position + 1 < count);
    const auto visibility = config.visibility_of(item);
    // The picker's labels were built from kVisibilities in this same order, so the position found
    // here is the segment to select.
    const auto v_at = std::find(model::menu_bar::kVisibilities.begin(), model::menu_bar::kVisibilities.end(),
                                visibility) - model::menu_bar::kVisibilities.begin();
    row->visibility->setCurrentIndex(int(v_at));
    const double opacity = visibility == model::MenuBarVisibility::Off ? 0.45 : 1.0;
    // Compared before the new value is stored. A row starts with opacity 1, so an item that is
    // already off is dimmed by the first refresh, while later ones leave the palettes alone until
    // the visibility changes.
    const bool dim_changed = opacity != row->opacity;
    row->opacity = opacity;
    const model::MenuBarStyle chosen = config.style_of(item);
    for (std::size_t s = 0; s < model::menu_bar::kStyles.size(); ++s) {
      const auto style = model::menu_bar::kStyles[s];
      // Null for the dashes, which need no update. StyleCell does not declare Q_OBJECT, so
      // qobject_cast is not an option here.
      if (auto* cell = dynamic_cast<menu_bar_view::StyleCell*>(row->cells[s])) {
        model::MenuBarConfig single;
        single.order = {item};
        single.style = {{item, style}};
        // Always is set regardless of the item's real visibility; otherwise a sample of an item
        // that is off or waiting for a problem could come out without it.
        single.show = {{item, model::MenuBarVisibility::Always}};
        single.scheme = config.scheme;
        cell->opacity = row->opacity;
        // The icon as the tray would show it, were this item first and drawn in this style; before
        // there is data, the style with no value rather than the tray's dial in every cell.
        cell->set(menu_bar_view::slot_image(trayGlyphOf(single, live), config.scheme,
                                            darkCells() ? model::PanelTone::dark : model::PanelTone::light),
                  style == chosen);
      }
    }
    if (dim_changed) {
      // The style cells are missing from this list because they paint with their own opacity. The
      // order widget passes its palette on to the two move buttons inside it.
      for (QWidget* w : {static_cast<QWidget*>(row->title), static_cast<QWidget*>(row->visibility), row->order}) {
        menu_bar_view::set_row_opacity(w, row->opacity);
      }
    }
    ++position;
  }
  for (std::size_t i = 0; i < schemes_.size(); ++i) {
    // The cast holds because the constructor puts nothing but SchemeButton objects into schemes_.
    auto* button = static_cast<menu_bar_view::SchemeButton*>(schemes_[i]);
    const bool chosen = model::menu_bar::kSchemes[i] == config.scheme;
    // Repaints just the button that loses the outline and the one that gains it, and none when a
    // refresh brings only new values.
    if (button->chosen != chosen) {
      button->chosen = chosen;
      button->update();
    }
  }
  scheme_summary_->setText(qs(model::menu_bar::summary(config.scheme)));
}

}  // namespace ondara::ui
