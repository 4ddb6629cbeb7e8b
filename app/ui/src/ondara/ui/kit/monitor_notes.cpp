/*
 * Shows small notes that take no space while the model has nothing to say. The two single-line
 * notes turn their data into an optional string and pass it to a shared base, which sets label and
 * visibility together. The process group keeps its last list, its open state and an optional menu
 * hook; a change to one of them ends in one function that throws the rows away and builds them
 * again. In both kinds the widget's own hidden flag records that there is nothing to say, and the
 * text getters read it.
 */
#include "ondara/ui/kit/monitor_notes.hpp"

#include <QtCore/QEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>

#include "ondara/model/monitor/monitor_notes.hpp"
#include "ondara/ui/kit/app_theme.hpp"
#include "ondara/ui/kit/overview_drawing.hpp"
#include "ondara/ui/kit/tool_tip.hpp"

namespace ondara::ui {

namespace {

QLabel* note_label(QWidget* parent, const QColor& colour) {
  auto* label = new QLabel(parent);
  // Plain text, so a process name that looks like markup is shown as it is.
  label->setTextFormat(Qt::PlainText);
  label->setFont(AppTheme::font(TextStyle::Caption));
  QPalette pal = label->palette();
  // QLabel paints its text in the WindowText role, so the colour goes there.
  pal.setColor(QPalette::WindowText, colour);
  label->setPalette(pal);
  return label;
}

// The length comes from the view, because a string_view need not end in a null byte.
QString from_model(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

}  // namespace

NoteLine::NoteLine(std::string_view symbol, bool warning, QWidget* parent)
    : QWidget(parent), symbol_(symbol), warning_(warning) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  icon_ = new OverviewSymbol(symbol, {}, 12, this);
  // Starts with an invalid colour; recolour() sets the real one below, once both children exist.
  label_ = note_label(this, {});
  // An explicit minimum of 1 replaces the label's own, which is as wide as its text, so a long
  // line is cut off instead of forcing the window wider.
  label_->setMinimumWidth(1);
  row->addWidget(icon_);
  row->addWidget(label_, 1);
  recolour();
  // An explicit hide, so that showing the parent does not bring up an empty line.
  setVisible(false);
}

// isHidden() reads this widget's own flag, not its parents', so the text is also available while
// the surrounding tab is not showing.
QString NoteLine::text() const { return isHidden() ? QString() : label_->text(); }

// No value hides the line and leaves the old text in the label, where text() masks it. An empty
// string is still a value and shows a blank line.
void NoteLine::setLine(const std::optional<std::string>& text) {
  if (!text) {
    setVisible(false);
    return;
  }
  label_->setText(QString::fromStdString(*text));
  setVisible(true);
}

void NoteLine::changeEvent(QEvent* event) {
  // The children hold explicitly set colours that do not follow a theme switch by themselves.
  // recolour() touches just the children, so it does not trigger this event on the note again.
  if (event->type() == QEvent::PaletteChange) recolour();
  QWidget::changeEvent(event);
}

void NoteLine::recolour() {
  const QColor colour = warning_ ? AppTheme::orange.in(*this) : AppTheme::secondaryText(palette());
  icon_->setSymbol(symbol_, colour);
  QPalette pal = label_->palette();
  pal.setColor(QPalette::WindowText, colour);
  label_->setPalette(pal);
}

RaisedThresholdsNote::RaisedThresholdsNote(QWidget* parent) : NoteLine("arrow.up.right.circle", false, parent) {
  setObjectName(QStringLiteral("raisedThresholdsNote"));
  setToolTip(plain_tool_tip(from_model(model::RaisedThresholdsNote::kHelp)));
}

void RaisedThresholdsNote::setFactors(const std::map<std::string, double>& factors) {
  setLine(model::RaisedThresholdsNote::text(factors));
}

NetworkHealthNote::NetworkHealthNote(QWidget* parent) : NoteLine("exclamationmark.triangle", true, parent) {
  setObjectName(QStringLiteral("networkHealthNote"));
  setToolTip(plain_tool_tip(from_model(model::NetworkHealthNote::kHelp)));
}

void NetworkHealthNote::setHealth(const std::optional<model::NetworkHealth>& health) {
  setLine(model::NetworkHealthNote::text(health));
}

LeftBehindNote::LeftBehindNote(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("leftBehindNote"));
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(2);
  auto* head = new QHBoxLayout;
  head->setSpacing(6);
  toggle_ = new QToolButton(this);
  toggle_->setObjectName(QStringLiteral("leftBehindToggle"));
  toggle_->setAutoRaise(true);
  toggle_->setArrowType(Qt::RightArrow);
  toggle_->setFixedSize(16, 16);
  toggle_->setAccessibleName(QStringLiteral("Show processes left behind"));
  const QColor secondary = AppTheme::secondaryText(palette());
  auto* icon = new OverviewSymbol("exclamationmark.triangle", secondary, 12, this);
  summary_ = note_label(this, secondary);
  summary_->setObjectName(QStringLiteral("leftBehindSummary"));
  summary_->setToolTip(plain_tool_tip(from_model(model::LeftBehindNote::kHelp)));
  head->addWidget(toggle_);
  head->addWidget(icon);
  head->addWidget(summary_, 1);
  column_->addLayout(head);
  // The button is not checkable; expanded_ alone holds the state, and each click asks for the
  // opposite.
  connect(toggle_, &QToolButton::clicked, this, [this] { setExpanded(!expanded_); });
  setVisible(false);
}

