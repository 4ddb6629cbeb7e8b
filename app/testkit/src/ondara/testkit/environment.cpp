#include "ondara/testkit/environment.hpp"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <stdexcept>

namespace ondara::testkit {

std::string prepare_test_environment() {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  ::setenv("LANG", "C.UTF-8", 1);
  ::unsetenv("LC_ALL");
  ::unsetenv("LANGUAGE");
  char pattern[] = "/tmp/ondara-test-home.XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("cannot create a temporary HOME");
  ::setenv("HOME", pattern, 1);
  // Settings land under the temporary HOME, never in the user's own configuration folder.
  ::unsetenv("XDG_CONFIG_HOME");
  return pattern;
}

void remove_test_home(const std::string& home) {
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
}

}  // namespace ondara::testkit
