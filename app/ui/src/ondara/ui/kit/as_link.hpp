#pragma once
// The link beside every autonomous-system number the app shows: a small button that opens the
// public routing and registry page of that number in the browser. The page's base address is the
// setting "network.asInfoBase" (a plain "https://host"); anything else falls back to the default.

#include <cstdint>

#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtWidgets/QToolButton>

namespace ondara::core {
class PreferenceStore;
}

namespace ondara::ui {

class ASDetails {
 public:
  ASDetails() = delete;

  static inline const QString kBaseKey = QStringLiteral("network.asInfoBase");
  static inline const QString kDefaultBase = QStringLiteral("https://bgp.he.net");

  // Whether `text` is exactly "https://" and a host name or address: no user, port, path, query
  // or fragment (one trailing "/" is allowed).
  static bool isPlainBase(const QString& text);
  // The configured base of `store` (the shared preferences by default), or the default, with one
  // warning per process for a value that is not a plain base.
  static QString base(core::PreferenceStore& store);
  static QString base();
  // The page of `asn` under `base`: the base, "/AS" and the number in plain decimal.
  static QUrl url(std::uint32_t asn, const QString& base);
  static QUrl url(std::uint32_t asn) { return url(asn, base()); }
  // The host that the help text names.
  static QString host(const QString& base);
};

class ASNLink final : public QToolButton {
  Q_OBJECT

 public:
  // The base is read when the link is made; the shared preferences' by default.
  explicit ASNLink(std::uint32_t asn, QWidget* parent = nullptr);
  ASNLink(std::uint32_t asn, const QString& base, QWidget* parent = nullptr);

  // Points a reused link at another number (and base).
  void setTarget(std::uint32_t asn, const QString& base);
  std::uint32_t asn() const { return asn_; }
  QUrl url() const { return ASDetails::url(asn_, base_); }
  // "Open the routing and registry data of AS64500 on bgp.he.net"
  static QString helpText(std::uint32_t asn, const QString& base);
  // "Open AS64500 details"
  static QString accessibleText(std::uint32_t asn);

 private:
  void open();
  std::uint32_t asn_;
  QString base_;
};

}  // namespace ondara::ui
