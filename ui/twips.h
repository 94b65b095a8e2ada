#pragma once

#include <QRect>

namespace palisade::ui {

// Layout in this window is written in twips (1/1440 inch), so that every position is a whole
// number whatever the screen. This is the one place that turns twips into Qt's device-independent
// pixels (96 per inch: 15 twips each), rounding to the nearest pixel.
constexpr int tw(int twips) {
    return twips >= 0 ? (twips + 7) / 15 : -((-twips + 7) / 15);
}

// A rectangle given as left, top, width and height, all in twips.
constexpr QRect twRect(int left, int top, int width, int height) {
    return QRect(tw(left), tw(top), tw(width), tw(height));
}

} // namespace palisade::ui
