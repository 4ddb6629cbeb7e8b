/*
 * Builds the settings page's About block: version, data credit, month of the geo-IP data and a
 * button for the attributions. The constructor reads the application version and the data's date
 * once, then lays out rows from them, leaving out the month when no date was found. Credit links
 * go through openCreditLink, and a click on the button is passed on as a signal.
 */
#include "ondara/ui/settings/about_section.hpp"

#include <cstdlib>

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QLocale>
#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "ondara/model/shell/geo_data_date.hpp"
#include "ondara/ui/kit/app_theme.hpp"

#ifndef ONDARA_GEOIP_PACK
// Used when the build does not define its own pack path.
#define ONDARA_GEOIP_PACK "/usr/local/share/ondara/geoip/geoip.pack"
#endif

namespace ondara::ui {

QString geoDataDirectory() {
  // A relative or empty value is ignored, so the result does not depend on the folder the app was
  // started from.
  if (const char* dir = std::getenv("ONDARA_GEOIP_DIR"); dir != nullptr && dir[0] == '/') {
    return QString::fromLocal8Bit(dir);
  }
  // Drops the file name: the default path gives /usr/local/share/ondara/geoip.
  return QFileInfo(QStringLiteral(ONDARA_GEOIP_PACK)).absolutePath();
}

// The zone can decide the month: 1740787200 is midnight on 1 March 2025 in UTC, so UTC gives
// "March 2025" and a zone west of it "February 2025".
QString geoMonthLabel(double date, const QTimeZone& zone) {
  const auto moment = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(date * 1000), zone);
  // A fixed locale keeps the month's name in English, like the rest of the page, whatever the
  // system language is.
  return QLocale(QLocale::English, QLocale::UnitedStates).toString(moment, QStringLiteral("MMMM yyyy"));
}

void openCreditLink(const QString& link) { QDesktopServices::openUrl(QUrl(link)); }

namespace {

QLabel* valueLabel(const QString& text) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

}  // namespace

AboutSection::AboutSection(QWidget* parent) : QWidget(parent) {
  const QString appVersion = QCoreApplication::applicationVersion();
  // version_ stays empty when the application has no version; the "development build" text is put
  // in for display alone, and version() does not return it.
  if (!appVersion.isEmpty()) version_ = appVersion;
  // encodeName turns the path into the bytes the file system uses, which is the form a std::string
  // path needs.
  database_date_ = model::bundled_date(QFile::encodeName(geoDataDirectory()).toStdString());

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  auto* header = new QLabel(QStringLiteral("About"));
  header->setFont(AppTheme::font(TextStyle::Headline));
  column->addWidget(header);

  auto* form = new QFormLayout;
  form->setLabelAlignment(Qt::AlignLeft);
  auto* versionValue = valueLabel(version_.value_or(QStringLiteral("development build")));
  versionValue->setObjectName(QStringLiteral("version"));
  form->addRow(QStringLiteral("Ondara"), versionValue);

  auto* credit = new QLabel(
      QStringLiteral("IP address data powered by <a href=\"https://github.com/sapics/ip-location-db\">"
                     "ip-location-db</a>, licensed under <a href=\"https://creativecommons.org/licenses/by/4.0/\">"
                     "CC BY 4.0</a> and <a href=\"https://creativecommons.org/publicdomain/zero/1.0/\">CC0 1.0</a>."));
  credit->setObjectName(QStringLiteral("credit"));
  credit->setTextFormat(Qt::RichText);
  credit->setWordWrap(true);
  credit->setFont(AppTheme::font(TextStyle::Caption));
  // QLabel emits linkActivated when it does not open links itself; with true here, openCreditLink
  // would not be called.
  credit->setOpenExternalLinks(false);
  credit->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  QPalette secondary = credit->palette();
  secondary.setColor(QPalette::WindowText, AppTheme::secondaryText(palette()));
  credit->setPalette(secondary);
  connect(credit, &QLabel::linkActivated, this, &openCreditLink);
  form->addRow(credit);

  if (database_date_) {
    auto* month = valueLabel(geoMonthLabel(*database_date_, QTimeZone::systemTimeZone()));
    month->setObjectName(QStringLiteral("geoipMonth"));
    form->addRow(QStringLiteral("GeoIP database"), month);
  }

  auto* attributions = new QPushButton(QStringLiteral("Attributions  ›"));
  attributions->setObjectName(QStringLiteral("attributions"));
  attributions->setFlat(true);
  // Keeps the arrow in the button's text from being read out by a screen reader.
  attributions->setAccessibleName(QStringLiteral("Attributions"));
  connect(attributions, &QPushButton::clicked, this, &AboutSection::attributionsRequested);
  form->addRow(attributions);
  column->addLayout(form);
}

}  // namespace ondara::ui
