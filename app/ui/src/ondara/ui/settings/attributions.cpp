/*
 * Builds the list of components and their licences and shows it with the data credits on a
 * scrolling page. Versions come mostly from the libraries' headers and from build macros, so they
 * are fixed at compile time. The groups are made and sorted on first use and then shared, and the
 * view lays out one heading and one text per group. Links in the texts are opened through
 * openCreditLink.
 */
#include "ondara/ui/settings/attributions.hpp"

#include <algorithm>

#include <asio/version.hpp>
#include <fmt/core.h>
#include <nlohmann/detail/abi_macros.hpp>
#include <openssl/opensslv.h>
#include <spdlog/version.h>
#include <sqlite3.h>
#include <unicode/uvernum.h>

#include <QtCore/QtGlobal>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "ondara/ui/kit/app_theme.hpp"
#include "ondara/ui/settings/about_section.hpp"

#ifndef ONDARA_QT_MODULES
// A comma-separated list; each name becomes a component such as "Qt Core" followed by the Qt
// version.
#define ONDARA_QT_MODULES "Core,Gui,Widgets"
#endif
#ifndef ONDARA_XCB_VERSION
// An empty version means the component is not listed. The same holds for the two macros below,
// whose whole group is then left out. All three must be string literals, since they are joined to
// other literals.
#define ONDARA_XCB_VERSION ""
#endif
#ifndef ONDARA_SYSTEMD_VERSION
#define ONDARA_SYSTEMD_VERSION ""
#endif
#ifndef ONDARA_LIBBPF_VERSION
#define ONDARA_LIBBPF_VERSION ""
#endif

namespace ondara::ui {

namespace {

QString dotted(int major, int minor, int patch) { return QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(patch); }

// Each licence expression must be given in one place here: groups are sorted but not merged, so a
// second entry with the same expression would show up as a second section.
std::vector<AttributionGroup> buildGroups() {
  // The version of the Qt headers compiled against, which can differ from that of the library
  // loaded at run time.
  const QString qt = QStringLiteral(QT_VERSION_STR);
  QStringList qtModules;
  // Empty parts are skipped, so "Core,,Gui," still gives two modules.
  for (const auto& module : QStringLiteral(ONDARA_QT_MODULES).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    qtModules << QStringLiteral("Qt %1 %2").arg(module, qt);
  }
  // fmt packs its version into one number: 100201 gives 100201 / 10000 = 10, 1002 % 100 = 2 and
  // 100201 % 100 = 1, so "10.2.1".
  QStringList mit{QStringLiteral("fmt ") + dotted(FMT_VERSION / 10000, FMT_VERSION / 100 % 100, FMT_VERSION % 100),
                  QStringLiteral("nlohmann-json ") + dotted(NLOHMANN_JSON_VERSION_MAJOR, NLOHMANN_JSON_VERSION_MINOR,
                                                            NLOHMANN_JSON_VERSION_PATCH),
                  QStringLiteral("spdlog ") + dotted(SPDLOG_VER_MAJOR, SPDLOG_VER_MINOR, SPDLOG_VER_PATCH)};
  if (!QStringLiteral(ONDARA_XCB_VERSION).isEmpty()) mit << QStringLiteral("libxcb " ONDARA_XCB_VERSION);
  // Asio packs its version differently, with three digits for the minor part: 103002 gives 1, 1030
  // % 1000 = 30 and 2, so "1.30.2". The order of entries here does not matter, as they are sorted
  // below.
  std::vector<AttributionGroup> groups{
      {QStringLiteral("Apache-2.0"), {QStringLiteral("OpenSSL libcrypto " OPENSSL_VERSION_STR)}},
      {QStringLiteral("BSL-1.0"),
       {QStringLiteral("Asio ") + dotted(ASIO_VERSION / 100000, ASIO_VERSION / 100 % 1000, ASIO_VERSION % 100)}},
      {QStringLiteral("LGPL-3.0-only OR GPL-2.0-only OR GPL-3.0-only"), qtModules},
      {QStringLiteral("ISC"), {QStringLiteral("world-atlas 2.0.2")}},
      {QStringLiteral("MIT"), mit},
      {QStringLiteral("Unicode-DFS-2016"), {QStringLiteral("ICU " U_ICU_VERSION)}},
      {QStringLiteral("blessing"), {QStringLiteral("SQLite " SQLITE_VERSION)}},
  };
  if (!QStringLiteral(ONDARA_SYSTEMD_VERSION).isEmpty()) {
    groups.push_back({QStringLiteral("LGPL-2.1-or-later"), {QStringLiteral("libsystemd " ONDARA_SYSTEMD_VERSION)}});
  }
  if (!QStringLiteral(ONDARA_LIBBPF_VERSION).isEmpty()) {
    groups.push_back({QStringLiteral("LGPL-2.1 OR BSD-2-Clause"), {QStringLiteral("libbpf " ONDARA_LIBBPF_VERSION)}});
  }
  for (auto& group : groups) std::sort(group.components.begin(), group.components.end());
  // QString compares by character code, so capitals come before small letters and "blessing" ends
  // up last. A space sorts before a hyphen, which puts "LGPL-2.1 OR BSD-2-Clause" ahead of
  // "LGPL-2.1-or-later".
  std::sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.license < b.license; });
  return groups;
}

