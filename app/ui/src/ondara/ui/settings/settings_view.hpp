#pragma once
// The settings window's content: one scrolling form of nine sections (General, Menu bar,
// Notifications, Network, Monitoring, Parallel builds, Actions, the base severity thresholds and
// About), with the attributions page stacked behind it. The form keeps nothing of its own: it
// shows the daemon's settings as last reported, the shared preferences and the agent's outcomes,
// and a click only sends a request (or writes a preference) and puts the control back to what was
// reported until the answer arrives. Refreshes happen in place, so scroll position and focus
// survive every push.

#include <functional>
#include <memory>
#include <optional>

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QLabel>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>

#include "ondara/core/shell/signal_bus.hpp"

class QCheckBox;
class QComboBox;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace ondara::core {
class DaemonClient;
class LoginItemModel;
class MenuBarSampler;
class NetworkIdentity;
class PreferenceStore;
}  // namespace ondara::core

namespace ondara::ui {

class AlertPreferences;
class MenuBarSettingsView;
class RaisedThresholdsNote;
class RemedySettingsSection;

// Caption text that is always plain (outside text never becomes markup), wraps, and is cut with
// an ellipsis after three lines; the tooltip holds the start of the whole text, escaped.
class NoteText final : public QLabel {
 public:
  enum class Tone { Secondary, Warning };
  explicit NoteText(Tone tone, QWidget* parent = nullptr);
  // Absent or empty hides the note (no space taken).
  void setNote(const std::optional<QString>& text);
  const QString& fullText() const { return full_; }
  void setTone(Tone tone);
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void relayout();
  void recolour();
  Tone tone_;
  QString full_;
  int laid_width_ = -1;
};

// A whole number shown as a label with a ▲ and a ▼ button beside it. The buttons never change the
// number themselves: a click asks for the neighbouring value within the bounds, and the label
// moves only when setValue reports it.
class Stepper final : public QWidget {
  Q_OBJECT

 public:
  Stepper(std::int64_t min, std::int64_t max, QWidget* parent = nullptr);
  // `text` is the label for the reported value.
  void setValue(std::int64_t value, const QString& text);
  std::int64_t value() const { return value_; }
  QString text() const;
  QToolButton* upButton() const { return up_; }
  QToolButton* downButton() const { return down_; }
  // The value a step asks for: one further, kept inside the bounds (a value reported outside them
  // steps to the nearest bound); none when the step cannot move.
  static std::optional<std::int64_t> target(std::int64_t value, int direction, std::int64_t min,
                                            std::int64_t max);
  // Accessible names of the two buttons, after the setting they change.
  void setSubject(const QString& subject);

 signals:
  void stepRequested(std::int64_t value);

 private:
  void step(int direction);
  std::int64_t min_;
  std::int64_t max_;
  std::int64_t value_ = 0;
  QLabel* label_;
  QToolButton* up_;
  QToolButton* down_;
};

// "Parallel builds": the two thresholds of the parallel-build warning, as the daemon last
// reported them; fetched each time the section is shown.
class BuildWarningSection final : public QWidget {
  Q_OBJECT

 public:
  static inline const QString kNote = QStringLiteral(
      "Compiler builds (rustc, swift-frontend, clang, gcc) from different working directories. One build "
      "tool with many compilers is one build. Notified once while it lasts, when notifications are on.");

  explicit BuildWarningSection(core::DaemonClient& client, QWidget* parent = nullptr);
  void refresh();
  Stepper* builds() const { return builds_; }
  Stepper* minutes() const { return minutes_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  core::DaemonClient& client_;
  Stepper* builds_;
  Stepper* minutes_;
  NoteText* note_;
  NoteText* state_;
  NoteText* refused_;
};

// The "General" section: whether Ondara opens at login.
class LoginItemToggle final : public QWidget {
 public:
  explicit LoginItemToggle(std::unique_ptr<core::LoginItemModel> model, QWidget* parent = nullptr);
  ~LoginItemToggle() override;
  void refresh();
  QCheckBox* toggle() const { return toggle_; }
  core::LoginItemModel& model() const { return *model_; }

 private:
  std::unique_ptr<core::LoginItemModel> model_;
  QCheckBox* toggle_;
  NoteText* line_;
  NoteText* failure_;
};

class SettingsView final : public QStackedWidget {
  Q_OBJECT

