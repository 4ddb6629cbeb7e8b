/*
 * Shows the client's new-network alerts as a list of rows and, for one chosen alert, an inspector
 * built around the live processes that match it. The card keeps no alert list of its own: a redraw
 * reads the alerts and the acknowledgement failure from the client, and clicks leave through the
 * client's acknowledge call or the choose callback. The inspector keeps a copy of its alert and
 * matches it against the live processes when the client reports a change. It pins the alert's
 * process name while shown and releases the pin when hidden or destroyed. Both widgets hold the
 * client by reference, so it must outlive them.
 */
#include "ondara/ui/connections/new_networks_card.hpp"

#include <QtCore/QDateTime>
#include <QtCore/QLocale>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStyle>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "ondara/core/link/daemon_client.hpp"
#include "ondara/model/connections/network_views.hpp"
#include "ondara/model/kit/shown_text.hpp"
#include "ondara/ui/kit/app_theme.hpp"
#include "ondara/ui/kit/layout_clearing.hpp"
#include "ondara/ui/kit/section_card.hpp"
#include "ondara/ui/kit/shell_palette.hpp"
#include "ondara/ui/kit/time_window_picker.hpp"

namespace ondara::ui {
namespace alerts_detail {

// For display only: names that serve as a key, such as the one given to the inspector's factories,
// are converted without this step.
QString shown(const std::string& text) { return QString::fromStdString(model::shown_text(text)); }

// The format is fixed to plain text because a QLabel otherwise guesses, and a process or network
// name that contains markup would be rendered instead of shown literally.
QLabel* plain(const QString& content, TextStyle style, QWidget* parent = nullptr) {
  auto* label = new QLabel(content, parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(AppTheme::font(style));
  return label;
}

// The colour is worked out from the widget at the time of the call and stored in its palette, so
// it stays as it is until the function runs again.
void grey(QWidget* w) {
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, palette::secondary(*w));
  p.setColor(QPalette::ButtonText, palette::secondary(*w));
  w->setPalette(p);
}

// One alert: the investigate button over the row's width and the acknowledge button.
class AlertRow final : public QWidget {
 public:
  // The whole width acts as one button: the labels sit in a layout inside the QPushButton instead
  // of being its text. The caller connects the two public buttons, because the row itself knows
  // neither the client nor the callback.
  AlertRow(const model::NewNetworkAlert& alert, bool selected) : selected_(selected) {
    setObjectName(QStringLiteral("alertRow"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(8);
    investigate = new QPushButton;
    investigate->setObjectName(QStringLiteral("investigate"));
    investigate->setFlat(true);
    investigate->setCursor(Qt::PointingHandCursor);
    investigate->setToolTip(QStringLiteral("Investigate this network alert"));
    investigate->setAccessibleName(QStringLiteral("Investigate ") + shown(alert.process));
    investigate->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    investigate->setStyleSheet(QStringLiteral("QPushButton { border: none; text-align: left; padding: 0; }"));
    auto* inside = new QHBoxLayout(investigate);
    inside->setContentsMargins(0, 0, 0, 0);
    inside->setSpacing(8);
    auto* warning = plain(QStringLiteral("⚠"), TextStyle::Caption);
    QPalette orange = warning->palette();
    orange.setColor(QPalette::WindowText, palette::orange(*this));
    warning->setPalette(orange);
    inside->addWidget(warning);
    auto* name = plain(shown(alert.process), TextStyle::Caption);
    name->setObjectName(QStringLiteral("alertProcess"));
    QFont medium = name->font();
    medium.setWeight(QFont::Medium);
    name->setFont(medium);
    inside->addWidget(name);
    auto* network = plain(shown(model::alert_network(alert)), TextStyle::Caption);
    network->setObjectName(QStringLiteral("alertNetwork"));
    grey(network);
    inside->addWidget(network);
    inside->addStretch(1);
    auto* when = plain(alertTimeText(alert.at), TextStyle::Caption);
    grey(when);
    inside->addWidget(when);
    // The labels cover the button, so without this a click on the text would land on a label
    // instead of the button. It has to come after the last label is added, since findChildren sees
    // just the children present now.
    for (auto* child : investigate->findChildren<QLabel*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
    // QPushButton takes its size hint from its own text and icon, both empty here, and ignores the
    // layout inside. The minimum height keeps the labels from being cut off.
    investigate->setMinimumHeight(inside->sizeHint().height());
    row->addWidget(investigate, 1);
    acknowledge = new QToolButton;
    acknowledge->setObjectName(QStringLiteral("acknowledge"));
    acknowledge->setAutoRaise(true);
    acknowledge->setText(QStringLiteral("✓"));
    acknowledge->setToolTip(QStringLiteral("Acknowledge: remove this alert"));
    acknowledge->setAccessibleName(QStringLiteral("Acknowledge: remove this alert"));
    row->addWidget(acknowledge);
  }
  QPushButton* investigate = nullptr;
  QToolButton* acknowledge = nullptr;

 protected:
  // The tint is painted by the row, beneath its child widgets, and shows through because the
  // investigate button is flat and borderless.
  void paintEvent(QPaintEvent*) override {
    if (!selected_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(palette::faded(palette::blue(*this), 0.12));
    p.drawRoundedRect(QRectF(rect()), 4, 4);
  }

 private:
  // Set once for the row's life; a change of selection reaches the screen through newly built
  // rows.
  bool selected_;
};

}  // namespace alerts_detail

using namespace alerts_detail;

// Takes seconds since the epoch and shows local time. Day and month keep a fixed order while the
// time follows the locale: with a short time format of "HH:mm" the pattern becomes "d MMM HH:mm",
// as in "5 Mar 14:07".
QString alertTimeText(std::uint64_t at) {
  const QLocale locale;
  const auto moment = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(at));
  return locale.toString(moment, QStringLiteral("d MMM ") + locale.timeFormat(QLocale::ShortFormat));
}

NewNetworksCard::NewNetworksCard(core::DaemonClient& client, std::function<void(const model::NewNetworkAlert&)> choose,
                                 QWidget* parent)
    : QWidget(parent), client_(client), choose_(std::move(choose)) {
  setObjectName(QStringLiteral("newNetworksCard"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  auto* top = new QHBoxLayout;
  failure_ = plain(QString(), TextStyle::Caption);
  failure_->setObjectName(QStringLiteral("acknowledgeFailure"));
  failure_->setWordWrap(true);
  QPalette red = failure_->palette();
  red.setColor(QPalette::WindowText, palette::red(*this));
  failure_->setPalette(red);
  top->addWidget(failure_, 1);
  // Matters while the failure label is hidden: the spacer then takes the free room and keeps the
  // button at the right. When the label is visible, its stretch of 1 wins over this 0.
  top->addStretch(0);
  auto* all = new QPushButton(QStringLiteral("Acknowledge all"));
  all->setObjectName(QStringLiteral("acknowledgeAll"));
  all->setFont(AppTheme::font(TextStyle::Caption));
  // The list is read at the click, so it covers the alerts the client holds then, including those
  // scrolled out of view.
  connect(all, &QPushButton::clicked, this, [this] { client_.acknowledge(client_.newNetworks()); });
  top->addWidget(all);
  column->addLayout(top);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setMaximumHeight(kListHeight);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  auto* list = new QWidget;
  rows_ = new QVBoxLayout(list);
  rows_->setContentsMargins(0, 0, 0, 0);
  rows_->setSpacing(4);
  scroll->setWidget(list);
  column->addWidget(scroll);
  outer->addWidget(new SectionCard(QStringLiteral("New networks"),
                                   QStringLiteral("Processes that used a network they did not use in the 7 days before"),
                                   content));
  connect(&client_, &core::DaemonClient::newNetworksChanged, this, [this] { rebuild(); });
  connect(&client_, &core::DaemonClient::failuresChanged, this, [this] { rebuild(); });
  // Neither signal has to fire for the first drawing. This must stay after rows_ and failure_ are
  // created, because rebuild uses both without a check.
  rebuild();
}

// The choice is stored as a copy and is not cleared when its alert leaves the client's list; it
// then simply matches no row.
void NewNetworksCard::setSelected(const std::optional<model::NewNetworkAlert>& alert) {
  selected_ = alert;
  rebuild();
}

void NewNetworksCard::rebuild() {
  clear_layout(rows_);
  // The failure is looked up by the name of the request, and an empty text means there is none,
  // which hides the label.
  const auto failure = client_.failures().value(QStringLiteral("AckNewNetworks"));
  failure_->setText(failure);
  failure_->setVisible(!failure.isEmpty());
  for (const auto& alert : client_.newNetworks()) {
    // An empty selection compares unequal to any alert, so no row is tinted then.
    auto* row = new AlertRow(alert, selected_ == alert);
    // The alert is captured by value because the client may replace its list while the row is
    // still on screen.
    connect(row->investigate, &QPushButton::clicked, this, [this, alert] {
      if (choose_) choose_(alert);
    });
    connect(row->acknowledge, &QToolButton::clicked, this, [this, alert] { client_.acknowledge({alert}); });
    rows_->addWidget(row);
  }
  // Added after the rows on each redraw, so that a short list stays at the top of the scroll area
  // instead of spreading over its height.
  rows_->addStretch(1);
}

// ---- the inspector

NetworkAlertInspectorView::NetworkAlertInspectorView(model::NewNetworkAlert alert, core::DaemonClient& client,
                                                     std::function<void()> onClose, Factories factories,
                                                     QWidget* parent)
    : QWidget(parent), alert_(std::move(alert)), client_(client), on_close_(std::move(onClose)),
      factories_(std::move(factories)) {
  setObjectName(QStringLiteral("networkAlertInspector"));
  setFixedWidth(kWidth);
  setAutoFillBackground(true);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  auto* header = new QWidget;
  auto* header_column = new QVBoxLayout(header);
  header_column->setContentsMargins(12, 12, 12, 12);
  header_column->setSpacing(8);
  auto* title = plain(QStringLiteral("⚠ ") + alerts_detail::shown(model::alert_network(alert_)), TextStyle::Headline);
  title->setObjectName(QStringLiteral("alertTitle"));
  title->setTextInteractionFlags(Qt::TextSelectableByMouse);
  title->setWordWrap(true);
  header_column->addWidget(title);
  const QLocale locale;
  const QString detected = locale.toString(QDateTime::fromSecsSinceEpoch(static_cast<qint64>(alert_.at)),
                                           QStringLiteral("d MMM yyyy ") + locale.timeFormat(QLocale::LongFormat));
  header_column->addWidget(plain(QStringLiteral("Detected ") + detected, TextStyle::Caption));
  auto* caveat = plain(QStringLiteral("Alerts store the process name, network and time, not the historical executable "
                                      "or its hash. History combines processes with this name."),
                       TextStyle::Caption);
  caveat->setWordWrap(true);
  grey(caveat);
  header_column->addWidget(caveat);
  auto* picker = new TimeWindowPicker(client_.selectedWindow());
  // The window belongs to the client, not to this view: a pick here changes it for whatever else
  // reads it, and the connection below brings changes made elsewhere back to the picker.
  connect(picker, &TimeWindowPicker::picked, this, [this](model::TimeWindow w) { client_.setSelectedWindow(w); });
  connect(&client_, &core::DaemonClient::selectedWindowChanged, picker,
          [picker](model::TimeWindow w) { picker->setSelection(w); });
  header_column->addWidget(picker, 0, Qt::AlignLeft);
  auto* investigation = new QWidget;
  investigation->setObjectName(QStringLiteral("investigation"));
  investigation_ = new QVBoxLayout(investigation);
  investigation_->setContentsMargins(0, 0, 0, 0);
  investigation_->setSpacing(6);
  header_column->addWidget(investigation);
  column->addWidget(header);
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  line->setForegroundRole(QPalette::Mid);
  column->addWidget(line);
  auto* slot = new QWidget;
  slot->setObjectName(QStringLiteral("processInspectorSlot"));
  inspector_slot_ = new QVBoxLayout(slot);
  inspector_slot_->setContentsMargins(0, 0, 0, 0);
  column->addWidget(slot, 1);
  connect(&client_, &core::DaemonClient::changed, this, [this] { updateLive(); });
  // Fills both parts at once, as neither built flag is set yet. The two layouts it fills must
  // exist by now.
  updateLive();
}

// Needed when the view is destroyed while still visible: once this destructor has finished, a hide
// event from the base class can no longer reach the override here.
NetworkAlertInspectorView::~NetworkAlertInspectorView() { unpin(); }

void NetworkAlertInspectorView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The pin goes by process name, not by pid, so it does not depend on which instances are running
  // when the view appears.
  client_.pin(core::DaemonClient::PinOwner::Alert, {}, {alert_.process});
  pinned_ = true;
}

void NetworkAlertInspectorView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  unpin();
}

// May be called repeatedly: the flag lets a hide followed by destruction release the pin once, and
// a view that was never shown releases nothing.
void NetworkAlertInspectorView::unpin() {
  if (!pinned_) return;
  pinned_ = false;
  client_.pin(core::DaemonClient::PinOwner::Alert);
}

// Tests the two parts separately. If the matching pids go from 10, 12 to 10, 12, 15, the menu is
// rebuilt but the inspector stays, since there is still no single match. If they go to just 12,
// both are rebuilt. The pid lists are compared in order, so the same pids in another order also
// rebuild the menu.
void NetworkAlertInspectorView::updateLive() {
  const auto processes = model::alert_processes(alert_, client_.topProcesses());
  std::vector<std::int32_t> pids;
  for (const auto& p : processes) pids.push_back(p.sample.pid);
  // Only a change of the instances redraws: an open menu stays open through the updates.
  if (!investigation_built_ || pids != investigation_pids_) {
    investigation_built_ = true;
    investigation_pids_ = pids;
    rebuildInvestigation();
  }
  // Stays empty both for no match and for several, so going from none to two leaves the inspector
  // untouched.
  std::optional<std::int32_t> single;
  if (processes.size() == 1) single = processes.front().sample.pid;
  // The built flag tells the first pass from a later one without a single match; the pid alone
  // could not, as it starts out empty too. A newer sample of the same pid also ends here, so the
  // inspector has to get its updates some other way.
  if (inspector_built_ && single == inspector_pid_) return;
  inspector_built_ = true;
  inspector_pid_ = single;
  clear_layout(inspector_slot_);
  if (!factories_.inspector) return;
  std::optional<model::ScoredProcess> live;
  if (single) live = processes.front();
  const QString name = QString::fromStdString(alert_.process);
  std::function<QWidget*()> footer;
  // The maker holds its own copies of the factory and the name, so calling it later does not
  // depend on this view. Without a traffic factory the footer stays an empty function.
  if (factories_.trafficCard) footer = [make = factories_.trafficCard, name] { return make(name); };
  if (QWidget* inspector = factories_.inspector(name, live, on_close_, footer)) inspector_slot_->addWidget(inspector);
}

// Matches the processes again instead of taking them from updateLive, so it can be called alone.
// With no match, the note stands without a menu.
void NetworkAlertInspectorView::rebuildInvestigation() {
  clear_layout(investigation_);
  const auto processes = model::alert_processes(alert_, client_.topProcesses());
  auto* note = plain(processes.empty()
                         ? QStringLiteral("No current instance with this name is in the live process list. No current "
                                          "executable or hash is available.")
                         : QStringLiteral("Investigation actions refer to current instances, which may differ from the "
                                          "process that raised this alert."),
                     TextStyle::Caption);
  note->setObjectName(QStringLiteral("investigationNote"));
  note->setWordWrap(true);
  grey(note);
  investigation_->addWidget(note);
  if (processes.empty()) return;
  auto* button = new QToolButton;
  button->setObjectName(QStringLiteral("investigateMenu"));
  button->setText(processes.size() == 1 ? QStringLiteral("Investigate current instance")
                                        : QStringLiteral("Investigate current instances"));
  button->setPopupMode(QToolButton::InstantPopup);
  button->setFont(AppTheme::font(TextStyle::Caption));
  auto* menu = new QMenu(button);
  const QString fallback = QString::fromStdString(alert_.process);
  for (const auto& p : processes) {
    QMenu* sub = menu->addMenu(QStringLiteral("PID %1").arg(p.sample.pid));
    if (factories_.processMenu) {
      // The submenu is bound to the pid, not to the process record of this moment, which may be
      // out of date by the time it opens.
      const std::int32_t pid = p.sample.pid;
      // Filled when opened, so that it shows the process as it is then.
      connect(sub, &QMenu::aboutToShow, sub, [sub, pid, fallback, fill = factories_.processMenu] {
        // Filling adds to what is there, so without clearing first, the actions would pile up with
        // each opening.
        sub->clear();
        fill(*sub, pid, fallback);
      });
    }
  }
  button->setMenu(menu);
  // The style draws the menu arrow over the title's end without counting it in the size.
  button->setMinimumWidth(button->sizeHint().width() +
                          button->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, button));
  investigation_->addWidget(button, 0, Qt::AlignLeft);
}

}  // namespace ondara::ui
