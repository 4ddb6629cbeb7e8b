/*
 * Tests the settings window's About section, the label that dates the GeoIP data, and the list of
 * credited components. The About tests fill a temporary folder with files of chosen modification
 * times and name it in ONDARA_GEOIP_DIR before the section is built, then read the labels back by
 * object name. The attribution tests first check the table on its own, then hold it against the
 * libraries that readelf finds in the built programs, in both directions, and last compare the
 * view with the table, group by group. Links are followed by emitting linkActivated while a
 * UrlRecorder exists to take the URL.
 */
#include <gtest/gtest.h>
#include <utime.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtCore/QLocale>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "ondara/testkit/url_recorder.hpp"
#include "ondara/ui/settings/about_section.hpp"
#include "ondara/ui/settings/attributions.hpp"

namespace ondara::ui {
namespace {

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const QByteArray& value) : name_(name) {
    // The old value is copied before setenv runs, because setenv may invalidate the pointer that
    // getenv returned. An unset variable leaves old_ empty, which is not the same as a variable
    // set to an empty string.
    if (const char* old = std::getenv(name)) old_ = QByteArray(old);
    ::setenv(name, value.constData(), 1);
  }
  // Puts the variable back as it was, and removes it if it did not exist before, so that a later
  // test does not see this one's folder.
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->constData(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive this object; the tests pass string
  // literals.
  const char* name_;
  std::optional<QByteArray> old_;
};

// Creates the file and then sets its times. The temporary stream is closed at the end of its own
// statement, so the write is finished before utime and cannot move the modification time to now.
void touch(const QString& path, long mtime) {
  std::ofstream(path.toStdString()) << "pack";
  const struct utimbuf times {mtime, mtime};
  // A failed ASSERT in a helper returns from the helper alone; the calling test is marked as
  // failed but runs on.
  ASSERT_EQ(::utime(path.toLocal8Bit().constData(), &times), 0);
}

// Drops the tags and keeps the text between them, so "<a href=x>DB</a>" gives "DB". Entities such
// as &amp; are not decoded.
QString plain(const QLabel* label) {
  QString text = label->text();
  text.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
  return text;
}

// The newest matching file gives the month. a.pack is from January and b.pack from June, so June
// wins; c.PACK is newer still and would give October 2025, but its upper-case ending does not
// count.
TEST(AboutSection, VersionCreditAndTheDataMonth) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  touch(dir.filePath(QStringLiteral("a.pack")), 1736942400);  // January 2025
  touch(dir.filePath(QStringLiteral("b.pack")), 1749988800);  // June 2025
  touch(dir.filePath(QStringLiteral("c.PACK")), 1760000000);
  ScopedEnv env("ONDARA_GEOIP_DIR", QFile::encodeName(dir.path()));
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));  // the month stays English

  AboutSection about;
  EXPECT_EQ(geoDataDirectory(), dir.path());
  EXPECT_EQ(about.findChild<QLabel*>(QStringLiteral("version"))->text(), QCoreApplication::applicationVersion());
  // This one is an ASSERT because the next line dereferences the label, and the label is not
  // created when there is no data.
  ASSERT_NE(about.findChild<QLabel*>(QStringLiteral("geoipMonth")), nullptr);
  EXPECT_EQ(about.findChild<QLabel*>(QStringLiteral("geoipMonth"))->text(), QStringLiteral("June 2025"));
  const auto* credit = about.findChild<QLabel*>(QStringLiteral("credit"));
  EXPECT_EQ(plain(credit), QString::fromUtf8(AboutSection::kCredit));
  // Back to the C locale, so that the German default does not reach the tests that follow.
  QLocale::setDefault(QLocale::c());

  testkit::UrlRecorder browser;
  // Emitting the signal stands in for a click on the link. The cast is needed because credit is
  // held as a pointer to const and signals are not const.
  emit const_cast<QLabel*>(credit)->linkActivated(QStringLiteral("https://creativecommons.org/licenses/by/4.0/"));
  ASSERT_EQ(browser.opened().size(), 1);
  EXPECT_EQ(browser.opened()[0].host(), QStringLiteral("creativecommons.org"));
  int asked = 0;
  QObject::connect(&about, &AboutSection::attributionsRequested, [&] { ++asked; });
  about.findChild<QPushButton*>(QStringLiteral("attributions"))->click();
  EXPECT_EQ(asked, 1);
}

