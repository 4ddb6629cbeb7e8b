/*
 * Lays out one row of controls that holds both the idle set (caption, picker, Start) and the
 * recording set (running text, Stop) at all times; refresh() picks between them by visibility. The
 * buttons only send requests through the client, and the row changes when one of the client's
 * signals leads back to refresh(). Between those signals a one-second timer rewrites the running
 * text, but only for a recording on a visible bar. Showing the bar takes the client's poll handle,
 * and hiding it gives the handle back and stops the timer.
 */
#include "ondara/ui/history/full_recording_bar.hpp"

#include <QtCore/QTimer>
#include <QtGui/QShowEvent>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "ondara/core/link/daemon_client.hpp"
#include "ondara/ui/kit/app_theme.hpp"
#include "ondara/ui/kit/overview_drawing.hpp"
#include "ondara/ui/kit/popup_position.hpp"
#include "ondara/ui/kit/symbols.hpp"
#include "ondara/ui/kit/tool_tip.hpp"

namespace ondara::ui {

const QString FullRecordingBar::kPickerName = QStringLiteral("Record all for");
const QString FullRecordingBar::kHelpName = QStringLiteral("About full recording");
const QString FullRecordingBar::kHelpToolTip = QStringLiteral("What does full recording do?");
const QString FullRecordingBar::kRunningPrefix = QStringLiteral("Recording everything: ");

namespace {

// Plain text is forced because a QLabel otherwise guesses the format and could read a "<" in the
// text as markup.
QLabel* recording_label(const QString& text, TextStyle style, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(AppTheme::font(style));
  return label;
}

}  // namespace

FullRecordingBar::FullRecordingBar(core::DaemonClient& client, QWidget* parent)
    : QWidget(parent),
      client_(client),
      timer_(new QTimer(this)),
      mark_(new SymbolView("record.circle", AppTheme::secondaryText(palette()), 14, this)),
      picker_(new QComboBox(this)),
      start_(new QPushButton(QStringLiteral("Start"), this)),
      running_(recording_label({}, TextStyle::Caption, this)),
      stop_(new QPushButton(QStringLiteral("Stop"), this)),
      help_(makeSymbolButton("questionmark.circle", AppTheme::secondaryText(palette()), kHelpName, this, kHelpToolTip)),
      warning_(new SymbolView("exclamationmark.triangle.fill", AppTheme::red.in(palette()), 14, this)),
      popup_(new QFrame(this, Qt::Popup)),
      popup_cost_(nullptr) {
  setObjectName(QStringLiteral("fullRecordingBar"));
  setFont(AppTheme::font(TextStyle::Callout));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  picker_->setAccessibleName(kPickerName);
  picker_->setToolTip(kPickerName);
  picker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  for (const auto l : model::kRecordingLengths) {
    const auto text = model::label(l);
    picker_->addItem(QString::fromUtf8(text.data(), static_cast<int>(text.size())), static_cast<qlonglong>(l));
  }
  // Selected before the handler below is connected: that handler calls refresh(), which writes to
  // popup_cost_, still null here. length_ is not touched by this line, so the entry at index 1
  // must stay the same length as the member's default, Hour.
  picker_->setCurrentIndex(1);
  // An index of -1 means no selection. The item data is the length's enum value; one that does not
  // convert back to a known length leaves length_ as it was.
  connect(picker_, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (index < 0) return;
    if (auto l = model::recording_length_from_secs(picker_->itemData(index).toLongLong())) {
      length_ = *l;
      refresh();
    }
  });
  auto* caption = recording_label(kPickerName, TextStyle::Callout, this);
  // The caption has no member, so refresh() finds it by this object name to hide it with the
  // picker. Change both places together, since a failed lookup is skipped silently.
  caption->setObjectName(QStringLiteral("pickerCaption"));
  caption->setBuddy(picker_);
  start_->setObjectName(QStringLiteral("startRecording"));
  stop_->setObjectName(QStringLiteral("stopRecording"));
  running_->setObjectName(QStringLiteral("recordingText"));
  running_->setFont(digits_font(12));
  warning_->setObjectName(QStringLiteral("recordingRefused"));
  mark_->setObjectName(QStringLiteral("recordingMark"));
  // length_ is read at the moment of the click, so the last picker choice counts.
  connect(start_, &QPushButton::clicked, this, [this] { client_.startFullRecording(length_); });
  connect(stop_, &QPushButton::clicked, this, [this] { client_.stopFullRecording(); });
  connect(help_, &QToolButton::clicked, this, [this] { toggleHelp(); });
  row->addWidget(mark_);
  row->addWidget(caption);
  row->addWidget(picker_);
  row->addWidget(start_);
  row->addWidget(running_);
  row->addWidget(stop_);
  row->addWidget(help_);
  row->addWidget(warning_);
  row->addStretch(1);  // the controls keep their own size in a wider row

