// The app's version and the peak line of a moment in a chart, in the locale the test runs under.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QLocale>

#include <cmath>

#include "ondara/core/kit/locale_texts.hpp"
#include "ondara/model/kit/format.hpp"

namespace ondara::core {
namespace {

TEST(DaemonVersionBundle, IsTheApplicationVersion) {
  const QString before = QCoreApplication::applicationVersion();
  QCoreApplication::setApplicationVersion(QStringLiteral("1.4.1"));
  EXPECT_EQ(daemon_version::bundle(), "1.4.1");
  QCoreApplication::setApplicationVersion(QString());
  EXPECT_EQ(daemon_version::bundle(), std::nullopt);
  QCoreApplication::setApplicationVersion(before);
}

TEST(PeakLine, HourAndMinuteInTheLocaleThenTheLargestEntry) {
  model::TopAtResult r;
  r.at = 1'700'000'000;  // 22:13:20 UTC; the tests run in UTC
  r.metric = "cpu";
  EXPECT_EQ(peak_line(r), std::nullopt);
  // Not in the order of the list: the largest is named, the first of equals, never a non-number.
  r.entries = {{"mv", 96}, {"worker", 250}, {"other", 250}, {"bad", std::nan("")}};
  const std::string tail = ": worker, " + model::format::cores(2.5);
  EXPECT_EQ(peak_line(r, QLocale::c()), "Peak 22:13" + tail);
  EXPECT_EQ(peak_line(r, QLocale(QLocale::German, QLocale::Germany)), "Peak 22:13" + tail);
  const auto us = peak_line(r, QLocale(QLocale::English, QLocale::UnitedStates));
  ASSERT_TRUE(us);
  EXPECT_TRUE(us->starts_with("Peak 10:13")) << *us;
  EXPECT_NE(us->find("PM: worker"), std::string::npos) << *us;
  const auto system = peak_line(r);
  ASSERT_TRUE(system);
  EXPECT_EQ(system->find(":20"), std::string::npos) << *system;  // never the seconds
}

}  // namespace
}  // namespace ondara::core