TEST(AboutSection, WithoutDataOrVersion) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // The name contains ".pack" but does not end with it, so the folder counts as one without data
  // and the month label is left out altogether.
  touch(dir.filePath(QStringLiteral("geoip.pack.bak")), 1749988800);
  {
    ScopedEnv env("ONDARA_GEOIP_DIR", QFile::encodeName(dir.path()));
    const QString version = QCoreApplication::applicationVersion();
    // The version is cleared only while the section is built. The label still says "development
    // build" after the version is restored, so the text is fixed at construction.
    QCoreApplication::setApplicationVersion(QString());
    AboutSection about;
    QCoreApplication::setApplicationVersion(version);
    EXPECT_EQ(about.findChild<QLabel*>(QStringLiteral("geoipMonth")), nullptr);
    EXPECT_EQ(about.findChild<QLabel*>(QStringLiteral("version"))->text(), QStringLiteral("development build"));
  }
  {
    ScopedEnv env("ONDARA_GEOIP_DIR", "relative/dir");  // only an absolute folder overrides
    EXPECT_EQ(geoDataDirectory(), QFileInfo(QStringLiteral(ONDARA_DEFAULT_GEOIP_PACK)).absolutePath());
  }
}

// The same instant falls in two months: 23:30 on 31 March in UTC is 01:30 on 1 April two hours
// further east.
TEST(AboutSection, MonthFollowsTheTimeZone) {
  const double lastHalfHourOfMarch = 1743463800;  // 2025-03-31 23:30 UTC
  EXPECT_EQ(geoMonthLabel(lastHalfHourOfMarch, QTimeZone::utc()), QStringLiteral("March 2025"));
  EXPECT_EQ(geoMonthLabel(lastHalfHourOfMarch, QTimeZone(2 * 3600)), QStringLiteral("April 2025"));
}

TEST(Attributions, TableIsSortedAndEachComponentListedOnce) {
  const auto& groups = Attributions::groups();
  ASSERT_FALSE(groups.empty());
  std::set<QString> seen;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (i > 0) {
      // The comparison is strict, so two equal neighbours fail as well as two in the wrong order.
      EXPECT_LT(groups[i - 1].license, groups[i].license);  // sorted, each once
    }
    EXPECT_FALSE(groups[i].components.isEmpty()) << groups[i].license.toStdString();
    for (qsizetype j = 0; j < groups[i].components.size(); ++j) {
      if (j > 0) {
        EXPECT_LT(groups[i].components[j - 1], groups[i].components[j]);
      }
      // seen spans the groups, so a component listed under two licenses fails here, which the
      // check of neighbours within one group would miss.
      EXPECT_TRUE(seen.insert(groups[i].components[j]).second) << groups[i].components[j].toStdString();
      // "name version": a version of digits and dots at the end.
      EXPECT_TRUE(QRegularExpression(QStringLiteral(" \\d+(\\.\\d+)+$")).match(groups[i].components[j]).hasMatch())
          << groups[i].components[j].toStdString();
    }
  }
}

