/*
 * Lays out the settings as one scrolling form inside a stacked widget, with an attributions page
 * added to the stack when first asked for. The constructor fills in missing hooks, builds the
 * form, connects the change signals and then refreshes; this order matters because building reads
 * the hooks and refreshing writes to the built widgets. State flows one way: refresh() copies what
 * the daemon client, alert preferences and network identity report into the controls, while clicks
 * write a preference or send a request. Controls backed by the daemon keep the reported value
 * until a new one arrives. The form is assembled from small helpers here: a note that hides itself
 * when empty, a stepper that only asks for a new value, and sections for builds and login.
 */
#include "ondara/ui/settings/settings_view.hpp"

#include <algorithm>

#include <QtCore/QEvent>
#include <QtCore/QFileInfo>
#include <QtCore/QSignalBlocker>
#include <QtCore/QStandardPaths>
#include <QtGui/QTextLayout>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyle>
#include <QtWidgets/QToolTip>
#include <QtWidgets/QVBoxLayout>

#include "ondara/core/link/daemon_client.hpp"
#include "ondara/core/network/network_identity.hpp"
#include "ondara/core/network/public_ip_lookup.hpp"
#include "ondara/core/settings/login_item_model.hpp"
#include "ondara/core/shell/agent_request.hpp"
#include "ondara/core/shell/shared_preferences.hpp"
#include "ondara/core/tray/menu_bar_sampler.hpp"
#include "ondara/model/kit/traffic_breakdown.hpp"
#include "ondara/model/network/network_texts.hpp"
#include "ondara/model/wire/tool_records.hpp"
#include "ondara/ui/kit/app_theme.hpp"
#include "ondara/ui/kit/as_link.hpp"
#include "ondara/ui/kit/monitor_notes.hpp"
#include "ondara/ui/settings/about_section.hpp"
#include "ondara/ui/settings/alert_preferences.hpp"
#include "ondara/ui/settings/attributions.hpp"
#include "ondara/ui/settings/menu_bar_settings_view.hpp"
#include "ondara/ui/settings/remedy_settings_section.hpp"
#include "ondara/ui/kit/tool_tip.hpp"

namespace ondara::ui {
namespace settings_form {

// NoteText::relayout() stops laying out at this line and puts the ellipsis there.
constexpr int kMaxLines = 3;
// Longer outside texts are cut before they are laid out at all.
constexpr qsizetype kMaxShownChars = 2000;
// Tooltips get a shorter cut than the stored text, so a long failure message does not fill the
// screen.
constexpr qsizetype kMaxTipChars = 600;

// A string_view need not end in a null byte, so the length is passed along with the pointer.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// A section: its title in the headline style over its rows.
QWidget* section(const QString& title, QWidget* content, QWidget* parent) {
  auto* box = new QWidget(parent);
  box->setObjectName(QStringLiteral("settingsSection"));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  auto* heading = new QLabel(title, box);
  heading->setObjectName(QStringLiteral("sectionTitle"));
  heading->setTextFormat(Qt::PlainText);
  heading->setFont(AppTheme::font(TextStyle::Headline));
  column->addWidget(heading);
  // Content may arrive without a parent, as column_widget() returns it. From here the box owns it
  // and deletes it with the section.
  content->setParent(box);
  column->addWidget(content);
  return box;
}

// The widget is returned without a parent and its layout through the reference, so the caller must
// place it in a parent that will own it. The callers here hand it to section().
QWidget* column_widget(QVBoxLayout*& layout, int spacing = 6) {
  auto* w = new QWidget;
  layout = new QVBoxLayout(w);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  return w;
}

// A label on the left and its value on the right.
QWidget* labelled_row(const QString& label, QLabel*& value, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  auto* name = new QLabel(label, row);
  name->setTextFormat(Qt::PlainText);
  // The caller's pointer is set here, so it may be used only after this call has returned; what it
  // held before is overwritten.
  value = new QLabel(row);
  value->setTextFormat(Qt::PlainText);
  value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  value->setTextInteractionFlags(Qt::TextSelectableByMouse);
  value->setWordWrap(true);
  line->addWidget(name, 0, Qt::AlignTop);
  line->addWidget(value, 1);
  return row;
}

// Failures are keyed by the daemon method's name, so the string must match that name exactly. No
// entry gives nullopt, which callers take as nothing to report.
std::optional<QString> failure_of(const core::DaemonClient& client, const char* method) {
  const QString key = QString::fromLatin1(method);
  if (!client.failures().contains(key)) return std::nullopt;
  return client.failures().value(key);
}

// The interval picker's choices, in order.
const std::vector<model::NetworkInterval>& interval_choices() {
  // The picker is filled in this order and its index is used directly as an index into this list,
  // both when a choice is sent and when the reported one is selected. Index 3, for example, is
  // every(15). Reordering is harmless only because both sides read the same list.
  static const std::vector<model::NetworkInterval> choices{
      model::NetworkInterval::automatic(), model::NetworkInterval::every(5),  model::NetworkInterval::every(10),
      model::NetworkInterval::every(15),   model::NetworkInterval::every(30), model::NetworkInterval::every(60)};
  return choices;
}

// The scrolling page: as tall as its rows need at its width, never taller.
class FormPage final : public QWidget {
 public:
  // Both hints use the height for the current width, so the scroll area sees the wrapped height of
  // the notes and not the one of an unwrapped line.
  QSize sizeHint() const override { return {QWidget::sizeHint().width(), heightAt(width())}; }
  QSize minimumSizeHint() const override { return {0, heightAt(width())}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override { return heightAt(w); }

 private:
  int heightAt(int w) const {
    // Qt may ask for a size before a layout is installed. The width is raised to at least 1 below
    // because a page not yet sized can report 0.
    if (layout() == nullptr) return 0;
    return layout()->totalHeightForWidth(std::max(w, 1));
  }
};

}  // namespace settings_form

using settings_form::qs;

// --- NoteText

NoteText::NoteText(Tone tone, QWidget* parent) : QLabel(parent), tone_(tone) {
  // Notes carry text from outside, such as daemon failures. Plain text keeps any markup in it
  // visible as characters instead of letting the label interpret it.
  setTextFormat(Qt::PlainText);
  setWordWrap(true);
  setFont(AppTheme::font(TextStyle::Caption));
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  recolour();
  // A note starts hidden and takes no room in its layout; setNote() shows it once there is text.
  hide();
}

void NoteText::setTone(Tone tone) {
  if (tone == tone_) return;
  tone_ = tone;
  recolour();
}

// The single entry for changing a note: it stores the full text, sets the tooltip, lays out the
// visible part and decides visibility. Passing nullopt and passing an empty string both hide the
// note.
void NoteText::setNote(const std::optional<QString>& text) {
  QString next = text.value_or(QString());
  if (next.size() > settings_form::kMaxShownChars) next = next.left(settings_form::kMaxShownChars);
  // Refreshes repeat the same text often, so nothing is done when text and visibility already
  // agree. isHidden() tells whether this widget itself was hidden; isVisible() would also be false
  // on a page that is not on screen and would force the work each time.
  if (next == full_ && isHidden() == next.isEmpty()) return;
  full_ = next;
  // No real width equals -1, so the next resize lays the text out again even if the width stays as
  // it was.
  laid_width_ = -1;
  if (full_.isEmpty()) {
    clear();
    setToolTip(QString());
    hide();
    return;
  }
  // A text of 1000 characters gives a tooltip of 600 and an ellipsis; one of 600 or fewer is shown
  // whole. This is where a reader finds more of a note that was cut to three lines.
  QString tip = full_.left(settings_form::kMaxTipChars);
  if (tip.size() < full_.size()) tip += QStringLiteral("…");
  setToolTip(plain_tool_tip(tip));
  relayout();
  show();
}

QSize NoteText::minimumSizeHint() const {
  // Never wider than asked for: the form gives the width, the text wraps into it.
  // The height follows the width given (heightForWidth); a narrow guess here would only pad
  // the form with empty space.
  return {0, fontMetrics().lineSpacing()};
}

void NoteText::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  // Setting new text can change the height and cause another resize event. Comparing only the
  // width ends that cycle, because relayout() records the width it worked for.
  if (width() != laid_width_) relayout();
}

void NoteText::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  // The secondary colour is derived from the palette and the warning colour is looked up for this
  // widget, so both are worked out again when palette or style change.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) recolour();
}

