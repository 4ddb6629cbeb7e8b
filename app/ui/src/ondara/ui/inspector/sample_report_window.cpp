/*
 * Shows one sample run in a top-level window of its own and lets the user copy or save what comes
 * back. showSample builds the window, adds it to a list shared by the whole process and starts the
 * run, whose callback hands the outcome to setOutcome. That stores the outcome, turns to the
 * report or the failure page and switches the buttons. copyReport and save then work from the
 * stored outcome, not from the text on display. The destructor takes the window off the list.
 */
#include "ondara/ui/inspector/sample_report_window.hpp"

#include <QtCore/QSaveFile>
#include <QtGui/QClipboard>
#include <QtGui/QFontDatabase>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

#include "ondara/core/inspector/sample_run.hpp"
#include "ondara/model/kit/shown_text.hpp"
#include "ondara/ui/kit/app_theme.hpp"
#include "ondara/ui/kit/popup_position.hpp"

namespace ondara::ui {
namespace {

// The list owns nothing: a QPointer turns null by itself once its window is destroyed, so readers
// must skip null entries. New windows are appended, which keeps the oldest first.
std::vector<QPointer<SampleReportWindow>>& sample_windows() {
  static std::vector<QPointer<SampleReportWindow>> windows;
  return windows;
}

}  // namespace

// Builds all three pages up front and starts nothing. The window is not put on the shared list
// here, so one built directly does not appear in openWindows.
SampleReportWindow::SampleReportWindow(std::int32_t pid, QString name, ProcessActions actions,
                                       QWidget* parent)
    : QWidget(parent, Qt::Window),
      pid_(pid),
      name_(std::move(name)),
      actions_(actions.withDefaults()) {
  setObjectName(QStringLiteral("sampleReportWindow"));
  // The title and the progress line take the name through shown_text, while name_ keeps it as
  // given for the file name.
  setWindowTitle(QString::fromStdString(
      model::sample_window_title(model::shown_text(name_.toStdString()), pid_)));
  setMinimumSize(640, 440);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(10);

  // A stacked widget shows the first page added to it, so the progress page must go in first to be
  // what the user sees until setOutcome.
  content_ = new QStackedWidget(this);
  auto* progress = new QWidget(content_);
  auto* progressColumn = new QVBoxLayout(progress);
  progressColumn->addStretch(1);
  auto* bar = new QProgressBar(progress);
  // An empty range makes Qt draw a busy bar with no percentage, as nothing here measures how far
  // the run has come.
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setMaximumWidth(240);
  progressColumn->addWidget(bar, 0, Qt::AlignHCenter);
  auto* label = new QLabel(
      QString::fromStdString(model::sample_progress_text(model::shown_text(name_.toStdString()))),
      progress);
  label->setTextFormat(Qt::PlainText);
  label->setObjectName(QStringLiteral("sampleProgress"));
  progressColumn->addWidget(label, 0, Qt::AlignHCenter);
  progressColumn->addStretch(1);
  content_->addWidget(progress);

  failure_ = new QLabel(content_);
  failure_->setObjectName(QStringLiteral("sampleFailure"));
  failure_->setTextFormat(Qt::PlainText);
  failure_->setWordWrap(true);
  failure_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  failure_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  QPalette orange = failure_->palette();
  orange.setColor(QPalette::WindowText, AppTheme::orange.in(*this));
  failure_->setPalette(orange);
  content_->addWidget(failure_);

  report_ = new QPlainTextEdit(content_);
  report_->setObjectName(QStringLiteral("sampleReport"));
  report_->setReadOnly(true);
  // Long report lines scroll sideways instead of wrapping, so the columns stay aligned in the
  // fixed-width font.
  report_->setLineWrapMode(QPlainTextEdit::NoWrap);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // The family comes from the system's fixed font, the size from the app's Caption style.
  mono.setPixelSize(AppTheme::font(TextStyle::Caption).pixelSize());
  report_->setFont(mono);
  content_->addWidget(report_);
  column->addWidget(content_, 1);

  auto* row = new QHBoxLayout;
  row->addStretch(1);
  copy_ = new QPushButton(QStringLiteral("Copy"), this);
  save_ = new QPushButton(QStringLiteral("Save\u2026"), this);
  // Both stay disabled until setOutcome brings a report.
  copy_->setEnabled(false);
  save_->setEnabled(false);
  row->addWidget(copy_);
  row->addWidget(save_);
  column->addLayout(row);
  connect(copy_, &QPushButton::clicked, this, &SampleReportWindow::copyReport);
  connect(save_, &QPushButton::clicked, this, &SampleReportWindow::save);
  // showSample centres the window by its size before showing it, so the size has to be settled
  // here.
  resize(640, 440);
}

SampleReportWindow::~SampleReportWindow() {
  auto& windows = sample_windows();
  // The QPointer to this window is not yet null while this destructor runs, hence the comparison
  // with this beside the null check.
  std::erase_if(windows,
                [this](const QPointer<SampleReportWindow>& w) { return w.isNull() || w == this; });
}

SampleReportWindow* SampleReportWindow::showSample(std::int32_t pid, const QString& name,
                                                   const QString& socket,
                                                   const ProcessActions& actions, QWidget* from) {
  auto* window = new SampleReportWindow(pid, name, actions);
  // Placed before it is shown: a window without a position of its own is put where the window
  // manager likes, which is often the screen's top-left corner, far from where it was asked for.
  const QWidget* over = from ? from->window() : nullptr;
  // With no origin window, or a hidden one, an empty rectangle is passed in place of its frame.
  window->move(centredOver(over && over->isVisible() ? over->frameGeometry() : QRect(), window->size()));
  // Set here and not in the constructor, so closing a directly built window does not delete it.
  window->setAttribute(Qt::WA_DeleteOnClose);
  sample_windows().emplace_back(window);
  // The path is read from the window's own actions_, which the constructor completed with
  // withDefaults, and not from the caller's argument.
  core::SampleRun::start(pid, socket, window->actions_.ondacPath(), window,
                         [window](const model::SampleOutcome& o) { window->setOutcome(o); });
  window->show();
  window->raise();
  window->activateWindow();
  return window;
}

std::vector<SampleReportWindow*> SampleReportWindow::openWindows() {
  std::vector<SampleReportWindow*> out;
  for (const auto& w : sample_windows()) {
    if (!w.isNull()) out.push_back(w.data());
  }
  return out;
}

// Can be called again: the later outcome replaces the stored one, and page and buttons follow it.
// Any kind other than Report lands on the failure page with both buttons disabled.
void SampleReportWindow::setOutcome(const model::SampleOutcome& outcome) {
  outcome_ = outcome;
  const bool report = outcome.kind == model::SampleOutcome::Kind::Report;
  if (report) {
    report_->setPlainText(QString::fromStdString(model::shown_report(outcome.text)));
    content_->setCurrentWidget(report_);
  } else {
    failure_->setText(QString::fromStdString(model::shown_report(outcome.text)));
    content_->setCurrentWidget(failure_);
  }
  copy_->setEnabled(report);
  save_->setEnabled(report);
}

QString SampleReportWindow::proposedFileName() const {
  return QString::fromStdString(model::sample_file_name(name_.toStdString(), pid_));
}

// Copies the outcome's text as received, without the shown_report pass made for display. Called
// without a report, it sets an empty text on the clipboard.
void SampleReportWindow::copyReport() {
  const bool report = outcome_ && outcome_->kind == model::SampleOutcome::Kind::Report;
  QGuiApplication::clipboard()->setText(report ? QString::fromStdString(outcome_->text)
                                               : QString());
}

void SampleReportWindow::save() {
  if (!outcome_ || outcome_->kind != model::SampleOutcome::Kind::Report) return;
  // The lambda takes its own copy of the bytes, so a path chosen after the window has closed still
  // gets the whole report; self is needed only to show an error.
  const QByteArray bytes = QByteArray::fromStdString(outcome_->text);
  QPointer<SampleReportWindow> self(this);
  actions_.saveDialog(this, proposedFileName(), [self, bytes](const QString& path) {
    // QSaveFile writes to a temporary file and replaces the target on commit. After a short write
    // commit is not reached, and an existing file at that path keeps its old content.
    QSaveFile file(path);
    QString error;
    if (!file.open(QIODevice::WriteOnly)) {
      error = file.errorString();
    } else if (file.write(bytes) != bytes.size() || !file.commit()) {
      error = file.errorString();
    }
    if (!error.isEmpty() && self) {
      showProcessActionFailure(self, QStringLiteral("The sample was not saved"),
                               path + QStringLiteral(": ") + error);
    }
  });
}

}  // namespace ondara::ui