#if defined(ONDACD_PATH) && defined(ONDAC_PATH) && defined(ONDARA_PATH)
// The shared libraries a program names itself (not what they pull in).
QStringList needed(const QString& program) {
  QProcess readelf;
  readelf.start(QStringLiteral("readelf"), {QStringLiteral("-d"), program});
  // The function returns a value, so ASSERT cannot be used here. If readelf is missing or too slow
  // the list comes back without its libraries, and the count at the end of the test below catches
  // that.
  EXPECT_TRUE(readelf.waitForFinished(60000));
  QStringList libs;
  const auto lines = QString::fromLocal8Bit(readelf.readAllStandardOutput()).split(QLatin1Char('\n'));
  for (const auto& line : lines) {
    // A matching line ends like "(NEEDED) Shared library: [libfmt.so.10]", and the capture is the
    // name between the brackets.
    const auto m = QRegularExpression(QStringLiteral("\\(NEEDED\\).*\\[(.+)\\]")).match(line);
    if (m.hasMatch()) libs << m.captured(1);
  }
  return libs;
}

TEST(Attributions, RowsMatchWhatTheProgramsLink) {
  std::set<QString> credited;
  for (const auto& group : Attributions::groups()) {
    for (const auto& c : group.components) credited.insert(c);
  }
  // Gives the first credited name with this prefix, or an empty string, which the caller takes as
  // "not credited".
  const auto creditStarting = [&](const QString& prefix) {
    for (const auto& c : credited) {
      if (c.startsWith(prefix)) return c;
    }
    return QString();
  };
  // The C and C++ runtimes and the sanitizers come with the compiler; libGLX and libOpenGL are the
  // system's GL dispatch that Qt Gui names.
  const QRegularExpression runtime(QStringLiteral(
      "^(libc|libm|libstdc\\+\\+|libgcc_s|ld-linux.*|libasan|libubsan|liblsan|libtsan|libpthread|libdl|librt|"
      "libGLX|libOpenGL)\\.so.*"));
  std::set<QString> accounted;
  int libraries = 0;
  for (const QString& program : {QStringLiteral(ONDACD_PATH), QStringLiteral(ONDAC_PATH), QStringLiteral(ONDARA_PATH)}) {
    for (const auto& lib : needed(program)) {
      ++libraries;
      if (runtime.match(lib).hasMatch()) continue;
      QRegularExpressionMatch m;
      QString row;
      if ((m = QRegularExpression(QStringLiteral("^libQt6(\\w+)\\.so")).match(lib)).hasMatch()) {
        // "libQt6Core.so.6" looks for a row that starts with "Qt Core ". The space after the name
        // keeps a longer module name from matching.
        row = creditStarting(QStringLiteral("Qt %1 ").arg(m.captured(1)));
        EXPECT_EQ(row, QStringLiteral("Qt %1 %2").arg(m.captured(1), QString::fromLatin1(qVersion())));
      } else if ((m = QRegularExpression(QStringLiteral("^libfmt\\.so\\.(\\d+)$")).match(lib)).hasMatch()) {
        // The final dot makes the number match whole: "libfmt.so.1" looks for "fmt 1.", which "fmt
        // 10.2.0" does not start with.
        row = creditStarting(QStringLiteral("fmt ") + m.captured(1) + QLatin1Char('.'));
      } else if ((m = QRegularExpression(QStringLiteral("^libspdlog\\.so\\.(\\d+\\.\\d+)$")).match(lib)).hasMatch()) {
        row = creditStarting(QStringLiteral("spdlog ") + m.captured(1) + QLatin1Char('.'));
      } else if ((m = QRegularExpression(QStringLiteral("^libicuuc\\.so\\.(\\d+)$")).match(lib)).hasMatch()) {
        row = creditStarting(QStringLiteral("ICU ") + m.captured(1) + QLatin1Char('.'));
      } else if ((m = QRegularExpression(QStringLiteral("^libcrypto\\.so\\.(\\d+)$")).match(lib)).hasMatch()) {
        row = creditStarting(QStringLiteral("OpenSSL libcrypto ") + m.captured(1) + QLatin1Char('.'));
      } else if (lib.startsWith(QStringLiteral("libsqlite3.so"))) {
        row = creditStarting(QStringLiteral("SQLite 3."));
      } else if (lib.startsWith(QStringLiteral("libsystemd.so"))) {
        row = creditStarting(QStringLiteral("libsystemd "));
      } else if (lib.startsWith(QStringLiteral("libbpf.so"))) {
        row = creditStarting(QStringLiteral("libbpf "));
      } else if (lib.startsWith(QStringLiteral("libxcb.so"))) {
        row = creditStarting(QStringLiteral("libxcb "));
      }
      // A library that no branch above knows also ends here with an empty row, so a new dependency
      // fails until it has both a branch and a credit.
      EXPECT_FALSE(row.isEmpty()) << program.toStdString() << " links " << lib.toStdString()
                                  << ", which the attributions do not credit";
      accounted.insert(row);
    }
  }
  // Without this, empty output from readelf would skip the checks in the loop. Runtime libraries
  // count too, and one library counts again for each program that names it.
  EXPECT_GT(libraries, 5);
  // Compiled in from headers: no shared library names them.
  accounted.insert(creditStarting(QStringLiteral("Asio 1.")));
  accounted.insert(creditStarting(QStringLiteral("nlohmann-json 3.")));
  // Data compiled into the app: the world map's country outlines.
  accounted.insert(creditStarting(QStringLiteral("world-atlas 2.0.2")));
  // The other direction: a row left behind after its library was dropped is reported here.
  for (const auto& c : credited) {
    EXPECT_TRUE(accounted.count(c)) << c.toStdString() << " is credited but not part of any program";
  }
}
#endif

