#pragma once

#include <array>
#include <cstdint>
#include <span>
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

// An ID in display order (CRC first, family code last), as the user gives one to address a device.
using DisplayedId = std::array<std::uint8_t, 8>;

// What such an ID is worth before anything is sent with it. A wrong CRC would select nobody, and
// every transaction would then fail on its own CRC, so it is told at once; the eight bytes the
// other way round are what a search shows in bus order, the mistake most likely made.
enum class DisplayedIdCheck {
    Valid,
    Blank,         // all FF: a chip whose ID ROM was never programmed (no true CRC)
    WrongCrc,      // the CRC does not match, in either order
    BusOrderGiven, // the CRC does not match, but the bytes reversed are a valid ID
};
DisplayedIdCheck checkDisplayedId(const DisplayedId& id);
// The eight bytes the other way round.
DisplayedId reversedId(const DisplayedId& id);
// The CRC the seven bytes after the first would need (display order).
std::uint8_t displayedIdCrc(const DisplayedId& id);
// All eight bytes FF: the ID ROM of a blank chip.
bool isBlankId(std::span<const std::uint8_t, 8> id);

} // namespace palisade
