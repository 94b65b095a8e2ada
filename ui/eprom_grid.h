#pragma once

#include "memory/eprom.h"

namespace palisade::ui {

// Where the DATA page's grid shows an address: 16 bytes a row below the header row, data columns
// after the page-number and nibble-label columns.
constexpr int epromRowOf(int address) {
    return address / 16 + 1;
}
constexpr int epromColumnOf(int address) {
    return address % 16 + 2;
}
// The address a grid cell stands for, or -1 for a header, page-number or nibble-label cell.
constexpr int epromAddressAt(int row, int column) {
    if (row < 1 || row > kEpromSize / 16 || column < 2 || column > 17) {
        return -1;
    }
    return 16 * (row - 1) + (column - 2);
}

} // namespace palisade::ui
