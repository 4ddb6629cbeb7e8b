// The main of the app's test binaries: the test environment, one QApplication, then the tests.
// CTest also runs the binary to list its tests, so the environment is set here, not only in CTest.

#include <gtest/gtest.h>

#include <QtWidgets/QApplication>

#include "ondara/core/shell/shared_preferences.hpp"
#include "ondara/testkit/environment.hpp"

int main(int argc, char** argv) {
  const std::string home = ondara::testkit::prepare_test_environment();
  int status = 0;
  {
    QApplication app(argc, argv);
    ondara::core::SharedPreferences::nameTheApp();  // as the app names itself
    QApplication::setApplicationVersion(QStringLiteral(ONDARA_VERSION));
    ::testing::InitGoogleTest(&argc, argv);
    status = RUN_ALL_TESTS();
  }
  ondara::testkit::remove_test_home(home);
  return status;
}
