#include "device/rom_id_entry.h"

#include "device/hex_digits.h"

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

} // namespace palisade
