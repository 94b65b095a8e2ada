#pragma once

#include <QPixmap>

namespace palisade::ui {

// The pictures compiled into the program (drawn by resources/draw_pictures.cpp).
QPixmap applicationIcon();  // 32 x 32, the main window's and the About window's icon
QPixmap aboutBanner();      // 181 x 32
QPixmap aboutOkPicture();   // 87 x 100
QPixmap windowBackground(); // 800 x 600, the main window's background

} // namespace palisade::ui
