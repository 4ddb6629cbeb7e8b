#pragma once
// The environment every app test and tool starts in, so that results do not depend on the desktop
// or the account that runs them.

#include <string>

namespace ondara::testkit {

// Sets QT_QPA_PLATFORM=offscreen when no platform is chosen, TZ=UTC and LANG=C.UTF-8 (LC_ALL
// removed), and HOME to a new temporary directory, returned. Call before Qt starts.
std::string prepare_test_environment();

// Removes the directory made by prepare_test_environment with everything in it.
void remove_test_home(const std::string& home);

}  // namespace ondara::testkit
