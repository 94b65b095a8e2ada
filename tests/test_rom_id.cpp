// The ID value: its byte orders, its CRC, its text forms, and what an ID given to address a device
// is worth before anything is sent with it.

#include "device/rom_id.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace palisade {
namespace {

// The simulated bench's factory chip: family code 0x09, serial 1, CRC 0xFB.
const RomId kFactory(RomId::Bytes{0x09, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFB});

RomId displayed(const std::string& typed) {
    return parseRomIdEntry(typed).id;
}

TEST(RomId, HoldsBusOrderAndShowsTheBytesCrcFirst) {
    EXPECT_EQ(kFactory.familyCode(), 0x09);
    EXPECT_EQ(kFactory.serial(), 1u);
    EXPECT_EQ(kFactory.crc(), 0xFB);
    EXPECT_EQ(kFactory.displayOrder(), (RomId::Bytes{0xFB, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x09}));
    EXPECT_EQ(RomId::fromDisplayOrder(kFactory.displayOrder()), kFactory);
    EXPECT_EQ(kFactory.text(), "FB 00 00 00 00 00 01 09");
    EXPECT_EQ(kFactory.listedText(), "FB 00 00 00 00 00 01 09 ");
    EXPECT_EQ(kFactory.digits(), "FB00000000000109");
    EXPECT_EQ(kFactory.serialText(), "00 00 00 00 00 01");
    EXPECT_EQ(kFactory.reversed().bytes(), kFactory.displayOrder());
}

TEST(RomId, OfAFamilyCodeAndASerialCarriesTheirCrc) {
    const struct {
        std::uint8_t family;
        std::uint64_t serial;
        const char* text;
    } cases[] = {
        {0x09, 1, "FB 00 00 00 00 00 01 09"},
        {0x09, 2, "A2 00 00 00 00 00 02 09"},
        {0x2C, 0xA1B2C3D4E5F6, "F8 A1 B2 C3 D4 E5 F6 2C"},
        {0x33, RomId::kLastSerial, "41 FF FF FF FF FF FF 33"},
        {0x00, 0, "00 00 00 00 00 00 00 00"},
    };
    for (const auto& c : cases) {
        const RomId id = RomId::of(c.family, c.serial);
        EXPECT_EQ(id.text(), c.text);
        EXPECT_TRUE(id.crcMatches()) << c.text;
        EXPECT_EQ(id.serial(), c.serial) << c.text;
        EXPECT_EQ(id.familyCode(), c.family) << c.text;
    }
    EXPECT_EQ(RomId::of(0x09, 1), kFactory);
    EXPECT_EQ(RomId::of(0x09, 1ull << 48 | 1), kFactory) << "only the low 48 bits are a serial";
}

TEST(RomId, ParsesSixteenDigitsAndNothingElse) {
    const struct {
        const char* text;
        std::optional<RomId> id;
    } cases[] = {
        {"FB 00 00 00 00 00 01 09", kFactory},
        {"fb00000000000109", kFactory},
        {" fb 0000 0000 000109\t", kFactory},
        {"F B0 000000000 0109", kFactory},
        {"FB 00 00 00 00 00 01", std::nullopt},
        {"FB 00 00 00 00 00 01 09 00", std::nullopt},
        {"FB-00-00-00-00-00-01-09", std::nullopt},
        {"0xFB00000000000109", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RomId::parse(c.text), c.id) << c.text;
    }
}

TEST(RomId, AnEntryDropsBlanksAndReadsEachPairAsFarAsItsHexDigitsGo) {
    const struct {
        const char* typed;
        const char* kept;
        RomId::Bytes displayOrder;
    } cases[] = {
        {"FB 00 00 00 00 00 01 09", "FB00000000000109", {0xFB, 0, 0, 0, 0, 0, 0x01, 0x09}},
        {"", "", {}},
        {"12 3", "123", {0x12, 0x03, 0, 0, 0, 0, 0, 0}},
        {"1G G1 0x 7f", "1GG10x7f", {0x01, 0x00, 0x00, 0x7F, 0, 0, 0, 0}},
        {"01 02 03 04 05 06 07 08 09", "010203040506070809", {1, 2, 3, 4, 5, 6, 7, 8}},
        {"A\tB", "A\tB", {0x0A, 0x0B, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        const RomIdEntry entry = parseRomIdEntry(c.typed);
        EXPECT_EQ(entry.text, c.kept) << c.typed;
        EXPECT_EQ(entry.id.displayOrder(), c.displayOrder) << c.typed;
    }
}

TEST(RomIdCheck, TellsAValidIdABlankOneAWrongCrcAndOneGivenInBusOrder) {
    struct Case {
        const char* typed;
        RomIdCheck check;
        int crcOfTheRest; // what the seven bytes after the first give
    };
    const Case cases[] = {
        {"FB 00 00 00 00 00 01 09", RomIdCheck::Valid, 0xFB},
        {"A2 00 00 00 00 00 02 09", RomIdCheck::Valid, 0xA2},
        {"FFFFFFFFFFFFFFFF", RomIdCheck::Blank, -1},
        {"09 01 00 00 00 00 00 FB", RomIdCheck::BusOrderGiven, -1},
        {"FB 00 00 00 00 00 02 09", RomIdCheck::WrongCrc, 0xA2},
        {"4B 00 00 00 00 00 02 09", RomIdCheck::WrongCrc, 0xA2},
        // One byte short of blank is no blank chip: an ID like any other, with a wrong CRC.
        {"FF FF FF FF FF FF FF FE", RomIdCheck::WrongCrc, -1},
        {"00 00 00 00 00 00 00 00", RomIdCheck::Valid, 0x00},
    };
    for (const auto& c : cases) {
        const RomId id = displayed(c.typed);
        EXPECT_EQ(checkRomId(id), c.check) << c.typed;
        EXPECT_EQ(id.isBlank(), c.check == RomIdCheck::Blank) << c.typed;
        if (c.crcOfTheRest >= 0) {
            EXPECT_EQ(id.expectedCrc(), c.crcOfTheRest) << c.typed;
        }
    }
    EXPECT_EQ(displayed("09 01 00 00 00 00 00 FB").reversed(), displayed("FB 00 00 00 00 00 01 09"));
}

} // namespace
} // namespace palisade
