#include "ondara/ui/tray/tray_popup.hpp"

#include <QtGui/QCursor>
#include <QtGui/QKeyEvent>
#include <QtGui/QPixmap>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "ondara/model/kit/shown_text.hpp"
#include "ondara/model/monitor/tile_texts.hpp"
#include "ondara/ui/kit/headline_label.hpp"
#include "ondara/ui/kit/inspector_card.hpp"
#include "ondara/ui/kit/popup_position.hpp"
#include "ondara/ui/kit/plain_label.hpp"
#include "ondara/ui/kit/menu_bar_drawing.hpp"

namespace ondara::ui {
namespace {

QString popupText(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// Headlines and the CPU card name processes: their text is shown as written.
// The most an app's name takes in the CPU card: a long one must not widen the popup.
constexpr int kCardNameWidth = 160;
// The most the headline takes: a long name is cut there, its level words kept.
constexpr int kHeadlineWidth = 360;

QLabel* label(const QString& text, QWidget* parent, double scale = 1.0, bool bold = false) {
  auto* l = new PlainLabel(text, parent);
  QFont f = l->font();
  if (scale != 1.0) f.setPointSizeF(f.pointSizeF() * scale);
  f.setBold(bold);
  l->setFont(f);
  return l;
}

// A row that keyboard users can reach: focusable, named for screen readers.
QFrame* focusableRow(QWidget* parent, const QString& name, const QString& description) {
  auto* row = new QFrame(parent);
  row->setFocusPolicy(Qt::StrongFocus);
  row->setAccessibleName(name);
  row->setAccessibleDescription(description);
  row->setStyleSheet(QStringLiteral("QFrame:focus { border: 1px solid palette(highlight); border-radius: 3px; }"));
  return row;
}

void clearPopupLayout(QLayout* layout) {
  while (auto* item = layout->takeAt(0)) {
    if (auto* w = item->widget()) delete w;
    if (auto* child = item->layout()) clearPopupLayout(child);
    delete item;
  }
}

}  // namespace

QString TrayPopup::levelWord(model::Level level) {
  switch (level) {
    case model::Level::Normal: return QStringLiteral("Normal");
    case model::Level::Warning: return QStringLiteral("Warning");
    case model::Level::Critical: return QStringLiteral("Critical");
  }
  return {};
}

QColor TrayPopup::levelColor(model::Level level, const QColor& normal) {
  const auto rgb = model::menu_bar::color_of(model::MenuBarScheme::System, model::MenuBarItem::Load, level);
  return rgb ? MenuBarRenderer::color(*rgb) : normal;
}

TrayPopup::TrayPopup(QWidget* parent) : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint) {
  setObjectName(QStringLiteral("trayPopup"));
  setAttribute(Qt::WA_DeleteOnClose, false);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(14, 12, 14, 12);
  layout->setSpacing(8);
  // The popup is always as large as its content.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  headline_ = new HeadlineLabel(this);
  {
    QFont f = headline_->font();
    f.setPointSizeF(f.pointSizeF() * 1.25);
    f.setBold(true);
    headline_->setFont(f);
  }
  headline_->setMaximumWidth(kHeadlineWidth);
  headline_->setFocusPolicy(Qt::StrongFocus);
  mode_ = label({}, this, 0.9);
  mode_->setFocusPolicy(Qt::StrongFocus);
  strip_ = new QLabel(this);
  strip_->setAccessibleName(QStringLiteral("Tray strip"));
  strip_->setFocusPolicy(Qt::StrongFocus);
  rows_ = new QWidget(this);
  new QGridLayout(rows_);
  rows_->layout()->setContentsMargins(0, 0, 0, 0);
  tiles_ = new QWidget(this);
  new QHBoxLayout(tiles_);
  tiles_->layout()->setContentsMargins(0, 0, 0, 0);

  auto* buttons = new QHBoxLayout();
  open_ = new QPushButton(QStringLiteral("Open Ondara"), this);
  quit_ = new QPushButton(QStringLiteral("Quit Ondara"), this);
  open_->setDefault(true);
  buttons->addStretch(1);
  buttons->addWidget(open_);
  buttons->addWidget(quit_);
  connect(open_, &QPushButton::clicked, this, [this] {
    hide();
    emit openRequested();
  });
  connect(quit_, &QPushButton::clicked, this, &TrayPopup::quitRequested);

  layout->addWidget(headline_);
  layout->addWidget(mode_);
  layout->addWidget(strip_);
  layout->addWidget(rows_);
  layout->addWidget(tiles_);
  layout->addLayout(buttons);
  rebuild();
}

void TrayPopup::setContent(const TrayPopupContent& content) {
  content_ = content;
  rebuild();
}

void TrayPopup::rebuild() {
  const QColor text = palette().color(QPalette::WindowText);
  if (content_.headline_name.isEmpty()) {
    headline_->setHeadline({}, content_.headline);
  } else {
    headline_->setHeadline(content_.headline_name, content_.headline_level);
  }
  QPalette hp = headline_->palette();
  hp.setColor(QPalette::WindowText, content_.level ? levelColor(*content_.level, text) : text);
  headline_->setPalette(hp);
  mode_->setText(content_.mode);

  const bool dark = palette().color(QPalette::Window).lightness() < 128;
  const auto image = MenuBarRenderer::image(content_.snapshot, content_.config,
                                            MenuBarRenderer::inkFor(dark));
  const double ratio = devicePixelRatioF();
  strip_->setPixmap(QPixmap::fromImage(image.render(ratio)));

  auto* grid = static_cast<QGridLayout*>(rows_->layout());
  clearPopupLayout(grid);
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(3);
  int row = 0;
  for (auto item : model::menu_bar::kItems) {
    const auto found = content_.snapshot.readings.find(item);
    if (found == content_.snapshot.readings.end()) continue;
    const auto& reading = found->second;
    const QString title = popupText(model::menu_bar::title(item));
    // Rates as the window writes them: one figure in one style on both.
    const QString value = QString::fromStdString(model::menu_bar::row_text(item, content_.snapshot));
    auto* holder = focusableRow(rows_, title + QStringLiteral(": ") + value, levelWord(reading.level));
    auto* line = new QHBoxLayout(holder);
    line->setContentsMargins(2, 1, 2, 1);
    auto* dot = new PlainLabel(QStringLiteral("\u25cf"), holder);
    QPalette dp = dot->palette();
    dp.setColor(QPalette::WindowText, levelColor(reading.level, palette().color(QPalette::PlaceholderText)));
    dot->setPalette(dp);
    dot->setToolTip(levelWord(reading.level));
    auto* name = new PlainLabel(title, holder);
    auto* shown = new PlainLabel(value, holder);
    shown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QPalette sp = shown->palette();
    sp.setColor(QPalette::WindowText, levelColor(reading.level, text));
    shown->setPalette(sp);
    line->addWidget(dot);
    line->addWidget(name, 1);
    line->addWidget(shown);
    grid->addWidget(holder, row / 2, row % 2);
    ++row;
  }

  auto* tiles = static_cast<QHBoxLayout*>(tiles_->layout());
  clearPopupLayout(tiles);
  tiles->setSpacing(8);
  const auto tile = [&](const QString& title, const QString& value, const QString& detail,
                        const std::vector<std::pair<std::string, std::string>>& lines, const QString& note) {
    auto* box = focusableRow(tiles_, title + QStringLiteral(": ") + value, detail);
    box->setFrameShape(QFrame::StyledPanel);
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(8, 6, 8, 6);
    v->setSpacing(2);
    v->addWidget(label(title, box, 0.85));
    v->addWidget(label(value, box, 1.3, true));
    v->addWidget(label(detail, box, 0.85));
    for (const auto& [name, cores] : lines) {
      auto* l = new QHBoxLayout();
      // An app's name comes from outside: cut to the card's width, whole in its tool-tip.
      auto* shown_name = new CutLabel(Qt::ElideMiddle, box);
      QFont f = shown_name->font();
      f.setPointSizeF(f.pointSizeF() * 0.85);
      shown_name->setFont(f);
      shown_name->setFullText(QString::fromStdString(model::shown_text(name)));
      shown_name->setMaximumWidth(kCardNameWidth);
      // Its own width counts, up to that most: the card's words stay whole beside a long name.
      shown_name->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
      l->addWidget(shown_name, 1);
      l->addWidget(label(QString::fromStdString(cores), box, 0.85));
      v->addLayout(l);
    }
    if (!note.isEmpty()) {
      auto* why = label(note, box, 0.8);
      why->setObjectName(QStringLiteral("cpuLinesNote"));
      why->setWordWrap(true);
      why->setMaximumWidth(kCardNameWidth + 60);
      v->addWidget(why);
    }
    v->addStretch(1);
    tiles->addWidget(box, 1);
  };
  tile(QStringLiteral("Load"), QString::fromStdString(model::TileTexts::load_value(content_.system)),
       QString::fromStdString(model::TileTexts::load_detail(content_.system)), {}, {});
  std::vector<std::pair<std::string, std::string>> parts;
  std::optional<std::string> gap;
  if (content_.breakdown) {
    const model::CpuTileParts split(*content_.breakdown, 3);
    parts = split.lines();
    gap = model::TileTexts::cpu_lines_note(split);
  }
  // The card's figure is the total its lines split, the breakdown's; the machine's own load only
  // without one. Lines that do not add up to it are said so, not cut down to fit.
  const auto machine = content_.breakdown || !content_.system ? std::nullopt : content_.system->cpu;
  tile(QStringLiteral("CPU"), QString::fromStdString(model::TileTexts::cpu_value(content_.breakdown, machine)),
       QString::fromStdString(model::TileTexts::cpu_detail(content_.breakdown, machine, content_.offline)), parts,
       gap ? QString::fromStdString(*gap) : QString());

  // Tab walks the popup top to bottom, then the buttons.
  QWidget* previous = headline_;
  const auto chain = [&](QWidget* next) {
    QWidget::setTabOrder(previous, next);
    previous = next;
  };
  chain(mode_);
  chain(strip_);
  for (auto* w : rows_->findChildren<QFrame*>(QString(), Qt::FindDirectChildrenOnly)) chain(w);
  for (auto* w : tiles_->findChildren<QFrame*>(QString(), Qt::FindDirectChildrenOnly)) chain(w);
  chain(open_);
  chain(quit_);
  // New rows change the size now, not after the next turn of the event loop.
  for (auto* part : {rows_, tiles_}) {
    part->layout()->invalidate();
    part->layout()->activate();
    part->updateGeometry();
  }
  layout()->invalidate();
  layout()->activate();
  adjustSize();
}

void TrayPopup::popUpAt(const QRect& anchor) {
  adjustSize();
  // The icon's own screen, not the screen under a point beside it: the panel is outside every
  // screen's free area, and below an icon at the bottom edge is no screen at all.
  const QRect from = anchor.isEmpty() ? QRect(QCursor::pos(), QSize(1, 1)) : anchor;
  const QPoint at = popupPosition(from, size());
  move(at);
  show();
  raise();
  activateWindow();
  open_->setFocus(Qt::PopupFocusReason);
}

void TrayPopup::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    hide();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace ondara::ui
