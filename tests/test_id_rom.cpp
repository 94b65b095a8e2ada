// The ID image, its CRC and echoes, the serial text and serial stepping: no bus involved.
#include "device/crc8.h"
#include "device/device_texts.h"
#include "memory/id_rom.h"
#include "memory/memory_texts.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace palisade {
namespace {

IdRomImage imageOf(int familyCode, const std::string& serial) {
    IdRomImage image{};
    image[1] = static_cast<std::int16_t>(familyCode);
    EXPECT_TRUE(parseSerialDigits(withoutSpaces(serial), image)) << serial;
    image[8] = static_cast<std::int16_t>(idRomCrc(image));
    return image;
}

TEST(IdRomImageTest, FamilyNineSerialOneGivesTheFactoryIdAndItsEchoes) {
    const IdRomImage image = imageOf(0x09, "000000000001");
    const IdRomImage expected = {0, 0x09, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFB};
    EXPECT_EQ(image, expected);
    EXPECT_EQ(HexByteText(image[8]), "FB");
    // The first echo covers the command and its address as well as the family code.
    EXPECT_EQ(idRomEcho(image, 1), 0x59);
    // The CRC byte's echo starts from its address, 7.
    EXPECT_EQ(idRomEcho(image, 8), 0xD7);
    int crc = 0;
    for (std::size_t i = 1; i <= 8; ++i) {
        crc = Crc8(image[i], crc);
    }
    EXPECT_EQ(crc, 0) << "the ID including its CRC folds to 0";
}

TEST(IdRomImageTest, EchoOfEveryLaterByteIsItsCrcPresetToItsAddress) {
    const IdRomImage image = imageOf(0x2C, "A1B2C3D4E5F6");
    for (int entry = 2; entry <= 8; ++entry) {
        EXPECT_EQ(idRomEcho(image, entry), Crc8(image[static_cast<std::size_t>(entry)], entry - 1))
            << "entry " << entry;
    }
    // Preset matters: the same byte at two addresses echoes differently.
    IdRomImage same{};
    same.fill(0x10);
    EXPECT_NE(idRomEcho(same, 2), idRomEcho(same, 3));
}

TEST(IdRomImageTest, SerialPairsGoFromTheMostSignificantEntryDown) {
    const IdRomImage image = imageOf(0x01, "a1 B2 c3 D4 e5 F6");
    EXPECT_EQ(image[7], 0xA1);
    EXPECT_EQ(image[6], 0xB2);
    EXPECT_EQ(image[5], 0xC3);
    EXPECT_EQ(image[4], 0xD4);
    EXPECT_EQ(image[3], 0xE5);
    EXPECT_EQ(image[2], 0xF6);
    EXPECT_EQ(serialText(image), "A1 B2 C3 D4 E5 F6");
}

TEST(IdRomImageTest, OnlyTwelveHexDigitsAreASerial) {
    const std::vector<std::string> refused = {"",            // nothing typed
                                              "1",           // would program 01 00 00 00 00 00, not serial 1
                                              "00000000001", // eleven digits
                                              "0000000000011",  // thirteen
                                              "00000000000G",   // not hexadecimal
                                              "0000 0000 0001", // spaces must be removed first
                                              "00000000000-1",
                                              "0x0000000001",
                                              "00\t000000000001"};
    for (const auto& text : refused) {
        IdRomImage image{};
        image.fill(0x33);
        const IdRomImage before = image;
        EXPECT_FALSE(parseSerialDigits(text, image)) << '"' << text << '"';
        EXPECT_EQ(image, before) << "a refused serial leaves the image alone: \"" << text << '"';
    }
}

TEST(IdRomImageTest, OnlySpacesAreRemoved) {
    EXPECT_EQ(withoutSpaces(" 00 00  00 00 00 01 "), "000000000001");
    EXPECT_EQ(withoutSpaces("00\t01"), "00\t01");
    EXPECT_EQ(withoutSpaces(""), "");
}

TEST(IdRomImageTest, SteppingCarriesThroughEveryByte) {
    struct Case {
        const char* before;
        const char* after;
    };
    const std::vector<Case> cases = {
        {"00 00 00 00 01 FF", "00 00 00 00 02 00"}, {"00 00 00 00 00 00", "00 00 00 00 00 01"},
        {"00 00 00 00 00 FE", "00 00 00 00 00 FF"}, {"00 FF FF FF FF FF", "01 00 00 00 00 00"},
        {"12 34 FF FF FF FF", "12 35 00 00 00 00"}, {"FF FF FF FF FF FE", "FF FF FF FF FF FF"},
    };
    for (const auto& c : cases) {
        IdRomImage image = imageOf(0x09, c.before);
        const auto crc = image[8];
        EXPECT_TRUE(stepSerialNumber(image)) << c.before;
        EXPECT_EQ(serialText(image), c.after) << c.before;
        EXPECT_EQ(image[1], 0x09) << "the family code is not part of the counter";
        EXPECT_EQ(image[8], crc) << "the CRC is computed by the next programming, not here";
    }
}

TEST(IdRomImageTest, SteppingPastTheLastSerialStartsFromZero) {
    IdRomImage image = imageOf(0x09, "FF FF FF FF FF FF");
    EXPECT_FALSE(stepSerialNumber(image));
    EXPECT_EQ(serialText(image), "00 00 00 00 00 00");
    EXPECT_EQ(image[8], 0) << "entries 2 to 8 are cleared";
    EXPECT_EQ(image[1], 0x09);
}

TEST(IdRomImageTest, CopiesDifferOnlyInPulseWaitsAndTheProfileConfirmByte) {
    const auto program = idRomCopyTraits(IdRomCopy::ProgramPage);
    const auto rom = idRomCopyTraits(IdRomCopy::RomPage);
    EXPECT_TRUE(program.pulseLeadIn);
    EXPECT_FALSE(rom.pulseLeadIn);
    EXPECT_FLOAT_EQ(program.idReadBackWait, 0.07f);
    EXPECT_FLOAT_EQ(rom.idReadBackWait, 0.14f);
    EXPECT_FLOAT_EQ(program.statusPulseSettle, 0.07f);
    EXPECT_FLOAT_EQ(rom.statusPulseSettle, 0.14f);
    EXPECT_EQ(program.inhibitProfileConfirm, 0x5A);
    EXPECT_EQ(rom.inhibitProfileConfirm, 0x5E);
    EXPECT_FLOAT_EQ(program.inhibitLockConfirmWait, 0.07f);
    EXPECT_FLOAT_EQ(rom.inhibitLockConfirmWait, 0.14f);
}

TEST(IdRomImageTest, EveryFailureHasItsMessage) {
    using Part = WriteIdRomOutcome::Part;
    struct Case {
        Outcome outcome;
        Part part;
        std::string message;
    };
    const std::vector<Case> cases = {
        {Outcome::Ok, Part::None, ""},
        {Outcome::DataCrcMismatch, Part::IdByte, "CRC error, verify communication line and try again."},
        {Outcome::ReadBackMismatch, Part::IdByte, "Program Error. Try again"},
        {Outcome::DataCrcMismatch, Part::StatusByte, "STATUS Byte Program Error. Try again"},
        {Outcome::ReadBackMismatch, Part::StatusByte, "MSByte of STATUS did not get programmed to 0"},
        {Outcome::InvalidInput, Part::FamilyCode, "Enter a valid hex byte value."},
        {Outcome::InvalidInput, Part::Serial, kInvalidSerialMessage},
        {Outcome::CannotProgram, Part::None, device_text::kCannotProgram},
    };
    for (const auto& c : cases) {
        WriteIdRomOutcome outcome;
        outcome.outcome = c.outcome;
        outcome.part = c.part;
        EXPECT_EQ(writeIdRomMessage(outcome), c.message) << static_cast<int>(c.outcome);
    }
}

} // namespace
} // namespace palisade
