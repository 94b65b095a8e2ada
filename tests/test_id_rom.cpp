// The ID image, its CRC and echoes, the serial text and serial stepping: no bus involved.
#include "device/crc8.h"
#include "device/device_texts.h"
#include "device/hex_digits.h"
#include "memory/id_rom.h"
#include "memory/memory_texts.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace palisade {
namespace {

// Builds a RomId through the same parser the program uses, turning the family number back into its
// hex text first. A refused serial is reported, and a default RomId lets the test go on.
RomId idOf(int familyCode, const std::string& serial) {
    const auto parsed = parseWriteIdRomRequest(HexByteText(familyCode), serial);
    EXPECT_TRUE(parsed.request.has_value()) << serial;
    return parsed.request ? RomId::of(parsed.request->familyCode, parsed.request->serial) : RomId{};
}

// Family 09 with serial 1 gives the bytes 09 01 00 00 00 00 00 FB in bus order, with the CRC in
// the last byte.
TEST(IdRomImageTest, FamilyNineSerialOneGivesTheFactoryIdAndItsEchoes) {
    const RomId id = idOf(0x09, "000000000001");
    EXPECT_EQ(id, RomId({0x09, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFB}));
    EXPECT_EQ(HexByteText(id.crc()), "FB");
    // The first echo covers the command and its address as well as the family code.
    EXPECT_EQ(idRomEcho(id, 0), 0x59);
    // The CRC byte's echo starts from its address, 7.
    EXPECT_EQ(idRomEcho(id, 7), 0xD7);
    // Folding all eight bytes, the CRC included, through Crc8 from 0 must end at 0. This checks
    // that byte 7 is the CRC of bytes 0 to 6.
    int crc = 0;
    for (std::size_t i = 0; i < RomId::kSize; ++i) {
        crc = Crc8(id[i], crc);
    }
    EXPECT_EQ(crc, 0) << "the ID including its CRC folds to 0";
}

// For addresses 1 to 7 the echo is Crc8 of the byte with the register preset to that byte's
// address.
TEST(IdRomImageTest, EchoOfEveryLaterByteIsItsCrcPresetToItsAddress) {
    const RomId id = idOf(0x2C, "A1B2C3D4E5F6");
    for (int address = 1; address < 8; ++address) {
        EXPECT_EQ(idRomEcho(id, address), Crc8(id[static_cast<std::size_t>(address)], address))
            << "address " << address;
    }
    // Preset matters: the same byte at two addresses echoes differently.
    RomId::Bytes same{};
    // With every byte equal, any difference between the echoes of addresses 1 and 2 can come only
    // from the preset.
    same.fill(0x10);
    EXPECT_NE(idRomEcho(RomId(same), 1), idRomEcho(RomId(same), 2));
}

// The first typed pair is the most significant serial byte and lands in id[6], while the last pair
// lands in id[1]. serialText reads them back in upper case, separated by blanks, and
// parseSerialDigits gives the same order as one number.
TEST(IdRomImageTest, SerialPairsGoFromTheMostSignificantByteDown) {
    const RomId id = idOf(0x01, "a1 B2 c3 D4 e5 F6");
    EXPECT_EQ(id[6], 0xA1);
    EXPECT_EQ(id[5], 0xB2);
    EXPECT_EQ(id[4], 0xC3);
    EXPECT_EQ(id[3], 0xD4);
    EXPECT_EQ(id[2], 0xE5);
    EXPECT_EQ(id[1], 0xF6);
    EXPECT_EQ(id.serialText(), "A1 B2 C3 D4 E5 F6");
    EXPECT_EQ(parseSerialDigits("A1B2c3D4E5f6"), 0xA1B2C3D4E5F6u);
}

// parseSerialDigits takes exactly twelve hex digits and nothing else. Blanks have to be removed
// before it sees the text, and a tab is never removed.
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
        EXPECT_EQ(parseSerialDigits(text), std::nullopt) << '"' << text << '"';
    }
}

