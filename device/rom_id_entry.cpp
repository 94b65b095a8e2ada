#include "device/rom_id_entry.h"

#include "device/crc8.h"
#include "device/hex_digits.h"

#include <algorithm>

namespace palisade {

RomIdEntry parseRomIdEntry(std::string_view typed) {
    RomIdEntry entry;
    for (const char c : typed) {
        if (c != ' ') {
            entry.text += c;
        }
    }
    const std::string_view text = entry.text;
    for (std::size_t i = 1; i <= 8; ++i) {
        const std::size_t start = 2 * (i - 1);
        const std::string_view pair = start < text.size() ? text.substr(start, 2) : std::string_view();
        entry.selectedRomId[i] = static_cast<std::int16_t>(leadingHexValue(pair, 2));
    }
    return entry;
}

DisplayedId reversedId(const DisplayedId& id) {
    DisplayedId reversed = id;
    std::reverse(reversed.begin(), reversed.end());
    return reversed;
}

std::uint8_t displayedIdCrc(const DisplayedId& id) {
    // The CRC runs over the bus order: family code first.
    const DisplayedId busOrder = reversedId(id);
    return crc8Of(std::span(busOrder).first(7));
}

bool isBlankId(std::span<const std::uint8_t, 8> id) {
    return std::all_of(id.begin(), id.end(), [](std::uint8_t byte) { return byte == 0xFF; });
}

DisplayedIdCheck checkDisplayedId(const DisplayedId& id) {
    if (isBlankId(id)) {
        return DisplayedIdCheck::Blank;
    }
    if (displayedIdCrc(id) == id[0]) {
        return DisplayedIdCheck::Valid;
    }
    const DisplayedId reversed = reversedId(id);
    return displayedIdCrc(reversed) == reversed[0] ? DisplayedIdCheck::BusOrderGiven
                                                   : DisplayedIdCheck::WrongCrc;
}

} // namespace palisade
