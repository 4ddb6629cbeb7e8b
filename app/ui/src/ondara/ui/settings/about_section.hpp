#pragma once
// The settings window's last section: the app's version, the credit of the IP-location data, the
// month of the data this installation carries, and the way to the attributions. Built anew each
// time the settings build their content; it reads the data folder then and keeps nothing.

#include <optional>

#include <QtCore/QString>
#include <QtCore/QTimeZone>
#include <QtWidgets/QWidget>

class QLabel;

namespace ondara::ui {

// The folder that holds the installed geo-IP pack: an absolute ONDARA_GEOIP_DIR when set, else the
// folder of the pack path this build installs to.
QString geoDataDirectory();
// "March 2025": the month of a date (seconds since 1970) in that time zone, in English.
QString geoMonthLabel(double date, const QTimeZone& zone);

class AboutSection : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kCredit =
      "IP address data powered by ip-location-db, licensed under CC BY 4.0 and CC0 1.0.";

  explicit AboutSection(QWidget* parent = nullptr);

  // The app's version ("development build" when it has none) and the data's date, as read.
  std::optional<QString> version() const { return version_; }
  std::optional<double> databaseDate() const { return database_date_; }

 signals:
  // The "Attributions" link: the settings window shows the attributions page.
  void attributionsRequested();

 private:
  std::optional<QString> version_;
  std::optional<double> database_date_;
};

// Opens a link of a credit or attribution text in the desktop's browser (through
// QDesktopServices, which tests point at their own handler).
void openCreditLink(const QString& link);

}  // namespace ondara::ui
