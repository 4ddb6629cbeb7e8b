#pragma once
// A fixed light or dark look for screenshots and tests: the Fusion style with a palette of each
// appearance, so pictures do not depend on the desktop's theme.

namespace ondara::testkit {

// Sets the application's style to Fusion and its palette to the light or the dark one. Call after
// the QApplication exists and before the widgets are made.
void use_appearance(bool dark);

}  // namespace ondara::testkit
