#include "test_sim_fixture.h"

#include <functional>

namespace palisade::sim {
namespace {

using testing_sim::SimBenchTest;

class SimFaults : public SimBenchTest {
protected:
    void SetUp() override {
        SimBenchTest::SetUp();
        device().memory().eprom[0] = 0x12;
        device().memory().eprom[1] = 0x34;
    }
    bool presence() {
        bus.BusReset();
        return bus.PresenceFlag == Adapter::kPresence;
    }
    static int corrupted(int crc) { return ~crc & 0xFF; }
};

TEST_F(SimFaults, ADeviceThatLeavesIsGoneUntilItRejoins) {
    selectOnly();
    write({0xC3, 0x00, 0x00});
    EXPECT_EQ(read(), 0xB7);
    device().leaveBus();
    EXPECT_EQ(read(), 0xFF) << "gone in the middle of a transaction";
    EXPECT_FALSE(presence());
    EXPECT_FALSE(bus.ReadRomId());
    device().rejoinBus();
    EXPECT_TRUE(presence());
    EXPECT_TRUE(bus.ReadRomId());
}

TEST_F(SimFaults, ADeviceLeavesAfterTheGivenNumberOfHostBytes) {
    // Seven byte operations: Skip ROM, the command and its address, then three reads.
    const std::vector<int> healthy = {0xB7, 0x12, 0x34};
    for (const std::uint64_t after : {0u, 1u, 4u, 5u, 6u, 7u}) {
        SCOPED_TRACE(::testing::Message() << "leaves after " << after << " bytes");
        device().rejoinBus();
        device().leaveBusAfterBytes(after);
        EXPECT_EQ(presence(), after > 0);
        write({0xCC, 0xC3, 0x00, 0x00});
        const auto answers = read(3);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(answers[i], 4 + i < after ? healthy[i] : 0xFF) << "read " << i;
        }
        EXPECT_FALSE(presence());
    }
}

TEST_F(SimFaults, ALeaveCountInTheConfigStartsWhenTheDeviceJoins) {
    auto config = DeviceConfig::factory();
    config.faults.leaveAfterBytes = 2;
    bench.removeDevice(0);
    bench.addDevice(config);
    EXPECT_FALSE(bus.ReadRomId());
    EXPECT_EQ(bus.RomIdText, "FF FF FF FF FF FF FF 09 ") << "gone after Read ROM and the first ID byte";
    EXPECT_FALSE(presence());
}

TEST_F(SimFaults, APresenceOnlyDeviceAnswersTheResetAndNothingElse) {
    auto healthy = DeviceConfig::factory(idWithCrc(0x09, 7));
    healthy.memory.eprom[0] = 0xF0;
    bench.addDevice(healthy);
    device(0).setPresenceOnly(true);
    EXPECT_TRUE(presence());
    // The other device answers as if alone.
    ASSERT_TRUE(bus.ReadRomId());
    EXPECT_EQ(bus.RomIdText.substr(0, 3), HexByteText(idWithCrc(0x09, 7)[7]) + " ");
    selectOnly();
    write({0xC3, 0x00, 0x00});
    EXPECT_EQ(read(2), (std::vector<int>{0xB7, 0xF0}));

    bench.removeDevice(1);
    EXPECT_TRUE(presence());
    write({0x33});
    EXPECT_EQ(read(8), std::vector<int>(8, 0xFF));
}

TEST_F(SimFaults, ACorruptedCommandCrcHitsOnlyTheNextCommandCrcs) {
    // Every transaction opener, as the tool sends it up to the command CRC.
    const std::vector<std::vector<int>> openers = {
        {0xC3, 0x00, 0x00},       {0x0F, 0x08, 0x00},       {0xAA, 0x00, 0x00}, {0x55, 0x00, 0x00, 0xFE},
        {0x88, 0x00, 0x00},       {0x88, 0x00, 0x00, 0x09}, {0x89, 0x59, 0x00}, {0x77, 0x00, 0x00, 0x00},
        {0x22, 0x00, 0x00, 0x42}, {0xDD, 0x00, 0x00},
    };
    for (const auto& opener : openers) {
        SCOPED_TRACE(::testing::Message() << "command " << std::hex << opener[0]);
        device().corruptNextCommandCrc(2);
        for (int round = 0; round < 3; ++round) {
            selectOnly();
            for (const int b : opener) {
                bus.WriteByte(b);
            }
            const int crc = crcOf(opener);
            EXPECT_EQ(read(), round < 2 ? corrupted(crc) : crc) << "round " << round;
        }
    }
    // Data CRCs are untouched.
    device().corruptNextCommandCrc();
    selectOnly();
    write({0xC3, 0x00, 0x00});
    read(33);
    EXPECT_EQ(read(), crcOf({0x12, 0x34, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                             0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                             0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_F(SimFaults, ACorruptedDataCrcHitsTheNextCrcOverDataAlone) {
    {
        SCOPED_TRACE("page read: page 0's CRC, not page 1's");
        device().corruptNextDataCrc();
        selectOnly();
        write({0xC3, 0x00, 0x00});
        EXPECT_EQ(read(), 0xB7);
        const auto page0 = read(32);
        EXPECT_EQ(read(), corrupted(crcOf(page0)));
        read(32);
        EXPECT_EQ(read(), 0xCA);
    }
    {
        SCOPED_TRACE("write memory: the CRC of the eight data bytes");
        device().corruptNextDataCrc();
        selectOnly();
        write({0x0F, 0x08, 0x00});
        EXPECT_EQ(read(), 0x29);
        write({0, 1, 2, 3, 4, 5, 6, 7});
        EXPECT_EQ(read(), corrupted(crcOf({0, 1, 2, 3, 4, 5, 6, 7})));
    }
    {
        SCOPED_TRACE("read control: the CRC of the register byte");
        device().corruptNextDataCrc();
        selectOnly();
        write({0x88, 0x00, 0x00});
        EXPECT_EQ(read(3), (std::vector<int>{0x47, kControlPor, corrupted(crcOf({kControlPor}))}));
    }
    {
        SCOPED_TRACE("write message: the CRC for address 0x01");
        device().corruptNextDataCrc();
        selectOnly();
        write({0x22, 0x00, 0x00, 0x10});
        EXPECT_EQ(read(2), (std::vector<int>{crcOf({0x22, 0x00, 0x00, 0x10}), 0x10}));
        bus.WriteByte(0x11);
        EXPECT_EQ(read(2), (std::vector<int>{corrupted(crcOf({0x01, 0x11})), 0x11}));
        bus.WriteByte(0x12);
        EXPECT_EQ(read(), crcOf({0x02, 0x12}));
    }
}

TEST_F(SimFaults, ADeviceThatNeverFinishesNeverSetsDoneAndKeepsItsOldDigest) {
    device().digest().fill(0x5C);
    device().setNeverDone(true);
    bus.ShortSelection();
    write({0x77, 0x00, 0x00, kControlAuth});
    read(2);
    for (int poll = 0; poll < 10; ++poll) {
        bus.FullSelection();
        write({0x88, 0x00, 0x00});
        EXPECT_EQ(read(3), (std::vector<int>{0x47, 0x00, 0x00})) << "poll " << poll;
    }
    EXPECT_EQ(device().digest(),
              (std::array<std::uint8_t, 20>{0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C,
                                            0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C}));
}

TEST_F(SimFaults, ADeviceThatIgnoresPulsesTakesEveryProgrammingStepAndProgramsNothing) {
    struct Step {
        const char* name;
        std::vector<int> bytes;  // written after Skip ROM, with the CRC read after them
        std::vector<int> before; // written before the confirm byte, after the CRC read
    };
    const std::vector<Step> steps = {
        {"write memory", {0x0F, 0x00, 0x00}, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"write status", {0x55, 0x00, 0x00, 0x00}, {}},
        {"write ID ROM", {0x88, 0x00, 0x00, 0x00}, {}},
        {"profile", {0x89, 0x59, 0x00}, {}},
        {"inhibit", {0x89, 0xAA, 0xAA}, {}},
    };
    device().setIgnorePulses(true);
    device().message().fill(0x77);
    const DeviceMemory before = device().memory();
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        selectOnly();
        for (const int b : step.bytes) {
            bus.WriteByte(b);
        }
        EXPECT_EQ(read(), crcOf(step.bytes));
        for (const int b : step.before) {
            bus.WriteByte(b);
        }
        if (!step.before.empty()) {
            read();
        }
        bus.WriteByte(0x5A);
        bus.ProgramPulse();
    }
    for (const int progBit : {kControlProgK0, kControlProgK1}) {
        bus.ShortSelection();
        write({0x77, 0x00, 0x00, progBit});
        bus.ProgramPulse();
    }
    EXPECT_EQ(device().memory(), before);
}

} // namespace
} // namespace palisade::sim