void LeftBehindNote::setProcessMenu(NoteProcessMenu menu) {
  menu_ = std::move(menu);
  // Buttons and context menus are attached while a row is built, so existing rows need rebuilding
  // to gain or lose them.
  rebuildRows();
}

void LeftBehindNote::setProcesses(const std::vector<model::LeftBehindProcess>& processes) {
  // Must be compared before the assignment below. An unchanged list keeps its row widgets, so a
  // repeated update does not destroy a button under the pointer.
  const bool changed = processes != processes_;
  processes_ = processes;
  if (!processes_.empty()) summary_->setText(QString::fromStdString(model::LeftBehindNote::summary(processes_)));
  if (changed) rebuildRows();
  // expanded_ is left alone when the list empties, so a later list appears open if the group was
  // open before.
  setVisible(!processes_.empty());
}

void LeftBehindNote::setExpanded(bool expanded) {
  if (expanded == expanded_) return;
  expanded_ = expanded;
  toggle_->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
  toggle_->setAccessibleName(expanded ? QStringLiteral("Hide processes left behind")
                                      : QStringLiteral("Show processes left behind"));
  rebuildRows();
}

QString LeftBehindNote::summary() const { return isHidden() ? QString() : summary_->text(); }

std::vector<QString> LeftBehindNote::rowTexts() const {
  std::vector<QString> out;
  if (!rows_) return out;
  // The labels sit inside the row widgets; findChildren() searches recursively and returns them in
  // the order they were created, which is the list's order.
  for (auto* label : rows_->findChildren<QLabel*>(QStringLiteral("leftBehindRow"))) out.push_back(label->text());
  return out;
}

// Leaves rows_ null when the group is closed or the list is empty; rowTexts() relies on that.
void LeftBehindNote::rebuildRows() {
  if (rows_) {
    column_->removeWidget(rows_);
    delete rows_;
    rows_ = nullptr;
  }
  if (!expanded_ || processes_.empty()) return;
  rows_ = new QWidget(this);
  auto* list = new QVBoxLayout(rows_);
  // 22 is the toggle's width of 16 plus the heading's spacing of 6, so the rows start under the
  // warning symbol.
  list->setContentsMargins(22, 0, 0, 0);
  list->setSpacing(2);
  const QColor secondary = AppTheme::secondaryText(palette());
  for (const auto& p : processes_) {
    auto* row = new QWidget(rows_);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    auto* text = note_label(row, secondary);
    text->setObjectName(QStringLiteral("leftBehindRow"));
    // Replaces the caption font from note_label() with one of the same size whose digits line up
    // from row to row.
    text->setFont(digits_font(AppTheme::pixelSize(TextStyle::Caption)));
    text->setText(QString::fromStdString(model::LeftBehindNote::row(p)));
    text->setMinimumWidth(1);
    line->addWidget(text, 1);
    if (menu_) {
      // Copied for the lambdas: p refers into processes_, which the next setProcesses()
      // overwrites.
      const std::int32_t pid = p.pid;
      const QString name = QString::fromStdString(p.name);
      auto* actions = new QToolButton(row);
      actions->setObjectName(QStringLiteral("leftBehindActions"));
      actions->setText(QStringLiteral("Actions"));
      actions->setAutoRaise(true);
      actions->setFont(AppTheme::font(TextStyle::Caption));
      actions->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
      connect(actions, &QToolButton::clicked, row, [this, actions, pid, name] {
        // The hook expects a screen position; this is the button's lower left corner.
        menu_(pid, name, actions->mapToGlobal(QPoint(0, actions->height())));
      });
      line->addWidget(actions);
      row->setContextMenuPolicy(Qt::CustomContextMenu);
      connect(row, &QWidget::customContextMenuRequested, row, [this, row, pid, name](const QPoint& at) {
        menu_(pid, name, row->mapToGlobal(at));
      });
    }
    list->addWidget(row);
  }
  // Adding the container to the layout also gets it shown when the note is already visible; a
  // child created after its parent was shown would otherwise stay hidden.
  column_->addWidget(rows_);
}

}  // namespace ondara::ui