void NoteText::recolour() {
  QPalette p = palette();
  p.setColor(QPalette::WindowText,
             tone_ == Tone::Warning ? AppTheme::orange.in(*this) : AppTheme::secondaryText(p));
  // setPalette() raises a PaletteChange event, which calls this method again through
  // changeEvent(). The comparison stops the recursion once the colour is in place.
  if (p != palette()) setPalette(p);
}

void NoteText::relayout() {
  // The text as laid out at the current width, cut after three lines with an ellipsis.
  const int width = std::max(this->width(), 40);
  // The true width is stored, not the one raised to 40, because resizeEvent() compares it with
  // width(). With the raised value, a label 20 pixels wide would never match and would be laid out
  // on every resize.
  laid_width_ = this->width();
  // Tabs are replaced one for one, so the text keeps its length and the line positions found below
  // are valid in it.
  QString plain = full_;
  plain.replace(QLatin1Char('\t'), QLatin1Char(' '));
  QTextLayout layout(plain, font());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  int lines = 0;
  qsizetype last_start = 0;
  bool cut = false;
  while (true) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    // Layout stops at the third line; the text is cut if anything lies beyond that line. If the
    // third line starts at 140 and holds 60 characters, a text of 200 ends exactly there and is
    // left whole, while one of 201 is cut.
    if (++lines == settings_form::kMaxLines) {
      last_start = line.textStart();
      cut = line.textStart() + line.textLength() < plain.size();
      break;
    }
  }
  layout.endLayout();
  // A text that fits is handed over without manual breaks, and the label's own word wrap produces
  // the lines.
  if (!cut) {
    setText(plain);
    return;
  }
  // The third line holds what fits of the rest, ending in an ellipsis.
  QString rest = plain.mid(last_start, 4 * width);
  // The tail has to stay on one line, and a line break inside it would start a fourth.
  rest.replace(QLatin1Char('\n'), QLatin1Char(' '));
  // An ellipsis is added before eliding, so the line ends in one even when everything left happens
  // to fit. A result that still lacks it gets one below, since it is the sign that text is
  // missing.
  QString tail = QFontMetrics(font()).elidedText(rest + QStringLiteral(" …"), Qt::ElideRight, width);
  if (!tail.endsWith(QStringLiteral("…"))) tail += QStringLiteral("…");
  // The first two lines come from the text unchanged and wrap in the label as before; only the
  // third is replaced.
  setText(plain.left(last_start) + tail);
}

// --- Stepper

Stepper::Stepper(std::int64_t min, std::int64_t max, QWidget* parent) : QWidget(parent), min_(min), max_(max) {
  auto* line = new QHBoxLayout(this);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(4);
  label_ = new QLabel(this);
  label_->setTextFormat(Qt::PlainText);
  // Focus is allowed on both buttons below, so the value can be changed from the keyboard as well.
  up_ = new QToolButton(this);
  up_->setText(QStringLiteral("▲"));
  up_->setAutoRaise(true);
  down_ = new QToolButton(this);
  down_->setText(QStringLiteral("▼"));
  down_->setAutoRaise(true);
  for (QToolButton* b : {up_, down_}) {
    b->setFocusPolicy(Qt::StrongFocus);
    b->setFont(AppTheme::font(TextStyle::Caption));
  }
  line->addWidget(label_);
  line->addStretch(1);
  line->addWidget(down_);
  line->addWidget(up_);
  connect(up_, &QToolButton::clicked, this, [this] { step(+1); });
  connect(down_, &QToolButton::clicked, this, [this] { step(-1); });
  // Gives the buttons a general name at once, so they are never without one if the owner sets no
  // subject.
  setSubject(QString());
}

