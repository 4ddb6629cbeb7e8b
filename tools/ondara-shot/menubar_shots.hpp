#pragma once
// The menu-bar strip and the tray popup drawn from one fixed machine: 8 cores (one at 0.95),
// memory pressure 2, 15 GB free of 100 GB, a network warning, 91 °C and no battery.

#include <memory>
#include <string>

class QWidget;

namespace ondara::shot {

// Writes every preset in both inks, a sheet of every style of every item, the stale gauge and
// two batteries into `dir`, at `scale`; prints each file. False when one cannot be written.
bool write_menubar_shots(const std::string& dir, double scale);

// The popup with 6 applications and the headline "CPU critical".
std::unique_ptr<QWidget> make_tray_popup();

}  // namespace ondara::shot
