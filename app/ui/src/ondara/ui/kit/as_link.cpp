/*
 * Builds the address of an autonomous system's page from a configurable base and offers it as a
 * small button. The base is read from the preferences and checked by isPlainBase(), and an
 * unsuitable value gives way to the default. ASNLink keeps the number and base it was given and
 * forms the address at the click, so setTarget() can repoint it without a new connection.
 */
#include "ondara/ui/kit/as_link.hpp"

#include <atomic>

#include <QtCore/QLoggingCategory>
#include <QtCore/QRegularExpression>
#include <QtGui/QDesktopServices>

#include "ondara/core/shell/shared_preferences.hpp"
#include "ondara/ui/kit/symbols.hpp"
#include "ondara/ui/kit/tool_tip.hpp"

namespace ondara::ui {

Q_LOGGING_CATEGORY(lcAsLink, "ondara.network", QtInfoMsg)

bool ASDetails::isPlainBase(const QString& text) {
  // A DNS name (letters, digits, hyphens, dots) or an IPv4 literal; nothing else may follow.
  static const QRegularExpression plain(
      QStringLiteral("^https://([A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?"
                     "(?:\\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*)/?$"));
  // Each dot-separated label has 1 to 63 characters (1 + 61 + 1) and starts and ends with a letter
  // or digit. A port fails the match because a colon fits nowhere after the scheme.
  return plain.match(text).hasMatch();
}

QString ASDetails::base(core::PreferenceStore& store) {
  const QVariant value = store.value(kBaseKey);
  // An unset value is the normal case and takes the default without a warning.
  if (!value.isValid()) return kDefaultBase;
  // A value of another type is not converted; it fails the check below and takes the warning path.
  const QString text = value.typeId() == QMetaType::QString ? value.toString() : QString();
  // url() adds its own slash before "AS", so a trailing one is dropped here to avoid two in a row.
  if (isPlainBase(text)) return text.endsWith(u'/') ? text.chopped(1) : text;
  static std::atomic<bool> warned{false};
  // exchange() returns the earlier value in one atomic step, so just one of several threads logs
  // the warning.
  if (!warned.exchange(true)) {
    qCWarning(lcAsLink).noquote() << "the setting" << kBaseKey << "is not a plain https://host; using"
                                  << kDefaultBase;
  }
  return kDefaultBase;
}

QString ASDetails::base() { return base(core::SharedPreferences::defaults()); }

QUrl ASDetails::url(std::uint32_t asn, const QString& base) {
  return QUrl(base + QStringLiteral("/AS") + QString::number(asn));
}

QString ASDetails::host(const QString& base) { return QUrl(base).host(QUrl::FullyDecoded); }

// Reads the setting once; a later change does not reach this button until setTarget() passes a new
// base.
ASNLink::ASNLink(std::uint32_t asn, QWidget* parent) : ASNLink(asn, ASDetails::base(), parent) {}

ASNLink::ASNLink(std::uint32_t asn, const QString& base, QWidget* parent)
    : QToolButton(parent), asn_(asn), base_(base) {
  setAutoRaise(true);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setIcon(symbolIcon("arrow.up.right.square", palette().color(QPalette::PlaceholderText)));
  setIconSize(QSize(12, 12));
  setToolTip(plain_tool_tip(helpText(asn_, base_)));
  setAccessibleName(accessibleText(asn_));
  connect(this, &QToolButton::clicked, this, [this] { open(); });
}

void ASNLink::setTarget(std::uint32_t asn, const QString& base) {
  // The help text and accessible name hold the number, and the help text the host, so both are
  // renewed when the target changes.
  if (asn == asn_ && base == base_) return;
  asn_ = asn;
  base_ = base;
  setToolTip(plain_tool_tip(helpText(asn_, base_)));
  setAccessibleName(accessibleText(asn_));
}

QString ASNLink::helpText(std::uint32_t asn, const QString& base) {
  return QStringLiteral("Open the routing and registry data of AS%1 on %2").arg(asn).arg(ASDetails::host(base));
}

QString ASNLink::accessibleText(std::uint32_t asn) { return QStringLiteral("Open AS%1 details").arg(asn); }

void ASNLink::open() { QDesktopServices::openUrl(url()); }

}  // namespace ondara::ui