TEST(AttributionsView, SectionsLinksAndCopyableLists) {
  AttributionsView view;
  const auto headers = view.findChildren<QLabel*>(QStringLiteral("sectionHeader"));
  const auto& groups = Attributions::groups();
  // Two fixed headings come first and then one for each license, so group i has its heading at i +
  // 2 and its list at i.
  ASSERT_EQ(headers.size(), qsizetype(2 + groups.size()));
  EXPECT_EQ(headers[0]->text(), QStringLiteral("Data"));
  EXPECT_EQ(headers[1]->text(), QStringLiteral("Components"));
  const auto lists = view.findChildren<QLabel*>(QStringLiteral("components"));
  ASSERT_EQ(lists.size(), qsizetype(groups.size()));
  for (std::size_t i = 0; i < groups.size(); ++i) {
    EXPECT_EQ(headers[qsizetype(i) + 2]->text(), groups[i].license);
    EXPECT_EQ(lists[qsizetype(i)]->text(), groups[i].components.join(QStringLiteral(", ")));
    EXPECT_EQ(lists[qsizetype(i)]->textFormat(), Qt::PlainText);
    EXPECT_TRUE(lists[qsizetype(i)]->textInteractionFlags() & Qt::TextSelectableByMouse);
    if (groups[i].components.size() == 1) {
      EXPECT_FALSE(lists[qsizetype(i)]->text().contains(QLatin1Char(',')));
    }
  }
  auto* data = view.findChild<QLabel*>(QStringLiteral("data"));
  EXPECT_TRUE(plain(data).startsWith(QStringLiteral("IP address data powered by ip-location-db")));
  // The raw text is searched here, tags included, to show that exactly these words make up the end
  // of a link.
  EXPECT_TRUE(data->text().contains(QStringLiteral(">IP Geolocation by DB-IP</a>")));
  EXPECT_TRUE(view.findChild<QLabel*>(QStringLiteral("componentsNote"))->text().contains(QStringLiteral("LGPL-3.0")));

  testkit::UrlRecorder browser;
  emit data->linkActivated(QStringLiteral("https://db-ip.com"));
  ASSERT_EQ(browser.opened().size(), 1);
  EXPECT_EQ(browser.opened()[0], QUrl(QStringLiteral("https://db-ip.com")));
}

}  // namespace
}  // namespace ondara::ui
