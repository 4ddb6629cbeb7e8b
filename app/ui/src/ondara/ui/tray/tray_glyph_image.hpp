#pragma once
// The tray icon's square glyph as a picture, one per slot size (see ondara/model/tray/tray_glyph).

#include <QtGui/QImage>

#include "ondara/model/tray/tray_glyph.hpp"

namespace ondara::ui {

// A transparent `size` × `size` image of the glyph in its colours, drawn for that size (not
// scaled from another).
QImage trayGlyphImage(const model::TrayGlyph& glyph, const model::TrayGlyphColours& colours, int size);

}  // namespace ondara::ui
