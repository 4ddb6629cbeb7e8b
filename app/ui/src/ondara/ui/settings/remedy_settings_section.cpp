/*
 * Builds one row of two check boxes for each remedy kind and keeps them equal to the settings the
 * daemon client last reported. The client's changed signal and each click run refresh(), which
 * copies the client's settings and failures into the rows and notes. A click is first undone on
 * screen and then sent as a request, so the new value appears only when the client reports it. The
 * settings are requested when the section is shown, and until they arrive a state note stands in
 * for the rows.
 */
#include "ondara/ui/settings/remedy_settings_section.hpp"

#include <QtCore/QSignalBlocker>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QVBoxLayout>

#include "ondara/core/link/daemon_client.hpp"
#include "ondara/model/advice/advice.hpp"
#include "ondara/ui/inspector/process_actions.hpp"
#include "ondara/ui/kit/app_theme.hpp"
#include "ondara/ui/settings/settings_view.hpp"

namespace ondara::ui {

RemedySettingsSection::RemedySettingsSection(core::DaemonClient& client, QWidget* parent)
    : QWidget(parent), client_(client) {
  setObjectName(QStringLiteral("remedySettings"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  auto* refused = new NoteText(NoteText::Tone::Warning, this);
  refused->setObjectName(QStringLiteral("actionsRefused"));
  refused_ = refused;
  column->addWidget(refused_);
  auto* read_only = new NoteText(NoteText::Tone::Warning, this);
  read_only->setObjectName(QStringLiteral("actionsReadOnly"));
  read_only_ = read_only;
  column->addWidget(read_only_);
  rows_ = new QWidget(this);
  auto* rows = new QVBoxLayout(rows_);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(8);
  for (const model::RemedyKind kind : model::kRemedyKinds) {
    Row row;
    row.kind = kind;
    auto* block = new QWidget(rows_);
    auto* lines = new QVBoxLayout(block);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(2);
    row.line = new QWidget(block);
    row.line->setObjectName(QStringLiteral("actionRow"));
    auto* line = new QHBoxLayout(row.line);
    line->setContentsMargins(0, 0, 0, 0);
    // The raw value also keys the settings map that refresh() and clicked() search, so a row's
    // object name and its map entry share one spelling.
    const QString raw = QString::fromUtf8(model::raw_value(kind).data(), qsizetype(model::raw_value(kind).size()));
    row.enabled = new QCheckBox(QString::fromUtf8(model::label(kind).data(), qsizetype(model::label(kind).size())), row.line);
    row.enabled->setObjectName(QStringLiteral("actionEnabled_") + raw);
    row.cli = new QCheckBox(QStringLiteral("CLI"), row.line);
    row.cli->setObjectName(QStringLiteral("actionCli_") + raw);
    row.cli->setToolTip(QStringLiteral("ondac act may run it too"));
    row.cli->setAccessibleName(row.enabled->text() + QStringLiteral(": CLI"));
    line->addWidget(row.enabled);
    line->addStretch(1);
    line->addWidget(row.cli);
    lines->addWidget(row.line);
    if (const auto risk = model::risk(kind)) {
      auto* note = new NoteText(NoteText::Tone::Secondary, block);
      note->setObjectName(QStringLiteral("actionRisk"));
      note->setFont(AppTheme::font(TextStyle::Caption2));
      note->setNote(QString::fromUtf8(risk->data(), qsizetype(risk->size())));
      lines->addWidget(note);
    }
    if (!model::available(kind)) {
      auto* note = new NoteText(NoteText::Tone::Secondary, block);
      note->setObjectName(QStringLiteral("actionUnavailable"));
      note->setFont(AppTheme::font(TextStyle::Caption2));
      note->setNote(kNoBackup);
      lines->addWidget(note);
    }
    // clicked comes from the user and not from setChecked(), so refresh() can write the boxes
    // without sending anything back. The kind is captured by value because the loop variable is
    // gone by then.
    connect(row.enabled, &QCheckBox::clicked, this, [this, kind](bool on) { clicked(kind, true, on); });
    connect(row.cli, &QCheckBox::clicked, this, [this, kind](bool on) { clicked(kind, false, on); });
    rows->addWidget(block);
    row_list_.push_back(row);
  }
  column->addWidget(rows_);
  auto* footer = new NoteText(NoteText::Tone::Secondary, this);
  footer->setObjectName(QStringLiteral("actionsFooter"));
  footer->setNote(kFooter);
  footer_ = footer;
  column->addWidget(footer_);
  auto* state = new NoteText(NoteText::Tone::Secondary, this);
  state->setObjectName(QStringLiteral("actionsState"));
  state_ = state;
  column->addWidget(state_);
  connect(&client_, &core::DaemonClient::changed, this, [this] { refresh(); });
  refresh();
}

QCheckBox* RemedySettingsSection::toggle(model::RemedyKind kind) const {
  for (const auto& row : row_list_) {
    if (row.kind == kind) return row.enabled;
  }
  return nullptr;
}

QCheckBox* RemedySettingsSection::cliToggle(model::RemedyKind kind) const {
  for (const auto& row : row_list_) {
    if (row.kind == kind) return row.cli;
  }
  return nullptr;
}

void RemedySettingsSection::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  client_.fetchActionSettings();
}

void RemedySettingsSection::refresh() {
  const auto& failures = client_.failures();
  const auto& settings = client_.remedySettings();
  // The cast holds because the constructor stores a NoteText in this QLabel pointer, as it does
  // for read_only_ and state_. A refusal is shown whether or not settings are known.
  static_cast<NoteText*>(refused_)->setNote(
      failures.contains(QStringLiteral("SetActionSettings"))
          ? std::optional<QString>(QStringLiteral("Not changed: ") + failures.value(QStringLiteral("SetActionSettings")))
          : std::nullopt);
  if (settings) {
    const bool may_act = settings->may_act();
    static_cast<NoteText*>(read_only_)->setNote(
        may_act ? std::nullopt : std::optional<QString>(untrustedNote() + QLatin1Char(' ') + kReadOnly));
    for (const auto& row : row_list_) {
      // A kind the daemon did not list is shown with the defaults of RemedySetting; clicked()
      // falls back the same way, so what is sent matches what is shown.
      const auto it = settings->settings.find(std::string(model::raw_value(row.kind)));
      const model::RemedySetting setting = it != settings->settings.end() ? it->second : model::RemedySetting{};
      const QSignalBlocker block_enabled(row.enabled);
      const QSignalBlocker block_cli(row.cli);
      row.enabled->setChecked(setting.enabled);
      row.cli->setChecked(setting.cli);
      // Only the line with the two boxes is locked. The risk and availability notes are its
      // siblings in the block and stay enabled.
      row.line->setEnabled(may_act && model::available(row.kind));
    }
    rows_->setVisible(true);
    footer_->setVisible(true);
    static_cast<NoteText*>(state_)->setNote(std::nullopt);
    return;
  }
  static_cast<NoteText*>(read_only_)->setNote(std::nullopt);
  rows_->setVisible(false);
  footer_->setVisible(false);
  auto* state = static_cast<NoteText*>(state_);
  if (failures.contains(QStringLiteral("GetActionSettings"))) {
    state->setNote(QStringLiteral("Unavailable: ") + failures.value(QStringLiteral("GetActionSettings")));
    state->setTone(NoteText::Tone::Warning);
  } else {
    state->setNote(QStringLiteral("Reading from the daemon…"));
    state->setTone(NoteText::Tone::Secondary);
  }
}

// Qt has already flipped the box when this runs, so refresh() first puts the reported value back.
// The request carries both flags: with enabled on and CLI off as reported, ticking CLI sends
// (true, true), and clearing the main box sends (false, false).
void RemedySettingsSection::clicked(model::RemedyKind kind, bool main, bool value) {
  // Shows what the daemon stored until its answer says otherwise.
  refresh();
  const auto& settings = client_.remedySettings();
  // Repeats the conditions refresh() uses to lock a row, since the settings may have changed
  // between painting and the click.
  if (!settings || !settings->may_act() || !model::available(kind)) return;
  const auto it = settings->settings.find(std::string(model::raw_value(kind)));
  const model::RemedySetting reported = it != settings->settings.end() ? it->second : model::RemedySetting{};
  client_.setActionSetting(kind, main ? value : reported.enabled, main ? reported.cli : value);
}


}  // namespace ondara::ui
