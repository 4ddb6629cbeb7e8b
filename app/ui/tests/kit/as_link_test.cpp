/*
 * Checks how the address of an AS details page is built, which stored settings may replace its
 * default host, and what the link widget does with the result. The address tests call ASDetails
 * directly on plain values, with a new in-memory store for each setting. The widget test clicks a
 * link while a recorder collects the address it opens.
 */
#include <gtest/gtest.h>

#include <QtWidgets/QApplication>

#include "ondara/core/shell/preference_store.hpp"
#include "ondara/testkit/url_recorder.hpp"
#include "ondara/ui/kit/as_link.hpp"

namespace ondara::ui {
namespace {

TEST(ASDetails, PagePathIsASAndPlainDecimal) {
  const QString base = QStringLiteral("https://as.example");
  const struct {
    std::uint32_t asn;
    const char* url;
  } cases[] = {
      {0, "https://as.example/AS0"},
      {64500, "https://as.example/AS64500"},
      {4294967295u, "https://as.example/AS4294967295"},
  };
  // The largest 32-bit number is among the cases because a signed conversion would print it as -1,
  // and digit grouping would put separators into the path.
  for (const auto& c : cases) EXPECT_EQ(ASDetails::url(c.asn, base).toString(), QString::fromUtf8(c.url));
}

TEST(ASDetails, OnlyAPlainHttpsHostIsTakenFromTheSetting) {
  const struct {
    QVariant stored;
    const char* base;
  } cases[] = {
      {QVariant(), "https://bgp.he.net"},
      {QStringLiteral("https://asn.example.org"), "https://asn.example.org"},
      {QStringLiteral("https://asn.example.org/"), "https://asn.example.org"},
      {QStringLiteral("http://asn.example.org"), "https://bgp.he.net"},
      {QStringLiteral("https://asn.example.org/lookup?q="), "https://bgp.he.net"},
      {QStringLiteral("https://user@asn.example.org"), "https://bgp.he.net"},
      {QStringLiteral("https://asn.example.org:8443"), "https://bgp.he.net"},
      {QStringLiteral("javascript:alert(1)"), "https://bgp.he.net"},
      {QStringLiteral(""), "https://bgp.he.net"},
      {QVariant(42), "https://bgp.he.net"},
  };
  for (const auto& c : cases) {
    core::MemoryPreferenceStore store;
    // An invalid QVariant leaves the key unwritten, so that case reads an empty store; the empty
    // string and 42 are really stored and must still give the default.
    if (c.stored.isValid()) store.setValue(ASDetails::kBaseKey, c.stored);
    EXPECT_EQ(ASDetails::base(store), QString::fromUtf8(c.base)) << c.stored.toString().toStdString();
  }
}

TEST(ASNLink, NamesItsNumberAndHostAndOpensThePage) {
  testkit::UrlRecorder urls;
  ASNLink link(64500, QStringLiteral("https://asn.example.org"));
  EXPECT_EQ(link.toolTip(), QStringLiteral("<p>Open the routing and registry data of AS64500 on asn.example.org</p>"));
  EXPECT_EQ(link.accessibleName(), QStringLiteral("Open AS64500 details"));
  EXPECT_TRUE(link.text().isEmpty());
  link.click();
  ASSERT_EQ(urls.opened().size(), 1);
  EXPECT_EQ(urls.opened().front(), QUrl(QStringLiteral("https://asn.example.org/AS64500")));
}

}  // namespace
}  // namespace ondara::ui