 public:
  // What the form reads and sends besides the daemon client; each left empty takes the app's own.
  struct Hooks {
    AlertPreferences* alerts = nullptr;         // none: one over the shared preferences
    core::NetworkIdentity* network = nullptr;   // none: NetworkIdentity::shared()
    core::MenuBarSampler* sampler = nullptr;    // none: MenuBarSampler::shared()
    core::PreferenceStore* preferences = nullptr;  // none: SharedPreferences::defaults()
    // Announces a preference this form wrote; none: SharedPreferences::postChanged.
    std::function<void()> postPreferences;
    // Calls `reload` whenever the shared preferences change, while the token lives; none:
    // SharedPreferences::observe.
    std::function<core::ObserverToken(std::function<void()> reload)> observePreferences;
    // Sends the wanted login-item state; none: the "setLoginItem" agent request.
    std::function<void(bool enabled)> setLoginItem;
    // Asks for the system daemon, and whether that can work here; none: the agent request and a
    // look for systemd and pkexec.
    std::function<void()> authorize;
    std::function<bool()> authorizeAvailable;
    // The providers named by the lookup's information text; none: the configured sources.
    std::optional<QString> lookupInfo;
  };

  static inline const QString kMonitoringLimited =
      QStringLiteral("Limited: other users' processes have no disk, network or wake-up readings");
  static inline const QString kMonitoringFull = QStringLiteral("Full (root): every process is visible");
  static inline const QString kMonitoringRootUserMode =
      QStringLiteral("User mode, run by root: every process is visible");
  static inline const QString kAuthorizeUnavailable = QStringLiteral(
      "Not available here: needs systemd and pkexec; start ondacd as root instead.");

  explicit SettingsView(core::DaemonClient& client, QWidget* parent = nullptr);
  SettingsView(core::DaemonClient& client, Hooks hooks, QWidget* parent = nullptr);
  ~SettingsView() override;

  // Brings every section up to date with the client, the preferences and the network identity.
  void refresh();
  // The outcome of an authorization run: "" (done) clears the note.
  void showAuthorizeOutcome(const QString& outcome);
  // The attributions page and back.
  void showAttributions();
  void showForm();

  QScrollArea* scrollArea() const { return scroll_; }
  QWidget* form() const { return form_; }
  BuildWarningSection* buildWarning() const { return builds_; }
  RemedySettingsSection* actions() const { return actions_; }
  LoginItemToggle* loginItem() const { return login_; }
  MenuBarSettingsView* menuBar() const { return menu_bar_; }

  // The information text of the public lookup, for these DNS and HTTPS provider names.
  static QString lookupInfoText(const QStringList& dns, const QStringList& https);
  // The information text when neither the settings file `file` nor the build name a source.
  static QString noLookupSourceText(const QString& file);
  // "192.168.1.20 (eth0)", either part alone, or "—".
  static QString localText(const std::optional<std::string>& ip, const std::optional<std::string>& interface);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void build();
  QWidget* buildNetwork();
  QWidget* buildMonitoring();
  QWidget* buildThresholds();
  void refreshNetwork();
  void refreshPublicRows();
  void reloadPreferences();

  core::DaemonClient& client_;
  Hooks hooks_;
  std::unique_ptr<AlertPreferences> owned_alerts_;
  core::ObserverToken preferences_observer_;
  QScrollArea* scroll_ = nullptr;
  QWidget* form_ = nullptr;
  QPointer<QWidget> attributions_;
  LoginItemToggle* login_ = nullptr;
  MenuBarSettingsView* menu_bar_ = nullptr;
  BuildWarningSection* builds_ = nullptr;
  RemedySettingsSection* actions_ = nullptr;
  // Notifications
  QCheckBox* alerts_toggle_ = nullptr;
  NoteText* alerts_problem_ = nullptr;
  // Network
  bool public_lookup_on_ = true;
  bool reverse_dns_on_ = true;
  QCheckBox* public_lookup_ = nullptr;
  QLabel* local_value_ = nullptr;
  QWidget* public_rows_ = nullptr;
  QVBoxLayout* public_layout_ = nullptr;
  QString public_key_;
  NoteText* lookup_problem_ = nullptr;
  QCheckBox* reverse_dns_ = nullptr;
  NoteText* detail_state_ = nullptr;
  QCheckBox* detail_toggle_ = nullptr;
  NoteText* detail_note_ = nullptr;
  NoteText* detail_refused_ = nullptr;
  QWidget* interval_group_ = nullptr;
  QComboBox* interval_ = nullptr;
  // Monitoring
  QLabel* mode_value_ = nullptr;
  QPushButton* authorize_ = nullptr;
  NoteText* authorize_note_ = nullptr;
  std::optional<QString> authorize_outcome_;
  bool authorize_available_ = false;
  QPushButton* restart_ = nullptr;
  NoteText* restart_refused_ = nullptr;
  RaisedThresholdsNote* raised_ = nullptr;
};

}  // namespace ondara::ui