  // The explanation: a popup, so that a click outside closes it; the click that closes it is not
  // replayed, so a second click on "?" closes rather than reopens.
  popup_->setAttribute(Qt::WA_NoMouseReplay);
  popup_->setObjectName(QStringLiteral("fullRecordingHelp"));
  popup_->setFrameShape(QFrame::StyledPanel);
  popup_->setFixedWidth(300);
  auto* text = new QVBoxLayout(popup_);
  text->setContentsMargins(12, 12, 12, 12);
  text->setSpacing(8);
  auto* heading = recording_label(QStringLiteral("Full recording"), TextStyle::Headline, popup_);
  text->addWidget(heading);
  for (const auto& line : {QStringLiteral("History normally keeps the apps that load the machine. Full recording stores "
                                          "every process every 30 seconds for the selected duration."),
                           QStringLiteral("Recording stops automatically when the time is up. You can stop it earlier "
                                          "with Stop.")}) {
    auto* label = recording_label(line, TextStyle::Callout, popup_);
    label->setWordWrap(true);
    text->addWidget(label);
  }
  // Filled by refresh(), so it has to exist before the first call at the end of the constructor.
  popup_cost_ = recording_label({}, TextStyle::Callout, popup_);
  popup_cost_->setObjectName(QStringLiteral("helpCost"));
  popup_cost_->setWordWrap(true);
  QPalette secondary = popup_cost_->palette();
  secondary.setColor(QPalette::WindowText, AppTheme::secondaryText(secondary));
  popup_cost_->setPalette(secondary);
  text->addWidget(popup_cost_);

  timer_->setInterval(1000);
  connect(timer_, &QTimer::timeout, this, [this] { tick(); });
  // All four signals run the same full refresh, so no handler needs to know what changed or in
  // which order the signals arrive.
  connect(&client_, &core::DaemonClient::fullRecordingChanged, this, [this] { refresh(); });
  connect(&client_, &core::DaemonClient::recordingCostChanged, this, [this] { refresh(); });
  connect(&client_, &core::DaemonClient::failuresChanged, this, [this] { refresh(); });
  connect(&client_, &core::DaemonClient::isConnectedChanged, this, [this] { refresh(); });
  refresh();
}

FullRecordingBar::~FullRecordingBar() = default;

// Goes through the picker, whose signal then updates length_ and the cost texts. Selecting the
// entry that is already current emits nothing, and a length that is not in the list changes
// nothing.
void FullRecordingBar::setLength(model::RecordingLength length) {
  for (int i = 0; i < picker_->count(); ++i) {
    if (picker_->itemData(i).toLongLong() == static_cast<qlonglong>(length)) picker_->setCurrentIndex(i);
  }
}

bool FullRecordingBar::isRecording() const { return client_.fullRecording().has_value(); }

QString FullRecordingBar::costText() const {
  return QString::fromStdString(model::recording_text::cost(client_.recordingCost(), length_));
}

// isVisibleTo(this) tells whether the label would show if the bar did, so the answer does not
// depend on the bar being on screen.
QString FullRecordingBar::runningText() const { return running_->isVisibleTo(this) ? running_->text() : QString(); }

bool FullRecordingBar::helpShown() const { return popup_->isVisible(); }

// Without a recording the old text stays in the label, which refresh() hides in that state.
void FullRecordingBar::tick() {
  const auto& recording = client_.fullRecording();
  if (!recording) return;
  const double now = clock_ ? clock_() : client_.now();
  running_->setText(kRunningPrefix + QString::fromStdString(model::recording_text::running(*recording, now)));
}

void FullRecordingBar::refresh() {
  const bool recording = isRecording();
  mark_->setSymbol(recording ? "record.circle.fill" : "record.circle");
  mark_->setColor(recording ? AppTheme::red.in(palette()) : AppTheme::secondaryText(palette()));
  for (auto* w : std::initializer_list<QWidget*>{picker_, start_, findChild<QLabel*>(QStringLiteral("pickerCaption"))}) {
    if (w) w->setVisible(!recording);
  }
  running_->setVisible(recording);
  stop_->setVisible(recording);
  // Set even while Start is hidden, so the button is already right when it comes back.
  start_->setEnabled(client_.isConnected());
  const auto failure = client_.failures().find(QStringLiteral("AddWatch"));
  warning_->setVisible(failure != client_.failures().end());
  // The tool tip is read only when the entry exists, because the end iterator has no value to
  // read.
  if (failure != client_.failures().end()) warning_->setToolTip(plain_tool_tip(failure.value()));
  const QString cost = costText();
  popup_cost_->setText(cost);
  setToolTip(plain_tool_tip(
      QStringLiteral("Full recording. History keeps the apps that load the machine; this keeps every process. ") + cost));
  if (recording) {
    // Fills in the text at once instead of a second later. The timer starts only on a visible bar,
    // as showEvent() refreshes again later, and a running timer is left alone because restarting
    // it on every client signal would keep pushing the next tick back.
    tick();
    if (isVisible() && !timer_->isActive()) timer_->start();
  } else {
    timer_->stop();
  }
}

void FullRecordingBar::toggleHelp() {
  if (popup_->isVisible()) {
    popup_->hide();
    return;
  }
  // The size is settled first because the position is worked out from it. The popup is a window of
  // its own, so the button's rectangle is given in screen coordinates.
  popup_->adjustSize();
  popup_->move(popupPosition(QRect(help_->mapToGlobal(QPoint(0, 0)), help_->size()), popup_->size()));
  popup_->show();
}

void FullRecordingBar::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous events come from the window system, for example when a minimised window is
  // restored; hideEvent() skips them too, so poll and timer simply carry on.
  if (event->spontaneous()) return;
  if (!poll_) poll_ = client_.fullRecordingWhileOpen();
  // The widget already counts as visible here, so this call can start the timer that an earlier
  // refresh on the hidden bar did not.
  refresh();
}

void FullRecordingBar::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (event->spontaneous()) return;
  timer_->stop();
  // The popup is a separate window and would not disappear along with the bar.
  popup_->hide();
  poll_.reset();
}

}  // namespace ondara::ui
