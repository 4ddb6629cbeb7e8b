/*
 * Fills a slot with either a waiting placeholder or content made on demand. LoadingOrContent
 * switches between the two in setEmpty, building the content when data arrives and deleting it
 * when the slot is empty again. The placeholder's Spinner joins a shared clock when shown and
 * leaves it when hidden, so switching to content also ends its animation. The clock holds the step
 * that each spinner reads while painting, and its timer runs only while at least one spinner is
 * registered.
 */
#include "ondara/ui/kit/loading_or_content.hpp"

#include <QtCore/QSet>
#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "ondara/ui/kit/app_theme.hpp"

namespace ondara::ui {

namespace {
constexpr int kSpokes = 8;
}

namespace {

// One clock turns every spinner that is shown: a view waiting on several slots (the History tab
// before its first stored minute) repaints them in one pass a step rather than one pass each, at
// times of their own.
class SpinnerClock final : public QObject {
 public:
  static SpinnerClock& shared() {
    // Never deleted, so a Spinner destroyed late in the program's end can still call remove().
    static SpinnerClock* clock = new SpinnerClock;  // lives as long as the program
    return *clock;
  }
  int step() const { return step_; }
  void add(Spinner* spinner) {
    spinners_.insert(spinner);
    // Starting an active timer would restart its interval, so a spinner that joins later leaves
    // the beat of the others alone.
    if (!timer_.isActive()) timer_.start();
  }
  // May be called for a spinner that is not in the set: one that was hidden first is removed again
  // by its destructor.
  void remove(Spinner* spinner) {
    spinners_.remove(spinner);
    if (spinners_.isEmpty()) timer_.stop();
  }
  bool turns(const Spinner* spinner) const { return spinners_.contains(const_cast<Spinner*>(spinner)); }

 private:
  SpinnerClock() {
    timer_.setInterval(100);
    connect(&timer_, &QTimer::timeout, this, [this] {
      // One step each 100 ms over eight spokes gives a full turn in 0.8 seconds.
      step_ = (step_ + 1) % kSpokes;
      for (Spinner* s : std::as_const(spinners_)) s->update();
    });
  }
  QTimer timer_;
  QSet<Spinner*> spinners_;
  int step_ = 0;
};

}  // namespace

Spinner::Spinner(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAccessibleName(QStringLiteral("Loading"));
}

// The clock keeps bare pointers, so a spinner must leave it before its memory goes, or the next
// tick would call update() on a dead object.
Spinner::~Spinner() { SpinnerClock::shared().remove(this); }

bool Spinner::isTurning() const { return SpinnerClock::shared().turns(this); }

void Spinner::showEvent(QShowEvent*) { SpinnerClock::shared().add(this); }
void Spinner::hideEvent(QHideEvent*) { SpinnerClock::shared().remove(this); }

void Spinner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(width() / 2.0, height() / 2.0);
  const double radius = std::min(width(), height()) / 2.0;
  QColor ink = AppTheme::secondaryText(palette());
  for (int i = 0; i < kSpokes; ++i) {
    // Adding kSpokes keeps the remainder from going negative. At step 2, spoke 2 has age 0 and
    // full ink, spoke 1 has age 1, and spoke 3 has age (2 - 3 + 8) % 8 = 7 with an alpha of 0.23.
    const int age = (SpinnerClock::shared().step() - i + kSpokes) % kSpokes;  // 0: the newest spoke, darkest
    ink.setAlphaF(float(1.0 - age * 0.11));
    painter.setPen(QPen(ink, radius * 0.22, Qt::SolidLine, Qt::RoundCap));
    painter.save();
    painter.rotate(i * 360.0 / kSpokes);
    painter.drawLine(QPointF(0, -radius * 0.45), QPointF(0, -radius * 0.85));
    painter.restore();
  }
}

LoadingOrContent::LoadingOrContent(bool isEmpty, const QString& message, int height, MakeContent makeContent,
                                   QWidget* parent)
    : QWidget(parent), make_(std::move(makeContent)), layout_(new QVBoxLayout(this)),
      placeholder_(new QWidget), message_(new QLabel(message)) {
  layout_->setContentsMargins(0, 0, 0, 0);
  placeholder_->setObjectName(QStringLiteral("loadingPlaceholder"));
  placeholder_->setFixedHeight(height);
  placeholder_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* stack = new QVBoxLayout(placeholder_);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->addStretch(1);
  stack->addWidget(new Spinner, 0, Qt::AlignHCenter);
  message_->setTextFormat(Qt::PlainText);
  message_->setFont(AppTheme::font(TextStyle::Caption));
  message_->setAlignment(Qt::AlignHCenter);
  message_->setWordWrap(true);  // a long message never widens the slot
  message_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  QPalette secondary = message_->palette();
  secondary.setColor(QPalette::WindowText, AppTheme::secondaryText(palette()));
  message_->setPalette(secondary);
  stack->addWidget(message_);
  stack->addStretch(1);
  layout_->addWidget(placeholder_);
  empty_ = !isEmpty;  // so that setEmpty does its work
  setEmpty(isEmpty);
}

// Acts only on a change of state, so repeated calls with false keep the content that is there.
// Each turn from empty to filled calls make_ anew; nothing of the former content is reused.
void LoadingOrContent::setEmpty(bool empty) {
  if (empty == empty_) return;
  empty_ = empty;
  if (empty) {
    if (content_ != nullptr) {
      layout_->removeWidget(content_);
      // Deleted at once, so pointers that others took to this content end here.
      delete content_;
      content_ = nullptr;
    }
    placeholder_->show();
    return;
  }
  placeholder_->hide();
  // With no maker, or one that returns null, the slot stays blank with the placeholder hidden.
  content_ = make_ ? make_() : nullptr;
  if (content_ != nullptr) layout_->addWidget(content_);
}

void LoadingOrContent::setMessage(const QString& message) { message_->setText(message); }
QString LoadingOrContent::message() const { return message_->text(); }

}  // namespace ondara::ui
