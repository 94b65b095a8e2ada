/*
 * Exercises the simulated device's fault switches through the tool's own bus: leaving the bus at
 * once or after a byte count, answering only resets, corrupting the next or numbered command and
 * data CRCs, never reporting done, and ignoring programming pulses. Each SimFaults test starts
 * from the fixture's single factory device with its first two EPROM bytes set to 0x12 and 0x34.
 * SimNumberedFaults starts with no device, builds one from bench-file fault text and drives the
 * tool's read and program routines. Fault counters count bytes or CRCs from the device's join or
 * power-up, so several tests replace the device to restart them.
 */
#include "device/hex_digits.h"
#include "memory/eprom.h"
#include "memory/status.h"
#include "sim/bench_file.h"
#include "test_sim_fixture.h"

#include <functional>
#include <string>

namespace palisade::sim {
namespace {

using testing_sim::SimBenchTest;

class SimFaults : public SimBenchTest {
protected:
    // Known first bytes make page 0's data, and so its data CRC, predictable in the read tests.
    void SetUp() override {
        SimBenchTest::SetUp();
        device().memory().eprom[0] = 0x12;
        device().memory().eprom[1] = 0x34;
    }
    // Each call is a fresh reset, which also ends any transaction in progress.
    bool presence() { return bus.BusReset().PresenceFlag; }
    // Inverts the low eight bits, e.g. 0xB7 becomes 0x48; the tests expect a corrupted CRC to be
    // exactly this value.
    static int corrupted(int crc) { return ~crc & 0xFF; }
};

TEST_F(SimFaults, ADeviceThatLeavesIsGoneUntilItRejoins) {
    selectOnly();
    write({0xC3, 0x00, 0x00});
    EXPECT_EQ(read(), 0xB7);
    // Leaving mid-read: the very next byte already reads idle 0xFF, and the reset that follows
    // sees no presence.
    device().leaveBus();
    EXPECT_EQ(read(), 0xFF) << "gone in the middle of a transaction";
    EXPECT_FALSE(presence());
    EXPECT_FALSE(bus.ReadRomId().crcMatches());
    // Rejoining restores both the presence pulse and a full Read ROM whose CRC matches.
    device().rejoinBus();
    EXPECT_TRUE(presence());
    EXPECT_TRUE(bus.ReadRomId().crcMatches());
}

TEST_F(SimFaults, ADeviceLeavesAfterTheGivenNumberOfHostBytes) {
    // Seven byte operations: Skip ROM, the command and its address, then three reads.
    const std::vector<int> healthy = {0xB7, 0x12, 0x34};
    // The byte count covers Skip ROM, the three written bytes and each read, but not the reset.
    // With after = 6, Skip ROM and the opener use four bytes, reads 0 and 1 come back healthy and
    // read 2 is 0xFF, since 4 + 2 < 6 fails.
    for (const std::uint64_t after : {0u, 1u, 4u, 5u, 6u, 7u}) {
        SCOPED_TRACE(::testing::Message() << "leaves after " << after << " bytes");
        // Rejoining first clears the previous iteration's departure before the new count is armed.
        device().rejoinBus();
        device().leaveBusAfterBytes(after);
        // A count of zero means the device is gone before the reset, so there is no presence; any
        // positive count survives the reset because resets are not counted.
        EXPECT_EQ(presence(), after > 0);
        write({0xCC, 0xC3, 0x00, 0x00});
        const auto answers = read(3);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(answers[i], 4 + i < after ? healthy[i] : 0xFF) << "read " << i;
        }
        // Seven byte operations always take place, so by the closing reset the device has left for
        // every count listed.
        EXPECT_FALSE(presence());
    }
}

TEST_F(SimFaults, ALeaveCountInTheConfigStartsWhenTheDeviceJoins) {
    // A fault in the config arms when addDevice joins the device; the fixture's device is swapped
    // out for it.
    auto config = DeviceConfig::factory();
    config.faults.leaveAfterBytes = 2;
    bench.removeDevice(0);
    bench.addDevice(config);
    const RomId id = bus.ReadRomId();
    EXPECT_FALSE(id.crcMatches());
    // listedText shows the last ID byte first (as in the FB ... 09 listing of the ID ROM tests),
    // so the one byte that came through, the family code, is at the end.
    EXPECT_EQ(id.listedText(), "FF FF FF FF FF FF FF 09 ") << "gone after Read ROM and the first ID byte";
    EXPECT_FALSE(presence());
}

TEST_F(SimFaults, APresenceOnlyDeviceAnswersTheResetAndNothingElse) {
    auto healthy = DeviceConfig::factory(idWithCrc(0x09, 7));
    healthy.memory.eprom[0] = 0xF0;
    bench.addDevice(healthy);
    // Device 0, the fixture's factory device, keeps its presence pulse but stops answering
    // commands.
    device(0).setPresenceOnly(true);
    EXPECT_TRUE(presence());
    // The other device answers as if alone.
    const RomId id = bus.ReadRomId();
    ASSERT_TRUE(id.crcMatches());
    // The first listed byte is the CRC byte, index 7, because the listing runs from the last byte.
    EXPECT_EQ(id.listedText().substr(0, 3), HexByteText(idWithCrc(0x09, 7)[7]) + " ");
    selectOnly();
    write({0xC3, 0x00, 0x00});
    // 0xF0 is the healthy device's EPROM byte, not device 0's 0x12, so only the healthy device is
    // answering.
    EXPECT_EQ(read(2), (std::vector<int>{0xB7, 0xF0}));

    // With the healthy device removed, the presence-only one still gives presence, but Read ROM
    // gets idle bytes throughout.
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
        // A count of two: rounds 0 and 1 get the inverted CRC and round 2 the real one. The count
        // is re-armed for each opener, so every command type is checked on its own.
        device().corruptNextCommandCrc(2);
        for (int round = 0; round < 3; ++round) {
            selectOnly();
            for (const int b : opener) {
                // Written byte by byte with no read in between, so the first read is the command
                // CRC.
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
        // The first data CRC after arming is page 0's; page 1's data CRC, read after its 32 bytes,
        // stays unchanged.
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
        // The command CRC of the write is not a data CRC and stays correct.
        EXPECT_EQ(read(), 0x29);
        write({0, 1, 2, 3, 4, 5, 6, 7});
        EXPECT_EQ(read(), corrupted(crcOf({0, 1, 2, 3, 4, 5, 6, 7})));
    }
    {
        SCOPED_TRACE("read control: the CRC of the register byte");
        device().corruptNextDataCrc();
        selectOnly();
        write({0x88, 0x00, 0x00});
        // Read control answers with the command CRC, the register byte, then the register's CRC,
        // which counts as a data CRC.
        EXPECT_EQ(read(3), (std::vector<int>{0x47, kControlPor, corrupted(crcOf({kControlPor}))}));
    }
    {
        SCOPED_TRACE("write message: the CRC for address 0x01");
        device().corruptNextDataCrc();
        selectOnly();
        write({0x22, 0x00, 0x00, 0x10});
        // The CRC at address 0x00 covers the whole opener with its data byte, so it is a command
        // CRC and stays correct; each byte is echoed after its CRC.
        EXPECT_EQ(read(2), (std::vector<int>{crcOf({0x22, 0x00, 0x00, 0x10}), 0x10}));
        bus.WriteByte(0x11);
        // Address 0x01's CRC is over the address and the byte alone. It is the first data-only
        // CRC, so it takes the fault, and address 0x02's CRC is back to normal.
        EXPECT_EQ(read(2), (std::vector<int>{corrupted(crcOf({0x01, 0x11})), 0x11}));
        bus.WriteByte(0x12);
        EXPECT_EQ(read(), crcOf({0x02, 0x12}));
    }
}

// One status read (0xAA from 0x00): whether its command CRC and its data CRC came out right.
struct StatusReadCrcs {
    bool command;
    bool data;
    bool operator==(const StatusReadCrcs&) const = default;
};

TEST_F(SimFaults, NumberedCrcFaultsHitOnlyTheirCrcsCountedApartFromPowerUp) {
    struct Case {
        const char* name;
        std::function<void(SimDevice&)> inject;
        std::vector<StatusReadCrcs> reads; // five reads in a row
    };
    const bool ok = true;
    const bool bad = false;
    // A page read comes first and takes command CRC 1 and data CRCs 1 to 6: the five status reads
    // send command CRCs 2 to 6 and data CRCs 7 to 11.
    const std::vector<Case> cases = {
        {"command CRCs 3 and 5",
         [](SimDevice& d) {
             // Listed out of order, the numbers still hit command CRCs 3 and 5, which are the
             // second and fourth status reads.
             d.corruptCommandCrcAt({5, 3});
         },
         {{ok, ok}, {bad, ok}, {ok, ok}, {bad, ok}, {ok, ok}}},
        {"data CRC 9, listed twice",
         [](SimDevice& d) {
             // A number listed twice corrupts one CRC only; data CRC 9 belongs to the third status
             // read.
             d.corruptDataCrcAt({9, 9});
         },
         {{ok, ok}, {ok, ok}, {ok, bad}, {ok, ok}, {ok, ok}}},
        {"the next one and number 4 together",
         [](SimDevice& d) {
             d.corruptNextCommandCrc();
             // The next-CRC fault and the numbered one combine: the next is command CRC 2, the
             // first status read, and number 4 is the third read.
             d.corruptCommandCrcAt({4});
         },
         {{bad, ok}, {ok, ok}, {bad, ok}, {ok, ok}, {ok, ok}}},
        {"numbers already passed",
         [](SimDevice& d) {
             // Numbers already sent never fire, because the counters are not rewound.
             d.corruptCommandCrcAt({1});
             d.corruptDataCrcAt({3, 6});
         },
         {{ok, ok}, {ok, ok}, {ok, ok}, {ok, ok}, {ok, ok}}},
        {"the next but one, from where the device stands",
         [](SimDevice& d) { d.corruptDataCrcAt({d.dataCrcsSent() + 2}); },
         {{ok, ok}, {ok, bad}, {ok, ok}, {ok, ok}, {ok, ok}}},
    };
    // The factory device's eight status bytes, the same on every read.
    const std::vector<int> status = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh device each time: the numbers count from its power-up.
        bench.removeDevice(0);
        bench.addDevice(DeviceConfig::factory());
        EXPECT_EQ(device().commandCrcsSent(), 0u);
        selectOnly();
        write({0xC3, 0x00, 0x00});
        // The command CRC, then six pages, each of 32 bytes followed by its data CRC.
        read(1 + 6 * 33);
        ASSERT_EQ(device().commandCrcsSent(), 1u);
        ASSERT_EQ(device().dataCrcsSent(), 6u);
        // Faults are injected only after the page read, so the numbers count from power-up, not
        // from injection.
        c.inject(device());
        const std::uint64_t commandBefore = device().commandCrcsSent();
        std::vector<StatusReadCrcs> seen;
        for (std::size_t i = 0; i < c.reads.size(); ++i) {
            selectOnly();
            write({0xAA, 0x00, 0x00});
            const int command = read();
            const auto bytes = read(8);
            const int data = read();
            EXPECT_EQ(bytes, status);
            // Each read is judged against the real CRCs, so a corrupted one compares unequal.
            seen.push_back({command == crcOf({0xAA, 0x00, 0x00}), data == crcOf(status)});
        }
        EXPECT_EQ(seen, c.reads);
        // Exactly one command CRC per status read, corrupted or not.
        EXPECT_EQ(device().commandCrcsSent(), commandBefore + c.reads.size());
    }
}

// The core transactions on a device whose faults come from bench-file text, as a user writes them.
class SimNumberedFaults : public SimBenchTest {
protected:
    // No fixture device: each test adds its own from bench text.
    SimNumberedFaults() : SimBenchTest({}) {}
    void load(const std::string& faults) {
        // The fault text is wrapped into a one-device bench file and parsed as a user's file would
        // be; at(0) throws if the parse yields no device.
        const auto contents = parseBenchFile(R"({"devices": [{"faults": )" + faults + "}]}", "bench.json");
        bench.addDevice(contents.devices.at(0).config);
        // Each EPROM byte holds the low eight bits of its own address.
        for (std::size_t a = 0; a < kEpromSize; ++a) {
            device().memory().eprom[a] = static_cast<std::uint8_t>(a);
        }
    }
    // Each page's outcome, and the addresses whose bytes came with it.
    struct PageReport final : EpromReadListener {
        std::vector<int> addresses;
        // Records only the addresses, in the order ReadMemory reports them; the values are
        // ignored.
        void byteRead(int address, int) override { addresses.push_back(address); }
    };
};

TEST_F(SimNumberedFaults, OnlyPage4FailsAndOnlyOnTheFirstRead) {
    struct Case {
        const char* faults;
        Outcome page4;
        std::size_t bytesReported; // page 4's bytes are dropped on a command CRC mismatch
    };
    // Command CRC 5 and data CRC 5 both fall on page 4, so ReadMemory sends one of each per page.
    // Page 4's bytes are dropped on the command mismatch (192 - 32 = 160 reported) but kept on the
    // data mismatch (all 192).
    for (const Case& c : {Case{R"({"corruptCommandCrcAt": [5]})", Outcome::CommandCrcMismatch, 160},
                          Case{R"({"corruptDataCrcAt": [5]})", Outcome::DataCrcMismatch, 192}}) {
        SCOPED_TRACE(c.faults);
        // The first case finds no device, because the fixture adds none; later cases replace the
        // previous device so its counting restarts.
        if (!bench.devices().empty()) {
            bench.removeDevice(0);
        }
        load(c.faults);
        PageReport first;
        const EpromReadOutcome outcome = ReadMemory(bus, deviceState, first);
        for (int page = 0; page < kEpromPageCount; ++page) {
            EXPECT_EQ(outcome.pages[static_cast<std::size_t>(page)], page == 4 ? c.page4 : Outcome::Ok)
                << "page " << page;
        }
        EXPECT_EQ(first.addresses.size(), c.bytesReported);
        PageReport second;
        // The second pass sends later numbers, so every page is Ok; the expected array is
        // value-initialised, with every entry Outcome's zero enumerator.
        const EpromReadOutcome again = ReadMemory(bus, deviceState, second);
        EXPECT_EQ(again.pages, (std::array<Outcome, 6>{}));
        EXPECT_EQ(second.addresses.size(), 192u);
    }
}

TEST_F(SimNumberedFaults, OnlyTheRefreshReadAfterAStatusWriteFails) {
    struct Case {
        const char* faults;
        Outcome refresh;
        std::vector<std::uint8_t> refreshBytes;
    };
    const std::vector<std::uint8_t> programmed = {0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    // The status write takes command CRC 1 and sends no data CRC, so command CRC 2 and data CRC 1
    // both land on the first ReadStatus.
    for (const Case& c : {Case{R"({"corruptCommandCrcAt": [2]})", Outcome::CommandCrcMismatch, {}},
                          Case{R"({"corruptDataCrcAt": [1]})", Outcome::DataCrcMismatch, programmed}}) {
        SCOPED_TRACE(c.faults);
        if (!bench.devices().empty()) {
            bench.removeDevice(0);
        }
        load(c.faults);
        // The write's own CRC is command CRC 1: it matches, and the byte is programmed.
        EXPECT_EQ(ProgramStatusByte(bus, deviceState, 0x02, 0x7F), Outcome::Ok);
        EXPECT_EQ(device().memory().status[2], 0x7F);
        const StatusReadResult refresh = ReadStatus(bus, deviceState);
        EXPECT_EQ(refresh.outcome, c.refresh);
        // A command mismatch returns no bytes; a data mismatch still returns the eight bytes it
        // read.
        EXPECT_EQ(refresh.bytes, c.refreshBytes);
        const StatusReadResult next = ReadStatus(bus, deviceState);
        EXPECT_EQ(next.outcome, Outcome::Ok);
        EXPECT_EQ(next.bytes, programmed);
    }
}

TEST_F(SimFaults, ADeviceThatNeverFinishesNeverSetsDoneAndKeepsItsOldDigest) {
    // A recognisable digest shows whether the device ever overwrites it.
    device().digest().fill(0x5C);
    device().setNeverDone(true);
    bus.ShortSelection(deviceState);
    write({0x77, 0x00, 0x00, kControlAuth});
    read(2);
    for (int poll = 0; poll < 10; ++poll) {
        bus.FullSelection(deviceState);
        write({0x88, 0x00, 0x00});
        // Each poll reads command CRC 0x47, then a control byte of zero and a CRC of zero: no done
        // bit ever appears.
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
    // Every step below goes through its full sequence of bytes, CRC read, 0x5A confirm and pulse;
    // only the pulse is ignored.
    device().setIgnorePulses(true);
    device().message().fill(0x77);
    // The copy is taken after the message fill, so the final comparison covers the message too.
    const DeviceMemory before = device().memory();
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        selectOnly();
        for (const int b : step.bytes) {
            bus.WriteByte(b);
        }
        // The device still answers each command's CRC, so the sequence itself is accepted.
        EXPECT_EQ(read(), crcOf(step.bytes));
        for (const int b : step.before) {
            bus.WriteByte(b);
        }
        // Only the write memory step reads a second CRC, after its eight data bytes.
        if (!step.before.empty()) {
            read();
        }
        bus.WriteByte(0x5A);
        bus.ProgramPulse();
    }
    // Pulses after setting each programming bit in the control register are ignored as well.
    for (const int progBit : {kControlProgK0, kControlProgK1}) {
        bus.ShortSelection(deviceState);
        write({0x77, 0x00, 0x00, progBit});
        bus.ProgramPulse();
    }
    EXPECT_EQ(device().memory(), before);
}

} // namespace
} // namespace palisade::sim
