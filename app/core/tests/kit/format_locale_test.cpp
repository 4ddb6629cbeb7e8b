// The same texts when the process runs under a German locale, as Qt sets it from the environment.
#include <gtest/gtest.h>

#include <clocale>

#include <QtCore/QLocale>

#include "../../../model/tests/kit/format_cases.hpp"

namespace ondara::core {
namespace {

TEST(FormatUnderLocale, GermanLocaleChangesNoText) {
  const std::string before = std::setlocale(LC_ALL, nullptr);
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
    GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed (scripts/install-deps generates it)";
  }
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  EXPECT_STREQ(probe, "1,5");  // the C library does follow the locale
  for (const auto& c : model::testing::format_cases()) EXPECT_EQ(c.format(), c.expected);
  QLocale::setDefault(QLocale::c());
  std::setlocale(LC_ALL, before.c_str());
}

}  // namespace
}  // namespace ondara::core
