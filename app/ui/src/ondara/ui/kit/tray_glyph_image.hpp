#pragma once
// The tray icon's square glyph as a picture, one per slot size (see ondara/model/tray/tray_glyph).

#include <QtGui/QImage>

#include "ondara/model/tray/menu_bar_config.hpp"
#include "ondara/model/tray/menu_bar_snapshot.hpp"
#include "ondara/model/tray/tray_glyph.hpp"

namespace ondara::ui {

// The glyph the tray shows for the sampler's shown configuration and its snapshot: the strip's
// first visible item in its style, or the dial (stale data shows the dial alone).
model::TrayGlyph trayGlyphOf(const model::MenuBarConfig& shown, const model::MenuBarSnapshot& snapshot);

// A transparent `size` × `size` image of the glyph in its colours, drawn for that size (not
// scaled from another).
QImage trayGlyphImage(const model::TrayGlyph& glyph, const model::TrayGlyphColours& colours, int size);

}  // namespace ondara::ui
