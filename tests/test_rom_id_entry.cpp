// The ID typed to address a device: what it is worth before anything is sent with it.

#include "device/rom_id_entry.h"

#include <gtest/gtest.h>
#include <string>

namespace palisade {
namespace {

DisplayedId displayed(const std::string& typed) {
    const RomIdEntry entry = parseRomIdEntry(typed);
    DisplayedId id{};
    for (std::size_t i = 0; i < 8; ++i) {
        id[i] = static_cast<std::uint8_t>(entry.selectedRomId[i + 1]);
    }
    return id;
}

TEST(DisplayedIdCheck, TellsAValidIdABlankOneAWrongCrcAndOneGivenInBusOrder) {
    struct Case {
        const char* typed;
        DisplayedIdCheck check;
        int crcOfTheRest; // what the seven bytes after the first give
    };
    const Case cases[] = {
        {"FB 00 00 00 00 00 01 09", DisplayedIdCheck::Valid, 0xFB},
        {"A2 00 00 00 00 00 02 09", DisplayedIdCheck::Valid, 0xA2},
        {"FFFFFFFFFFFFFFFF", DisplayedIdCheck::Blank, -1},
        {"09 01 00 00 00 00 00 FB", DisplayedIdCheck::BusOrderGiven, -1},
        {"FB 00 00 00 00 00 02 09", DisplayedIdCheck::WrongCrc, 0xA2},
        {"4B 00 00 00 00 00 02 09", DisplayedIdCheck::WrongCrc, 0xA2},
        // One byte short of blank is no blank chip: an ID like any other, with a wrong CRC.
        {"FF FF FF FF FF FF FF FE", DisplayedIdCheck::WrongCrc, -1},
        {"00 00 00 00 00 00 00 00", DisplayedIdCheck::Valid, 0x00},
    };
    for (const auto& c : cases) {
        const DisplayedId id = displayed(c.typed);
        EXPECT_EQ(checkDisplayedId(id), c.check) << c.typed;
        if (c.crcOfTheRest >= 0) {
            EXPECT_EQ(displayedIdCrc(id), c.crcOfTheRest) << c.typed;
        }
    }
    EXPECT_EQ(reversedId(displayed("09 01 00 00 00 00 00 FB")), displayed("FB 00 00 00 00 00 01 09"));
}

} // namespace
} // namespace palisade