// The caller states the format instead of leaving QLabel to guess, so a component list is shown as
// it stands and the credit texts get their links.
QLabel* caption(const QString& text, Qt::TextFormat format) {
  auto* label = new QLabel(text);
  label->setTextFormat(format);
  label->setWordWrap(true);
  label->setFont(AppTheme::font(TextStyle::Caption));
  return label;
}

QLabel* heading(const QString& text) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  QFont font = AppTheme::font(TextStyle::Subheadline);
  font.setWeight(QFont::DemiBold);
  label->setFont(font);
  // Shared by all headings on the page, so a lookup by this name can return more than one label.
  label->setObjectName(QStringLiteral("sectionHeader"));
  return label;
}

}  // namespace

const std::vector<AttributionGroup>& Attributions::groups() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. C++ makes this initialisation run once even when threads call at the same time.
  static const std::vector<AttributionGroup> table = buildGroups();
  return table;
}

// The world-atlas version is written out here and again in buildGroups; both have to change
// together.
QString Attributions::dataText() {
  return QStringLiteral(
      "IP address data powered by <a href=\"https://github.com/sapics/ip-location-db\">ip-location-db</a>, "
      "licensed under <a href=\"https://creativecommons.org/licenses/by/4.0/\">CC BY 4.0</a> and "
      "<a href=\"https://creativecommons.org/publicdomain/zero/1.0/\">CC0 1.0</a>: its <i>asn</i> data "
      "(CC BY 4.0) from RouteViews, NRO and DB-IP (<a href=\"https://db-ip.com\">IP Geolocation by DB-IP</a>), "
      "and its <i>geo-whois-asn-country</i> data (CC0 1.0), converted to Ondara's geo-IP pack. "
      "Country outlines of the world map: <a href=\"https://www.naturalearthdata.com\">Natural Earth</a> "
      "(public domain), from <a href=\"https://github.com/topojson/world-atlas\">world-atlas</a> 2.0.2 (ISC), "
      "compiled into the app.");
}

QString Attributions::componentsNote() {
  return QStringLiteral(
      "The daemon ondacd, the command-line client ondac and the app Ondara are built from the components "
      "below, each under the licence named above it. Qt is used unmodified and dynamically linked from the "
      "system; its source is published at <a href=\"https://download.qt.io/official_releases/qt/\">"
      "download.qt.io</a>, and the LGPL-3.0 is at <a href=\"https://www.gnu.org/licenses/lgpl-3.0.html\">"
      "gnu.org</a>.");
}

AttributionsView::AttributionsView(QWidget* parent) : QScrollArea(parent) {
  setWindowTitle(QStringLiteral("Attributions"));
  // Makes the page follow the viewport's width, so the long texts wrap instead of running off to
  // the side.
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(20, 16, 20, 16);
  column->setSpacing(6);

  // Returns the label it was given, so it can wrap a caption call. The label must not open links
  // itself, because it would then not emit linkActivated.
  const auto linked = [this](QLabel* label) {
    label->setOpenExternalLinks(false);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard |
                                   Qt::TextSelectableByMouse);
    connect(label, &QLabel::linkActivated, this, &openCreditLink);
    return label;
  };
  column->addWidget(heading(QStringLiteral("Data")));
  auto* data = linked(caption(Attributions::dataText(), Qt::RichText));
  data->setObjectName(QStringLiteral("data"));
  column->addWidget(data);
  column->addSpacing(8);
  column->addWidget(heading(QStringLiteral("Components")));
  auto* note = linked(caption(Attributions::componentsNote(), Qt::RichText));
  note->setObjectName(QStringLiteral("componentsNote"));
  QPalette secondary = note->palette();
  // Takes the colour from the view's palette and changes the note's copy alone, so the data text
  // above keeps the normal text colour.
  secondary.setColor(QPalette::WindowText, AppTheme::secondaryText(palette()));
  note->setPalette(secondary);
  column->addWidget(note);
  for (const auto& group : Attributions::groups()) {
    column->addSpacing(8);
    column->addWidget(heading(group.license));
    auto* list = caption(group.components.join(QStringLiteral(", ")), Qt::PlainText);
    list->setObjectName(QStringLiteral("components"));
    list->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column->addWidget(list);
  }
  // Takes up spare height at the end, so a short list stays at the top instead of being spread
  // over the page.
  column->addStretch(1);
  // The scroll area takes ownership of the page here. This comes last because QScrollArea needs
  // the page to have its layout before it is set.
  setWidget(page);
}

}  // namespace ondara::ui