// The request parser removes blanks from the serial but refuses a tab, and it reports which box
// was wrong. A one-digit family code such as "9" is taken, while "009" is refused. When both boxes
// are bad, as in "XX" with "1", the family code is the part reported.
TEST(IdRomImageTest, TypedRequestsAreCheckedBeforeAnythingIsSent) {
    using Part = WriteIdRomOutcome::Part;
    struct Case {
        const char* family;
        const char* serial;
        Part refused; // None: taken
    };
    const std::vector<Case> cases = {
        {"09", "00 00 00 00 00 01", Part::None},  {"9", "000000000001", Part::None},
        {"", "000000000001", Part::FamilyCode},   {"009", "000000000001", Part::FamilyCode},
        {"G9", "000000000001", Part::FamilyCode}, {"09", "1", Part::Serial},
        {"09", "00\t000000000001", Part::Serial}, {"XX", "1", Part::FamilyCode},
    };
    for (const auto& c : cases) {
        // The third argument asks for the serial to be stepped, which every accepted request below
        // keeps in stepSerial.
        const auto parsed = parseWriteIdRomRequest(c.family, c.serial, true);
        EXPECT_EQ(parsed.request.has_value(), c.refused == Part::None) << c.family << " / " << c.serial;
        if (parsed.request) {
            EXPECT_EQ(parsed.request->familyCode, 0x09);
            EXPECT_EQ(parsed.request->serial, 1u);
            EXPECT_TRUE(parsed.request->stepSerial);
        } else {
            EXPECT_EQ(parsed.refusal.outcome, Outcome::InvalidInput);
            EXPECT_EQ(parsed.refusal.part, c.refused) << c.family << " / " << c.serial;
        }
    }
}

// withoutSpaces removes only blank characters, anywhere in the text; a tab stays, and empty input
// stays empty.
TEST(IdRomImageTest, OnlySpacesAreRemoved) {
    EXPECT_EQ(withoutSpaces(" 00 00  00 00 00 01 "), "000000000001");
    EXPECT_EQ(withoutSpaces("00\t01"), "00\t01");
    EXPECT_EQ(withoutSpaces(""), "");
}

// stepSerialNumber adds one to the 48-bit serial with carry into each higher byte, so "01 FF"
// becomes "02 00". It returns true whenever the result did not wrap.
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
        // The serial is taken from a parsed ID, so stepping works on the value parsed from the
        // typed text.
        std::uint64_t serial = idOf(0x09, c.before).serial();
        EXPECT_TRUE(stepSerialNumber(serial)) << c.before;
        EXPECT_EQ(serialNumberText(serial), c.after) << c.before;
    }
}

// Stepping the highest serial wraps to all zeros and returns false, so a caller can tell a wrap
// from a normal step.
TEST(IdRomImageTest, SteppingPastTheLastSerialStartsFromZero) {
    std::uint64_t serial = idOf(0x09, "FF FF FF FF FF FF").serial();
    EXPECT_FALSE(stepSerialNumber(serial));
    EXPECT_EQ(serialNumberText(serial), "00 00 00 00 00 00");
}

// The two pulsing modes differ in whether the voltage pulse has a lead-in, in three waits (0.07 s
// against 0.14 s) and in the confirm byte used when setting the profile; the tests below rely on
// nothing else differing.
TEST(IdRomImageTest, PulsingsDifferOnlyInPulseWaitsAndTheProfileConfirmByte) {
    const auto leadIn = idRomTiming(IdRomPulsing::LeadIn);
    const auto atOnce = idRomTiming(IdRomPulsing::AtOnce);
    EXPECT_TRUE(leadIn.pulseLeadIn);
    EXPECT_FALSE(atOnce.pulseLeadIn);
    EXPECT_FLOAT_EQ(leadIn.idReadBackWait, 0.07f);
    EXPECT_FLOAT_EQ(atOnce.idReadBackWait, 0.14f);
    EXPECT_FLOAT_EQ(leadIn.statusPulseSettle, 0.07f);
    EXPECT_FLOAT_EQ(atOnce.statusPulseSettle, 0.14f);
    EXPECT_EQ(leadIn.inhibitProfileConfirm, 0x5A);
    EXPECT_EQ(atOnce.inhibitProfileConfirm, 0x5E);
    EXPECT_FLOAT_EQ(leadIn.inhibitLockConfirmWait, 0.07f);
    EXPECT_FLOAT_EQ(atOnce.inhibitLockConfirmWait, 0.14f);
}

// Each outcome and part pair maps to one fixed message, and Ok maps to the empty text. The same
// outcome gives different texts for an ID byte and for the status byte.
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