void Stepper::setSubject(const QString& subject) {
  const QString what = subject.isEmpty() ? QStringLiteral("the value") : subject;
  // The buttons show only a triangle, so a screen reader depends on this name. The tooltip reuses
  // it so the two cannot drift apart.
  up_->setAccessibleName(QStringLiteral("Increase ") + what);
  down_->setAccessibleName(QStringLiteral("Decrease ") + what);
  up_->setToolTip(up_->accessibleName());
  down_->setToolTip(down_->accessibleName());
}

QString Stepper::text() const { return label_->text(); }

// Gives the value one step away, or nullopt if there is none. A value outside the range moves to
// the nearest limit, and only towards it: for 2 to 10, a 1 goes up to 2 and has no way down, and a
// 12 goes down to 10. Inside the range, 10 has no step up. Comparing with the limit before adding
// also keeps the sum from overflowing.
std::optional<std::int64_t> Stepper::target(std::int64_t value, int direction, std::int64_t min, std::int64_t max) {
  if (value < min) return direction > 0 ? std::optional<std::int64_t>(min) : std::nullopt;
  if (value > max) return direction < 0 ? std::optional<std::int64_t>(max) : std::nullopt;
  if (direction > 0) return value < max ? std::optional<std::int64_t>(value + 1) : std::nullopt;
  return value > min ? std::optional<std::int64_t>(value - 1) : std::nullopt;
}

// Does not clamp the value: it shows what it is given with the caller's wording, and enables a
// button exactly when target() finds a step in that direction.
void Stepper::setValue(std::int64_t value, const QString& text) {
  value_ = value;
  label_->setText(text);
  up_->setEnabled(target(value, +1, min_, max_).has_value());
  down_->setEnabled(target(value, -1, min_, max_).has_value());
}

// Emits the wanted value but leaves value_ and the label alone. The owner decides and answers with
// setValue(), so a refused request leaves the old number standing.
void Stepper::step(int direction) {
  if (const auto next = target(value_, direction, min_, max_)) emit stepRequested(*next);
}

// --- BuildWarningSection

