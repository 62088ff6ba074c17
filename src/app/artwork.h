#pragma once

// The program's pictures, drawn in code: icon 128, the main window's logo (bitmap 132) and the
// About box picture (bitmap 130).

#include <QIcon>
#include <QPalette>
#include <QPixmap>

namespace tessaloom::ui {

// A square image of the icon at the given size (32 and 16 are the icon's two images).
QPixmap DrawProgramIcon(int size);
QIcon ProgramIcon();

// 102 x 33 pixels. Drawn only in the palette's button colours (text, shadow, face, light), as the
// original logo's black, dark grey, light grey and white are mapped to the system colours.
QPixmap DrawLogoBitmap(const QPalette& palette);

// 320 x 166 pixels: a sketch of the instrument's front panel.
QPixmap DrawAboutPicture();

} // namespace tessaloom::ui
