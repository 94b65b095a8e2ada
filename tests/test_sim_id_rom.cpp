/*
 * Drives a blank simulated device through the tool's ID ROM writes, the two-step inhibit sequence
 * and the profile read. programId follows the per-byte flow of write, CRC, 0x5A confirm, pulse and
 * read-back, and returns each byte's CRC and read-back. inhibitStep sends one 0x89 pair with its
 * confirm, and profile reads the profile byte both through ReadProfile and raw. The tests check
 * AND programming, that a new ID shows on the bus only after a reset, and that a locked ID ROM
 * still answers CRCs but keeps its bytes.
 */
#include "test_sim_fixture.h"

namespace palisade::sim {
namespace {

using testing_sim::SimBenchTest;

class SimIdRom : public SimBenchTest {
protected:
    // A blank config, so the ID ROM starts as kBlankId, whose bytes read back as 0xFF.
    SimIdRom() : SimBenchTest({DeviceConfig::blank()}) {}

    struct ByteOutcome {
        int crc;
        int readBack;
    };

    // The tool's Write ID ROM flow: 0x88 and the address, then per byte the byte, its CRC, 0x5A,
    // a pulse and the read-back.
    std::vector<ByteOutcome> programId(const IdBytes& id) {
        bus.ResetAndSkipRom();
        write({0x88, 0x00, 0x00});
        bus.Delay(1.0f);
        std::vector<ByteOutcome> outcomes;
        for (const auto b : id) {
            bus.WriteByte(b);
            // This CRC is read before the confirm byte and the pulse, so it reflects what was
            // sent, not what was programmed.
            const int crc = read();
            bus.WriteByte(0x5A);
            bus.ProgramPulse();
            // The read-back comes after the pulse; with AND programming it is the old byte ANDed
            // with the new one.
            outcomes.push_back({crc, read()});
        }
        return outcomes;
    }

    void inhibitStep(int first, int second, int confirm = 0x5A) {
        bus.ResetAndSkipRom();
        write({0x89, first, second});
        EXPECT_EQ(read(), crcOf({0x89, first, second}));
        bus.WriteByte(confirm);
        bus.ProgramPulse();
    }

    // The profile byte as the profile read gets it, nothing following it; ReadProfile's flag
    // agrees with it.
    int profile() {
        const int flag = bus.ReadProfile();
        EXPECT_EQ(read(), 0xFF);
        bus.ResetAndSkipRom();
        write({0x99});
        const int value = read();
        EXPECT_EQ(read(), 0xFF);
        // ReadProfile reports 0x55 only for that exact profile byte, and 0 for any other value.
        EXPECT_EQ(flag, value == 0x55 ? 0x55 : 0);
        return value;
    }
};

TEST_F(SimIdRom, ABlankDeviceTakesANewIdByteByByteAndAnswersWithItAfterTheNextReset) {
    const IdBytes id = kFactoryId; // 09 01 00 00 00 00 00 FB
    const auto outcomes = programId(id);
    ASSERT_EQ(outcomes.size(), 8u);
    EXPECT_EQ(outcomes[0].crc, 0x59); // over 0x88, 0x00, 0x00, 0x09
    for (std::size_t i = 1; i < 8; ++i) {
        // From address 0x01 on, the CRC covers the byte alone, seeded with its address, e.g.
        // Crc8(id[1], 1).
        EXPECT_EQ(outcomes[i].crc, Crc8(id[i], static_cast<int>(i))) << "address " << i;
    }
    EXPECT_EQ(outcomes[7].crc, 0xD7);
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(outcomes[i].readBack, id[i]) << "address " << i;
    }
    EXPECT_EQ(read(), 0xFF) << "the ID ROM ends at 0x07";
    EXPECT_EQ(device().memory().idRom, id);
    EXPECT_EQ(device().busId(), kBlankId) << "until the next reset";
    const RomId readId = bus.ReadRomId();
    ASSERT_TRUE(readId.crcMatches());
    EXPECT_EQ(readId.listedText(), "FB 00 00 00 00 00 01 09 ");
}

TEST_F(SimIdRom, ReadControlAndWriteIdRomShareTheCommandAndDifferInTheFirstSlot) {
    bus.ResetAndSkipRom();
    write({0x88, 0x00, 0x00});
    // Reading after the address instead of writing a byte makes 0x88 a control read: command CRC,
    // register, register CRC, with the ID ROM untouched.
    EXPECT_EQ(read(3), (std::vector<int>{0x47, kControlPor, crcOf({kControlPor})}));
    EXPECT_EQ(device().memory().idRom, kBlankId);
}

TEST_F(SimIdRom, IdRomProgrammingAndsLikeEveryOtherMemory) {
    device().memory().idRom = kFactoryId;
    const IdBytes other = {0x0A, 0x03, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xF0};
    const auto outcomes = programId(other);
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(outcomes[i].readBack, kFactoryId[i] & other[i]) << "address " << i;
    }
}

TEST_F(SimIdRom, InhibitSetsTheProfileThenLocksTheIdRomForGood) {
    EXPECT_EQ(profile(), 0x00);
    // 59 00 sets the profile to 0x55 but does not lock; AA AA then locks the ID ROM.
    inhibitStep(0x59, 0x00);
    EXPECT_EQ(profile(), 0x55);
    EXPECT_FALSE(device().memory().idRomInhibited);
    inhibitStep(0xAA, 0xAA);
    EXPECT_TRUE(device().memory().idRomInhibited);

    // CRCs still come, nothing is programmed, the read-back shows the old bytes.
    const auto outcomes = programId(kFactoryId);
    EXPECT_EQ(outcomes[0].crc, 0x59);
    for (std::size_t i = 0; i < 8; ++i) {
        // The kBlankId bytes read back unchanged as 0xFF.
        EXPECT_EQ(outcomes[i].readBack, 0xFF) << "address " << i;
    }
    EXPECT_EQ(device().memory().idRom, kBlankId);
}

TEST_F(SimIdRom, InhibitRefusesOtherPairsAndOtherConfirmBytes) {
    struct Case {
        const char* name;
        int first;
        int second;
        int confirm;
    };
    const std::vector<Case> cases = {
        {"confirm 0x5E (the ROM page's copy)", 0x59, 0x00, 0x5E},
        {"pair 59 01", 0x59, 0x01, 0x5A},
        {"pair AA AB", 0xAA, 0xAB, 0x5A},
        {"confirm 0x5E for the lock", 0xAA, 0xAA, 0x5E},
    };
    // All cases run on one device, so no rejected step may set the profile or lock the ID ROM for
    // the next case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        inhibitStep(c.first, c.second, c.confirm);
        EXPECT_EQ(profile(), 0x00);
        EXPECT_FALSE(device().memory().idRomInhibited);
    }
}

TEST_F(SimIdRom, ProfileIsOneByteRightAfterTheCommandWithNoAddress) {
    device().memory().profile = 0x55;
    bus.ResetAndSkipRom();
    write({0x99});
    EXPECT_EQ(read(2), (std::vector<int>{0x55, 0xFF}));
    EXPECT_TRUE(bus.TestOrigin(deviceState));
}

} // namespace
} // namespace palisade::sim