BuildWarningSection::BuildWarningSection(core::DaemonClient& client, QWidget* parent)
    : QWidget(parent), client_(client) {
  setObjectName(QStringLiteral("buildWarning"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  using Settings = model::BuildWarningSettings;
  // The limits come from the model, so the buttons stop where the model's range ends.
  builds_ = new Stepper(Settings::kMinBuilds, Settings::kMaxBuilds, this);
  builds_->setObjectName(QStringLiteral("buildsStepper"));
  builds_->setSubject(QStringLiteral("the number of builds"));
  minutes_ = new Stepper(Settings::kMinMinutes, Settings::kMaxMinutes, this);
  minutes_->setObjectName(QStringLiteral("minutesStepper"));
  minutes_->setSubject(QStringLiteral("the minutes"));
  note_ = new NoteText(NoteText::Tone::Secondary, this);
  note_->setNote(kNote);
  state_ = new NoteText(NoteText::Tone::Secondary, this);
  state_->setObjectName(QStringLiteral("buildWarningState"));
  refused_ = new NoteText(NoteText::Tone::Warning, this);
  refused_->setObjectName(QStringLiteral("buildWarningRefused"));
  column->addWidget(builds_);
  column->addWidget(minutes_);
  column->addWidget(note_);
  column->addWidget(state_);
  column->addWidget(refused_);
  connect(builds_, &Stepper::stepRequested, this, [this](std::int64_t b) {
    // The daemon call takes both numbers, so the one not clicked is read from the settings as
    // reported at that moment. With 3 builds and 5 minutes reported, a step up here sends (4, 5).
    // Without settings the click sends nothing.
    if (const auto& s = client_.buildWarningSettings()) client_.setBuildWarning(b, s->min_minutes);
  });
  connect(minutes_, &Stepper::stepRequested, this, [this](std::int64_t m) {
    if (const auto& s = client_.buildWarningSettings()) client_.setBuildWarning(s->min_builds, m);
  });
  connect(&client_, &core::DaemonClient::changed, this, [this] { refresh(); });
  refresh();
}

// Asks for the settings on each show, and the answer comes back through the client's changed
// signal into refresh().
void BuildWarningSection::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  client_.fetchBuildWarning();
}

// Shows one of three states: the reported settings, the reason they could not be read, or a
// waiting text. Reported settings win, so a later failed read does not take away values that are
// still known.
void BuildWarningSection::refresh() {
  const auto& settings = client_.buildWarningSettings();
  builds_->setVisible(settings.has_value());
  minutes_->setVisible(settings.has_value());
  note_->setVisible(settings.has_value());
  if (settings) {
    builds_->setValue(settings->min_builds,
                      QString::fromStdString(model::BuildWarningSettings::builds_label(settings->min_builds)));
    minutes_->setValue(settings->min_minutes,
                       QString::fromStdString(model::BuildWarningSettings::minutes_label(settings->min_minutes)));
    state_->setNote(std::nullopt);
  } else if (const auto failure = settings_form::failure_of(client_, "GetBuildWarning")) {
    state_->setTone(NoteText::Tone::Warning);
    state_->setNote(QStringLiteral("Unavailable: ") + *failure);
  } else {
    state_->setTone(NoteText::Tone::Secondary);
    state_->setNote(QStringLiteral("Reading from the daemon…"));
  }
  // Kept apart from the state note, because a refused change can stand next to valid settings: the
  // steppers show the old numbers and this line says why.
  const auto refused = settings_form::failure_of(client_, "SetBuildWarning");
  refused_->setNote(refused ? std::optional<QString>(QStringLiteral("Not changed: ") + *refused) : std::nullopt);
}

// --- LoginItemToggle

LoginItemToggle::LoginItemToggle(std::unique_ptr<core::LoginItemModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
  setObjectName(QStringLiteral("loginItem"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  toggle_ = new QCheckBox(QStringLiteral("Open Ondara at login"), this);
  toggle_->setObjectName(QStringLiteral("loginToggle"));
  line_ = new NoteText(NoteText::Tone::Secondary, this);
  line_->setObjectName(QStringLiteral("loginStatusLine"));
  failure_ = new NoteText(NoteText::Tone::Warning, this);
  failure_->setObjectName(QStringLiteral("loginFailure"));
  column->addWidget(toggle_);
  column->addWidget(line_);
  column->addWidget(failure_);
  connect(toggle_, &QCheckBox::clicked, this, [this](bool on) {
    refresh();  // the stored status stays shown until the handler stored the outcome
    model_->setEnabled(on);
  });
  // The model reports back through this signal, which replaces the old state put back by the click
  // handler above.
  connect(model_.get(), &core::LoginItemModel::changed, this, [this] { refresh(); });
  refresh();
}

// Defined here because deleting through the unique_ptr needs the complete LoginItemModel type.
LoginItemToggle::~LoginItemToggle() = default;

void LoginItemToggle::refresh() {
  // setChecked() emits toggled when the state changes; the blocker keeps this update silent for
  // anything that listens to the box.
  const QSignalBlocker block(toggle_);
  toggle_->setChecked(model_->isOn());
  line_->setNote(model_->statusLine());
  failure_->setNote(model_->failure());
}

// --- SettingsView

SettingsView::SettingsView(core::DaemonClient& client, QWidget* parent) : SettingsView(client, Hooks{}, parent) {}

// Each hook left empty gets its default here, so later code can call the hooks filled below
// without testing them. Hooks given by the caller are kept, which allows the view to run on other
// stores and services.
SettingsView::SettingsView(core::DaemonClient& client, Hooks hooks, QWidget* parent)
    : QStackedWidget(parent), client_(client), hooks_(std::move(hooks)) {
  setObjectName(QStringLiteral("settingsView"));
  // Must come first: the defaults that follow capture this store or read from it. They hold a
  // plain pointer, so the store has to outlive the hooks.
  if (hooks_.preferences == nullptr) hooks_.preferences = &core::SharedPreferences::defaults();
  if (!hooks_.postPreferences) {
    core::PreferenceStore* store = hooks_.preferences;
    hooks_.postPreferences = [store] { core::SharedPreferences::postChanged(*store); };
  }
  if (!hooks_.observePreferences) {
    core::PreferenceStore* store = hooks_.preferences;
    hooks_.observePreferences = [store](std::function<void()> reload) {
      return core::SharedPreferences::observe(std::move(reload), core::SharedPreferences::bus(), *store);
    };
  }
  if (hooks_.alerts == nullptr) {
    // Owned by the view only when the caller gave none; a pointer passed in stays the caller's to
    // delete.
    owned_alerts_ = std::make_unique<AlertPreferences>(AlertPreferences::sharedStore());
    hooks_.alerts = owned_alerts_.get();
  }
  if (hooks_.network == nullptr) hooks_.network = &core::NetworkIdentity::shared();
  if (hooks_.sampler == nullptr) hooks_.sampler = &core::MenuBarSampler::shared();
  if (!hooks_.authorize) hooks_.authorize = [] { core::AgentRequest::send(core::AgentRequest::kAuthorizeDaemon); };
  if (!hooks_.authorizeAvailable) {
    hooks_.authorizeAvailable = [] {
      // Authorizing counts as possible only with both a running systemd, seen by its runtime
      // directory, and pkexec on the search path.
      return QFileInfo(QStringLiteral("/run/systemd/system")).isDir() &&
             !QStandardPaths::findExecutable(QStringLiteral("pkexec")).isEmpty();
    };
  }
  if (!hooks_.lookupInfo) {
    // The stored sources come first and the shipped ones apply only if none are stored. If both
    // are empty, the text tells where to add sources instead of describing a lookup.
    model::PublicIpSources sources = core::PublicIpLookup::read_settings(*hooks_.preferences);
    if (sources.empty()) sources = core::PublicIpLookup::shipped_defaults();
    QStringList dns;
    QStringList https;
    for (const auto& s : sources.dns) dns << QString::fromStdString(s.name);
    for (const auto& s : sources.https) https << QString::fromStdString(s.name);
    hooks_.lookupInfo = sources.empty() ? noLookupSourceText(core::SharedPreferences::defaultPath())
                                         : lookupInfoText(dns, https);
  }
  // Looked for once per show, not on every change of the client.
  authorize_available_ = hooks_.authorizeAvailable();
  // Needs the hooks complete, lookupInfo above all, which buildNetwork() dereferences. It also has
  // to run before the connections and the first refresh(), because those use the widgets it
  // creates.
  build();
  connect(&client_, &core::DaemonClient::changed, this, [this] { refresh(); });
  connect(hooks_.alerts, &AlertPreferences::changed, this, [this] { refresh(); });
  connect(hooks_.network, &core::NetworkIdentity::changed, this, [this] { refreshNetwork(); });
  // The two lookup switches are shown from cached copies, so a change of the stored preferences
  // must reload them before refresh() paints.
  preferences_observer_ = hooks_.observePreferences([this] {
    reloadPreferences();
    refresh();
  });
  reloadPreferences();
  refresh();
}

SettingsView::~SettingsView() = default;

// Names are listed in brackets after each group, and an empty list leaves the brackets out: two
// servers A and B give "Asks public DNS servers (A, B)", none gives just "Asks public DNS
// servers".
QString SettingsView::lookupInfoText(const QStringList& dns, const QStringList& https) {
  const auto named = [](const QStringList& names) {
    return names.isEmpty() ? QString() : QStringLiteral(" (") + names.join(QStringLiteral(", ")) + QLatin1Char(')');
  };
  return QStringLiteral("Asks public DNS servers") + named(dns) +
         QStringLiteral(" for the public IPv4 and IPv6 address, then STUN servers, then HTTPS services") +
         named(https) +
         QStringLiteral(" if no answer comes; the fastest answer wins. Asked again a few seconds later. The "
                        "country and network of the public address come from the offline database.");
}

QString SettingsView::noLookupSourceText(const QString& file) {
  return QStringLiteral("No DNS, STUN or HTTPS source is set for the public address: add them to the group "
                        "[publicAddress] of ") +
         file + QLatin1Char('.');
}

// Joins what is known: address and interface give "address (eth0)", an interface alone gives
// "(eth0)", and neither gives a dash. An empty string counts as missing.
QString SettingsView::localText(const std::optional<std::string>& ip, const std::optional<std::string>& interface) {
  QStringList parts;
  if (ip && !ip->empty()) parts << QString::fromStdString(*ip);
  if (interface && !interface->empty()) parts << QStringLiteral("(") + QString::fromStdString(*interface) + QStringLiteral(")");
  return parts.isEmpty() ? QStringLiteral("—") : parts.join(QLatin1Char(' '));
}

void SettingsView::build() {
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(QStringLiteral("settingsScroll"));
  // The form takes the viewport's width. With the horizontal bar switched off, long texts have to
  // wrap, and the height then follows from the width.
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Has no parent until setWidget() at the end of this method passes it to the scroll area.
  form_ = new settings_form::FormPage;
  form_->setObjectName(QStringLiteral("settingsForm"));
  auto* column = new QVBoxLayout(form_);
  column->setContentsMargins(20, 16, 20, 20);
  column->setSpacing(18);
  // The scroll area sizes the form by its height for the width; a minimum height from the
  // layout (wrapped texts at their narrowest) would only add empty space at the end.
  column->setSizeConstraint(QLayout::SetNoConstraint);

  // 1. General
  core::LoginItemModel::Options login;
  // The login model works on the same store and observer as the rest of the view, so a change seen
  // by one is seen by the other.
  login.store = hooks_.preferences;
  login.send = hooks_.setLoginItem;
  login.observe = hooks_.observePreferences;
  login_ = new LoginItemToggle(std::make_unique<core::LoginItemModel>(std::move(login)));
  column->addWidget(settings_form::section(QStringLiteral("General"), login_, form_));

  // 2. The tray icon (a menu-bar extra where the design comes from; a tray on this desktop)
  menu_bar_ = new MenuBarSettingsView(*hooks_.sampler);
  column->addWidget(settings_form::section(QStringLiteral("Tray icon"), menu_bar_, form_));

  // 3. Notifications
  {
    QVBoxLayout* rows = nullptr;
    QWidget* content = settings_form::column_widget(rows);
    alerts_toggle_ = new QCheckBox(QStringLiteral("Notify when a condition stays critical"), content);
    alerts_toggle_->setObjectName(QStringLiteral("alertsToggle"));
    rows->addWidget(alerts_toggle_);
    auto* note = new NoteText(NoteText::Tone::Secondary, content);
    note->setNote(QStringLiteral(
        "Memory pressure, swap growth, load, thermal, and processes critical for over a minute. Once per episode, "
        "at most every 15 minutes per condition. Also parallel compiler builds, once per episode."));
    rows->addWidget(note);
    alerts_problem_ = new NoteText(NoteText::Tone::Warning, content);
    alerts_problem_->setObjectName(QStringLiteral("alertsProblem"));
    rows->addWidget(alerts_problem_);
    // Nothing is painted here. The constructor connects the changed signal of the alert
    // preferences to refresh(), which brings the stored outcome and any problem text back.
    connect(alerts_toggle_, &QCheckBox::clicked, this, [this](bool on) { hooks_.alerts->setEnabled(on); });
    column->addWidget(settings_form::section(QStringLiteral("Notifications"), content, form_));
  }

  // 4. Network
  column->addWidget(settings_form::section(QStringLiteral("Network"), buildNetwork(), form_));
  // 5. Monitoring
  column->addWidget(settings_form::section(QStringLiteral("Monitoring"), buildMonitoring(), form_));
  // 6. Parallel builds
  builds_ = new BuildWarningSection(client_);
  column->addWidget(settings_form::section(QStringLiteral("Parallel builds"), builds_, form_));
  // 7. Actions
  actions_ = new RemedySettingsSection(client_);
  column->addWidget(settings_form::section(QStringLiteral("Actions"), actions_, form_));
  // 8. Severity thresholds
  column->addWidget(
      settings_form::section(QStringLiteral("Severity thresholds (base values)"), buildThresholds(), form_));
  // 9. About
  auto* about = new AboutSection;
  connect(about, &AboutSection::attributionsRequested, this, [this] { showAttributions(); });
  // The About section carries its own title.
  about->setParent(form_);
  column->addWidget(about);
  // Takes up spare height at the end, so the sections keep together at the top of a tall window.
  column->addStretch(1);

  // Done once the form has its layout and rows, as QScrollArea expects for a widget to become
  // visible. The scroll area owns the form from here.
  scroll_->setWidget(form_);
  // The first page added to a QStackedWidget becomes the current one, so the view opens on the
  // form.
  addWidget(scroll_);
}

QWidget* SettingsView::buildNetwork() {
  QVBoxLayout* rows = nullptr;
  QWidget* content = settings_form::column_widget(rows);
  public_lookup_ = new QCheckBox(QStringLiteral("Look up the public address and its country"), content);
  public_lookup_->setObjectName(QStringLiteral("publicLookupToggle"));
  rows->addWidget(public_lookup_);
  {
    auto* line = new QWidget(content);
    auto* h = new QHBoxLayout(line);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(4);
    auto* note = new NoteText(NoteText::Tone::Secondary, line);
    note->setNote(QStringLiteral(
        "Asked when the network changes, never on a timer. The local address never leaves this machine."));
    auto* info = new QToolButton(line);
    info->setObjectName(QStringLiteral("lookupInfo"));
    info->setIcon(style()->standardIcon(QStyle::SP_MessageBoxInformation));
    info->setIconSize(QSize(14, 14));
    info->setAutoRaise(true);
    info->setAccessibleName(QStringLiteral("More information"));
    // Relies on the constructor having set lookupInfo before build(); dereferencing an empty
    // optional would be undefined.
    info->setToolTip(plain_tool_tip(*hooks_.lookupInfo));
    // Shows the same text on a click, so it can be reached without hovering. The button is the
    // context object, so the connection and its captured pointer end with it.
    connect(info, &QToolButton::clicked, info, [info, text = *hooks_.lookupInfo] {
      QToolTip::showText(info->mapToGlobal(QPoint(0, info->height())), plain_tool_tip(text), info);
    });
    h->addWidget(note, 1);
    h->addWidget(info, 0, Qt::AlignTop);
    rows->addWidget(line);
  }
  rows->addWidget(settings_form::labelled_row(QStringLiteral("Local"), local_value_, content));
  local_value_->setObjectName(QStringLiteral("localValue"));
  // An empty container for the public address rows; refreshPublicRows() fills and empties it while
  // its place in the column stays fixed.
  public_rows_ = new QWidget(content);
  public_layout_ = new QVBoxLayout(public_rows_);
  public_layout_->setContentsMargins(0, 0, 0, 0);
  public_layout_->setSpacing(4);
  rows->addWidget(public_rows_);
  lookup_problem_ = new NoteText(NoteText::Tone::Warning, content);
  lookup_problem_->setObjectName(QStringLiteral("lookupProblem"));
  rows->addWidget(lookup_problem_);
  reverse_dns_ = new QCheckBox(QStringLiteral("Look up host names of remote addresses"), content);
  reverse_dns_->setObjectName(QStringLiteral("reverseDnsToggle"));
  rows->addWidget(reverse_dns_);
  auto* reverse_note = new NoteText(NoteText::Tone::Secondary, content);
  reverse_note->setNote(QStringLiteral(
      "Reverse DNS through the system resolver, never for local or private addresses. Off: only addresses and "
      "known ranges are shown."));
  rows->addWidget(reverse_note);

  detail_state_ = new NoteText(NoteText::Tone::Secondary, content);
  detail_state_->setObjectName(QStringLiteral("detailState"));
  rows->addWidget(detail_state_);
  detail_toggle_ = new QCheckBox(QStringLiteral("Network detail (bytes per host)"), content);
  detail_toggle_->setObjectName(QStringLiteral("detailToggle"));
  rows->addWidget(detail_toggle_);
  detail_note_ = new NoteText(NoteText::Tone::Secondary, content);
  detail_note_->setNote(QStringLiteral(
      "Off: the daemon counts traffic totals per process only. It keeps no host list and does not scan live "
      "connections."));
  rows->addWidget(detail_note_);
  detail_refused_ = new NoteText(NoteText::Tone::Warning, content);
  detail_refused_->setObjectName(QStringLiteral("detailRefused"));
  rows->addWidget(detail_refused_);

  // Label, picker and note sit in one widget, so refresh() can hide them together while no
  // interval is reported.
  interval_group_ = new QWidget(content);
  {
    auto* group = new QVBoxLayout(interval_group_);
    group->setContentsMargins(0, 0, 0, 0);
    group->setSpacing(4);
    auto* line = new QWidget(interval_group_);
    auto* h = new QHBoxLayout(line);
    h->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(QStringLiteral("Network rate interval"), line);
    interval_ = new QComboBox(line);
    interval_->setObjectName(QStringLiteral("intervalPicker"));
    interval_->setAccessibleName(QStringLiteral("Network rate interval"));
    label->setBuddy(interval_);
    for (const auto& choice : settings_form::interval_choices()) interval_->addItem(QString::fromStdString(choice.label()));
    h->addWidget(label);
    h->addStretch(1);
    h->addWidget(interval_);
    group->addWidget(line);
    auto* note = new NoteText(NoteText::Tone::Secondary, interval_group_);
    note->setNote(QStringLiteral(
        "Auto: every 5 s while this window is open, every 15 s when it is not. Longer uses less CPU; per-process "
        "network rates update less often and lag by up to one interval, and a process that exits between two "
        "readings loses its last share. Per-host totals keep every byte."));
    group->addWidget(note);
  }
  rows->addWidget(interval_group_);

  // The order matters: the value is stored before others are told, and the cached copy is reloaded
  // before refresh() paints, or the box would jump back to its old state.
  connect(public_lookup_, &QCheckBox::clicked, this, [this](bool on) {
    core::SharedPreferences::write(*hooks_.preferences, core::SharedPreferences::kPublicLookupKey, on);
    hooks_.postPreferences();
    reloadPreferences();
    // Only a user's change asks again (or clears the addresses when off).
    hooks_.network->refresh(true);
    refresh();
  });
  // Follows the same steps as the public lookup, without asking the network identity again, since
  // the machine's own addresses do not depend on this switch.
  connect(reverse_dns_, &QCheckBox::clicked, this, [this](bool on) {
    core::SharedPreferences::write(*hooks_.preferences, core::SharedPreferences::kReverseDnsKey, on);
    hooks_.postPreferences();
    reloadPreferences();
    refresh();
  });
  connect(detail_toggle_, &QCheckBox::clicked, this, [this](bool on) {
    refresh();  // the reported value until the answer
    client_.setNetworkDetail(on);
  });
  // activated is emitted for a user's choice and not for setCurrentIndex(), so refresh() cannot
  // trigger a request. It first puts the picker back on the reported interval; the chosen index
  // survives as the argument.
  connect(interval_, &QComboBox::activated, this, [this](int index) {
    refresh();
    const auto& choices = settings_form::interval_choices();
    if (index < 0 || std::size_t(index) >= choices.size()) return;
    // Picking the interval already in force sends nothing.
    if (client_.networkInterval() && *client_.networkInterval() == choices[std::size_t(index)]) return;
    client_.setNetworkInterval(choices[std::size_t(index)]);
  });
  return content;
}

QWidget* SettingsView::buildMonitoring() {
  QVBoxLayout* rows = nullptr;
  QWidget* content = settings_form::column_widget(rows);
  rows->addWidget(settings_form::labelled_row(QStringLiteral("Mode"), mode_value_, content));
  mode_value_->setObjectName(QStringLiteral("modeValue"));
  mode_value_->setWordWrap(true);
  authorize_ = new QPushButton(QStringLiteral("Authorize full monitoring…"), content);
  authorize_->setObjectName(QStringLiteral("authorizeButton"));
  rows->addWidget(authorize_, 0, Qt::AlignLeft);
  authorize_note_ = new NoteText(NoteText::Tone::Warning, content);
  authorize_note_->setObjectName(QStringLiteral("authorizeNote"));
  rows->addWidget(authorize_note_);
  restart_ = new QPushButton(QStringLiteral("Restart monitor"), content);
  restart_->setObjectName(QStringLiteral("restartButton"));
  rows->addWidget(restart_, 0, Qt::AlignLeft);
  auto* note = new NoteText(NoteText::Tone::Secondary, content);
  note->setNote(QStringLiteral("Stops the daemon; it starts again within seconds."));
  rows->addWidget(note);
  restart_refused_ = new NoteText(NoteText::Tone::Warning, content);
  restart_refused_->setObjectName(QStringLiteral("restartRefused"));
  rows->addWidget(restart_refused_);
  connect(authorize_, &QPushButton::clicked, this, [this] {
    // Cleared before the request so an earlier result is not read as the answer to this one.
    // Clearing it afterwards could wipe an outcome delivered during the call.
    authorize_outcome_.reset();
    hooks_.authorize();
    refresh();
  });
  // The view changes nothing itself; a refusal turns up among the client's failures and is shown
  // by refresh().
  connect(restart_, &QPushButton::clicked, this, [this] { client_.restartDaemon(); });
  return content;
}

QWidget* SettingsView::buildThresholds() {
  QVBoxLayout* rows = nullptr;
  QWidget* content = settings_form::column_widget(rows, 4);
  // These are fixed display texts and are not computed from the model's limits, so a change to the
  // limits has to be repeated here.
  static const std::pair<const char*, const char*> kRows[] = {
      {"CPU", "0.8 / 2 cores"},
      {"Memory", "2 GB / 20% of RAM (2 to 8 GB)"},
      {"Disk", "20 / 100 MB/s"},
      {"Network", "10 / 50 MB/s"},
      {"Energy", "2 / 8 W (not measured on Linux)"},
      {"Wake-ups", "1000 / 5000 per second"},
  };
  for (const auto& [label, value] : kRows) {
    QLabel* value_label = nullptr;
    auto* row = settings_form::labelled_row(QString::fromUtf8(label), value_label, content);
    row->setObjectName(QStringLiteral("thresholdRow"));
    value_label->setText(QString::fromUtf8(value));
    rows->addWidget(row);
  }
  auto* note = new NoteText(NoteText::Tone::Secondary, content);
  note->setNote(QStringLiteral(
      "Warning / critical, averaged over a minute. When more than 8 processes cross a warning threshold it rises "
      "step by step, never past critical, and falls back once the crowd is gone. Critical never rises."));
  rows->addWidget(note);
  // Empty of data for now; refresh() passes it the client's current severity factors.
  raised_ = new RaisedThresholdsNote(content);
  rows->addWidget(raised_);
  return content;
}

// Fills the cached values that refreshNetwork() shows. It paints nothing itself, so callers follow
// it with a refresh.
void SettingsView::reloadPreferences() {
  public_lookup_on_ = core::SharedPreferences::publicLookupEnabled(*hooks_.preferences);
  reverse_dns_on_ = core::SharedPreferences::reverseDnsEnabled(*hooks_.preferences);
}

// Whether authorizing is possible is checked again here, since the system may have changed while
// the view was hidden. refresh() then shows what is known at once, and the answer to the request
// below arrives through the client's changed signal.
void SettingsView::showEvent(QShowEvent* event) {
  QStackedWidget::showEvent(event);
  authorize_available_ = hooks_.authorizeAvailable();
  refresh();
  client_.fetchNetworkDetail();
}

void SettingsView::showAttributions() {
  // The page is built on first use and then kept, so opening it again only switches the stack.
  // addWidget() makes the stack its owner.
  if (!attributions_) {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("attributionsPage"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(12, 10, 12, 0);
    auto* back = new QPushButton(QStringLiteral("‹ Back"), page);
    back->setObjectName(QStringLiteral("attributionsBack"));
    back->setFlat(true);
    connect(back, &QPushButton::clicked, this, [this] { showForm(); });
    column->addWidget(back, 0, Qt::AlignLeft);
    column->addWidget(new AttributionsView(page), 1);
    addWidget(page);
    attributions_ = page;
  }
  setCurrentWidget(attributions_);
}

// The form was only covered, not rebuilt, so it returns with its scroll position.
void SettingsView::showForm() { setCurrentWidget(scroll_); }

void SettingsView::showAuthorizeOutcome(const QString& outcome) {
  // An empty outcome removes the note. refresh() shows the text only while authorizing is both
  // needed and possible.
  authorize_outcome_ = outcome.isEmpty() ? std::nullopt : std::optional<QString>(outcome);
  refresh();
}

// Repaints the controls fed by the client, alerts and network from current state and sends no
// requests, so it can be called after any change and as often as needed. Sections with their own
// refresh(), such as builds and actions, follow the client by themselves.
void SettingsView::refresh() {
  // Notifications
  {
    const QSignalBlocker block(alerts_toggle_);
    alerts_toggle_->setChecked(hooks_.alerts->enabled());
    alerts_problem_->setNote(hooks_.alerts->problem());
  }
  refreshNetwork();
  // Network detail and interval
  {
    const auto& detail = client_.networkDetail();
    // The switch stays hidden until the daemon has reported a value, because an unknown state
    // would otherwise look like off.
    detail_toggle_->setVisible(detail.has_value());
    detail_note_->setVisible(detail.has_value());
    if (detail) {
      const QSignalBlocker block(detail_toggle_);
      detail_toggle_->setChecked(*detail);
      detail_state_->setNote(std::nullopt);
    } else if (const auto failure = settings_form::failure_of(client_, "GetNetworkDetail")) {
      detail_state_->setTone(NoteText::Tone::Warning);
      detail_state_->setNote(QStringLiteral("Network detail unavailable: ") + *failure);
    } else {
      detail_state_->setTone(NoteText::Tone::Secondary);
      detail_state_->setNote(QStringLiteral("Reading network detail from the daemon…"));
    }
    // Read apart from the value above: after a refusal the switch still shows the reported state,
    // and this line gives the reason.
    const auto refused = settings_form::failure_of(client_, "SetNetworkDetail");
    detail_refused_->setNote(refused ? std::optional<QString>(QStringLiteral("Not changed: ") + *refused)
                                     : std::nullopt);
    const auto& interval = client_.networkInterval();
    interval_group_->setVisible(interval.has_value());
    if (interval) {
      const auto& choices = settings_form::interval_choices();
      // Turns the reported interval into a picker index: every(30) is found at position 4.
      const auto it = std::find(choices.begin(), choices.end(), *interval);
      const QSignalBlocker block(interval_);
      // A reported interval outside the choices selects nothing.
      interval_->setCurrentIndex(it == choices.end() ? -1 : int(it - choices.begin()));
    }
  }
  // Monitoring
  {
    // A user-mode daemon that root started sees everything too: nothing to authorize then.
    const bool privileged = client_.seesEveryProcess();
    // Three cases, tested in order: a privileged daemon, one that is not privileged but still sees
    // every process, and one with a limited view. The button below is hidden for the first two
    // when the client sees every process.
    mode_value_->setText(client_.privileged() ? kMonitoringFull
                         : privileged         ? kMonitoringRootUserMode
                                              : kMonitoringLimited);
    authorize_->setVisible(!privileged);
    const bool available = authorize_available_;
    authorize_->setEnabled(available);
    // One note serves three cases: nothing when everything is already visible, the reason when
    // authorizing is impossible, and otherwise the last outcome, if there is one.
    if (privileged) {
      authorize_note_->setNote(std::nullopt);
    } else if (!available) {
      authorize_note_->setNote(kAuthorizeUnavailable);
    } else {
      authorize_note_->setNote(authorize_outcome_);
    }
    const auto refused = settings_form::failure_of(client_, "Restart");
    restart_refused_->setNote(refused ? std::optional<QString>(QStringLiteral("Not restarted: ") + *refused)
                                      : std::nullopt);
  }
  raised_->setFactors(client_.severityFactors());
}

// Also runs alone when only the network identity changed, which spares the rest of the form. The
// check boxes show the cached preferences, so those must be loaded beforehand.
void SettingsView::refreshNetwork() {
  {
    const QSignalBlocker block_public(public_lookup_);
    const QSignalBlocker block_reverse(reverse_dns_);
    public_lookup_->setChecked(public_lookup_on_);
    reverse_dns_->setChecked(reverse_dns_on_);
  }
  const core::NetworkIdentity& network = *hooks_.network;
  local_value_->setText(localText(network.localIP(), network.interface()));
  refreshPublicRows();
  lookup_problem_->setNote(network.lookupProblem() ? std::optional<QString>(QString::fromStdString(*network.lookupProblem()))
                                                   : std::nullopt);
}

void SettingsView::refreshPublicRows() {
  // Rebuilt only when what they show changed, so a push keeps the rows (and their focus).
  const auto& addresses = hooks_.network->publicAddresses();
  // The key joins the parts a row displays, in the form label|ip|country|network|asn; for each
  // address. Anything newly shown in a row must be added here too, or a change of it alone would
  // not rebuild the rows.
  QString key;
  for (const auto& [family, address] : addresses) {
    key += settings_form::qs(model::label(family)) + QLatin1Char('|') + QString::fromStdString(address.ip) + QLatin1Char('|');
    if (address.place) {
      key += QString::fromStdString(address.place->country.value_or("")) + QLatin1Char('|') +
             QString::fromStdString(model::GroupKey::network(&*address.place).value_or("")) + QLatin1Char('|') +
             QString::number(address.place->asn.value_or(0));
    }
    key += QLatin1Char(';');
  }
  // With no addresses the key is empty, just like a new QString. The count test is what lets the
  // first call through to build the row with the dash.
  if (key == public_key_ && public_layout_->count() > 0) return;
  public_key_ = key;
  // takeAt() only detaches the layout item; the widget is a child of public_rows_ and has to be
  // deleted separately. Pointers to rows must therefore not be kept across a rebuild.
  while (QLayoutItem* item = public_layout_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  // Starts a row with its label on the left and returns the line for the caller to add values to.
  // The row comes back through value_box, to serve as parent for those values.
  auto row_with = [this](const QString& label, QWidget*& value_box) {
    auto* row = new QWidget(public_rows_);
    row->setObjectName(QStringLiteral("publicRow"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(4);
    auto* name = new QLabel(label, row);
    name->setObjectName(QStringLiteral("publicLabel"));
    name->setTextFormat(Qt::PlainText);
    line->addWidget(name);
    line->addStretch(1);
    value_box = row;
    public_layout_->addWidget(row);
    return line;
  };
  if (addresses.empty()) {
    QWidget* row = nullptr;
    auto* line = row_with(QStringLiteral("Public"), row);
    auto* dash = new QLabel(QStringLiteral("—"), row);
    dash->setObjectName(QStringLiteral("publicValue"));
    line->addWidget(dash);
    return;
  }
  // Walks the fixed list of families, not the map, so the rows keep the same order however the map
  // is sorted. A family without an address gets no row.
  for (const model::IPFamily family : model::kIPFamilies) {
    const auto it = addresses.find(family);
    if (it == addresses.end()) continue;
    const auto& address = it->second;
    QWidget* row = nullptr;
    auto* line = row_with(QStringLiteral("Public ") + settings_form::qs(model::label(family)), row);
    // Without a known place the country is nullopt, and flag() is still asked what to show for it.
    const auto country = address.place ? address.place->country : std::nullopt;
    auto* value = new QLabel(QString::fromStdString(core::NetworkIdentity::flag(country)) + QLatin1Char(' ') +
                                 QString::fromStdString(address.ip),
                             row);
    value->setObjectName(QStringLiteral("publicValue"));
    value->setTextFormat(Qt::PlainText);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    line->addWidget(value);
    if (address.place) {
      if (const auto network = model::GroupKey::network(&*address.place)) {
        auto* label = new QLabel(QStringLiteral("· ") + QString::fromStdString(*network), row);
        label->setObjectName(QStringLiteral("publicNetwork"));
        label->setTextFormat(Qt::PlainText);
        // Starts from the label's own palette and changes only the text colour, so the network
        // name reads as secondary beside the address.
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, AppTheme::secondaryText(p));
        label->setPalette(p);
        line->addWidget(label);
      }
      // The link appears only for a known number, independent of whether a network name was found.
      if (address.place->asn) line->addWidget(new ASNLink(*address.place->asn, row));
    }
  }
}

}  // namespace ondara::ui
