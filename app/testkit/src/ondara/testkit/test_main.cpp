// The main of the app's test binaries: the test environment, one QApplication, then the tests.
// CTest also runs the binary to list its tests, so the environment is set here, not only in CTest.

#include <gtest/gtest.h>

#include <QtWidgets/QApplication>

#include "ondara/testkit/environment.hpp"

int main(int argc, char** argv) {
  const std::string home = ondara::testkit::prepare_test_environment();
  int status = 0;
  {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ondara"));
    QApplication::setApplicationVersion(QStringLiteral(ONDARA_VERSION));  // as the app sets it
    ::testing::InitGoogleTest(&argc, argv);
    status = RUN_ALL_TESTS();
  }
  ondara::testkit::remove_test_home(home);
  return status;
}
