#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace palisade {

// An ID as the user types it to select a device: the text with every blank dropped, and the bytes
// in display order (entry 1 the CRC ... entry 8 the family code; entry 0 unused), as SelectedRomId
// holds them. Pairs that are not hexadecimal read as far as their digits go; missing pairs read
// as 0. Nothing is rejected: the user addresses whatever the text says. `typed` is one byte a
// character; a character the window cannot put in one byte arrives as '?', which is no digit.
struct RomIdEntry {
    std::string text;
    std::array<std::int16_t, 9> selectedRomId{};
};
RomIdEntry parseRomIdEntry(std::string_view typed);

} // namespace palisade
