#pragma once

#include <QRect>

namespace palisade::ui {

// Layout in this window is written in twips (1/1440 inch), the unit of the tool's layout tables, so
// that every position in the code can be checked against those tables number for number. This is
// the one place that turns twips into Qt's device-independent pixels (96 per inch: 15 twips each),
// rounding to the nearest pixel.
constexpr int tw(int twips) {
    return twips >= 0 ? (twips + 7) / 15 : -((-twips + 7) / 15);
}

// A rectangle given as the layout tables give it: left, top, width, height, all in twips.
constexpr QRect twRect(int left, int top, int width, int height) {
    return QRect(tw(left), tw(top), tw(width), tw(height));
}

} // namespace palisade::ui
