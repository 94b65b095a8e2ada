/*
 * Tests the simulated device's memory functions over the bench bus: page and status reads, the
 * Write Memory transaction with its confirm byte and programming pulse, status writes, and the
 * silence that follows an address past a region's end. The SimMemory fixture runs the tool's write
 * sequence up to the confirm byte and stops there, so each test chooses what comes next: a pulse,
 * a reset, a read or a voltage change. Results are checked twice, once as the bus reads them and
 * once directly in device().memory(), which tests also preset to avoid programming. Tests that run
 * several cases reset that memory to a default DeviceMemory between them.
 */
#include "test_sim_fixture.h"

#include <algorithm>
#include <numeric>
#include <optional>
#include <string>

namespace palisade::sim {
namespace {

using testing_sim::SimBenchTest;

// Adds the Write Memory sequence and direct EPROM access on top of SimBenchTest's bus, clock and
// device.
class SimMemory : public SimBenchTest {
protected:
    // The Write Memory transaction as the tool runs it, up to and including the confirm byte.
    // Returns the two CRCs the device sent.
    std::pair<int, int> writeBlock(int address, const std::vector<int>& data, int confirm = 0x5A) {
        selectOnly();
        // The command goes out as command, address low byte, address high byte, and the device
        // answers with the CRC over those three bytes.
        write({0x0F, address, 0x00});
        const int commandCrc = read();
        // Data bytes follow with no reads between them. Every caller here passes eight bytes, and
        // the device answers the whole block with one CRC.
        for (const int b : data) {
            bus.WriteByte(b);
        }
        const int dataCrc = read();
        // Nothing is read after the confirm byte. A read slot here disarms the device (see the
        // slot case below), so the caller's next bus step decides whether programming happens.
        bus.WriteByte(confirm);
        return {commandCrc, dataCrc};
    }
    std::vector<int> eprom(std::size_t from, std::size_t count) {
        // Reads the simulated EPROM directly and bypasses the bus, so a test sees what was
        // actually stored and not what the device reports. There is no bounds check, so from +
        // count must stay inside the array.
        const auto& memory = device().memory().eprom;
        return {memory.begin() + static_cast<std::ptrdiff_t>(from),
                memory.begin() + static_cast<std::ptrdiff_t>(from + count)};
    }
    static std::vector<int> repeat(int value, std::size_t count) { return std::vector<int>(count, value); }
};

// ---------------------------------------------------------------- reading

TEST_F(SimMemory, PageReadSendsCommandCrcThenEachPageWithItsOwnCrcThenIdles) {
    // Page 1 holds 0..31, the others stay blank.
    for (std::size_t i = 0; i < 32; ++i) {
        // Presets page 1 (bytes 32..63) directly in memory, without programming.
        device().memory().eprom[32 + i] = static_cast<std::uint8_t>(i);
    }
    selectOnly();
    write({0xC3, 0x00, 0x00});
    // Hard-coded rather than taken from crcOf, so a wrong crcOf would also fail here.
    EXPECT_EQ(read(), 0xB7);
    for (std::size_t page = 0; page < kPageCount; ++page) {
        SCOPED_TRACE(::testing::Message() << "page " << page);
        const auto data = read(32);
        EXPECT_EQ(data, eprom(page * 32, 32));
        const int crc = read();
        // Each page's CRC covers that page's 32 bytes only. It does not run on from the command
        // CRC or from earlier pages.
        EXPECT_EQ(crc, crcOf(data));
        if (page != 1) {
            EXPECT_EQ(crc, 0xCA); // a blank page
        }
    }
    // After the last page's CRC the device no longer drives the line, so reads give 0xFF.
    EXPECT_EQ(read(3), repeat(0xFF, 3));
}

TEST_F(SimMemory, PageReadFromInsideAPageRunsToThatPageEndFirst) {
    // 0x5E is the third byte of the tail 0x5C..0x5F that runs to the page boundary at 0x60, so the
    // tail reads FF FF 12 FF and its CRC covers only those four bytes.
    device().memory().eprom[0x5E] = 0x12;
    selectOnly();
    write({0xC3, 0x5C, 0x00});
    EXPECT_EQ(read(), crcOf({0xC3, 0x5C, 0x00}));
    const auto tail = read(4);
    EXPECT_EQ(tail, (std::vector<int>{0xFF, 0xFF, 0x12, 0xFF}));
    EXPECT_EQ(read(), crcOf(tail));
    EXPECT_EQ(read(32), repeat(0xFF, 32)); // page 3 whole
    EXPECT_EQ(read(), 0xCA);
}

TEST_F(SimMemory, StatusReadSendsTheBytesFromTheAddressThenTheirCrcThenFF) {
    device().memory().status = {0xFE, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    selectOnly();
    write({0xAA, 0x00, 0x00});
    EXPECT_EQ(read(), 0x9C);
    const auto bytes = read(8);
    EXPECT_EQ(bytes, (std::vector<int>{0xFE, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}));
    EXPECT_EQ(read(), crcOf(bytes));
    // After the eight bytes and their CRC the device idles.
    EXPECT_EQ(read(), 0xFF);

    // The tool's check of the factory byte starts at 0x07.
    selectOnly();
    write({0xAA, 0x07, 0x00});
    EXPECT_EQ(read(), crcOf({0xAA, 0x07, 0x00}));
    // Only byte 0x07 remains: its value 0x00, then its CRC (0x00 for a single zero byte from a
    // zero start), then idle 0xFF.
    EXPECT_EQ(read(3), (std::vector<int>{0x00, 0x00, 0xFF}));
}

TEST_F(SimMemory, EveryStatusByteBlankGivesDataCrcC9) {
    device().memory().status.fill(0xFF);
    selectOnly();
    write({0xAA, 0x00, 0x00});
    // Nine reads take the command CRC and all eight status bytes, so the next read is the data
    // CRC.
    read(9);
    EXPECT_EQ(read(), 0xC9);
}

TEST_F(SimMemory, AnAddressPastTheEndIdlesTheDeviceRightAfterTheCommandCrc) {
    const std::vector<std::vector<int>> commands = {
        {0xC3, 0xC0, 0x00},       // EPROM ends at 0xBF
        {0xC3, 0x00, 0x01},       // the high byte counts
        {0x0F, 0xC0, 0x00},       //
        {0xAA, 0x08, 0x00},       // status ends at 0x07
        {0x55, 0x08, 0x00, 0x00}, // write status: the CRC covers the data byte too
        {0xDD, 0x14, 0x00},       // digest ends at 0x13
        {0x22, 0x14, 0x00, 0x33}, // message ends at 0x13
        {0x88, 0x08, 0x00, 0x09}, // ID ROM ends at 0x07
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(::testing::Message() << "command " << std::hex << command[0] << " address " << command[1]
                                          << " " << command[2]);
        selectOnly();
        for (const int b : command) {
            bus.WriteByte(b);
        }
        // The command CRC still comes back for an out-of-range address, so only what follows shows
        // the refusal.
        EXPECT_EQ(read(), crcOf(command));
        // A confirm byte and a full 70 ms pulse, as for a real write, show that nothing was armed.
        bus.WriteByte(0x5A);
        pulse(0.07);
        EXPECT_EQ(read(2), repeat(0xFF, 2));
    }
    // A default DeviceMemory after all eight commands means no region changed anywhere, including
    // through the status write and the 4-byte commands.
    EXPECT_EQ(device().memory(), DeviceMemory{});
}

// ---------------------------------------------------------------- programming

TEST_F(SimMemory, OnlyAnArmedPulseOfAtLeast70MillisecondsPrograms) {
    struct Case {
        const char* name;
        double width;
        bool programs;
    };
    // The threshold is 70 ms. A pulse 0.5 us short still counts and one 2 us short does not.
    const std::vector<Case> cases = {
        {"10 ms", 0.010, false},
        {"69.9 ms", 0.0699, false},
        {"2 us short", 0.07 - 2e-6, false},
        {"half a microsecond short (rounding)", 0.07 - 0.5e-6, true},
        {"70 ms", 0.07, true},
        {"one second", 1.0, true},
    };
    const std::vector<int> data = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from blank memory, so an earlier case's programming cannot make a later
        // one pass.
        device().memory() = DeviceMemory{};
        const auto [commandCrc, dataCrc] = writeBlock(0x08, data);
        // The CRC of {0x0F, 0x08, 0x00}, hard-coded like the page-read CRC.
        EXPECT_EQ(commandCrc, 0x29);
        EXPECT_EQ(dataCrc, crcOf(data));
        pulse(c.width);
        // The read-back comes from the memory as it is after the pulse.
        EXPECT_EQ(read(8), c.programs ? data : repeat(0xFF, 8));
        EXPECT_EQ(eprom(8, 8), c.programs ? data : repeat(0xFF, 8));
        // Address 0x08 picks the second 8-byte block, so block 0 must stay blank.
        EXPECT_EQ(eprom(0, 8), repeat(0xFF, 8));
        // The pulse helper leaves the programming voltage off when it returns.
        EXPECT_FALSE(bench.vppOn());
    }
}

TEST_F(SimMemory, APulseThatIsNotRightAfterTheConfirmByteProgramsNothing) {
    const std::vector<int> data = repeat(0x00, 8);
    {
        SCOPED_TRACE("confirm byte other than 0x5A ends the transaction");
        writeBlock(0x00, data, 0x5E);
        pulse(0.07);
        // A confirm byte other than 0x5A ends the transaction at once, so the device is already
        // idle when the read comes.
        EXPECT_EQ(read(), 0xFF);
    }
    {
        SCOPED_TRACE("pulse before the confirm byte");
        selectOnly();
        write({0x0F, 0x00, 0x00});
        read();
        for (const int b : data) {
            bus.WriteByte(b);
        }
        read();
        pulse(0.07);
        bus.WriteByte(0x5A);
    }
    {
        SCOPED_TRACE("a slot between the confirm byte and the pulse");
        writeBlock(0x00, data);
        // This read slot both returns idle and disarms the device, so the later pulse finds
        // nothing to program.
        EXPECT_EQ(read(), 0xFF); // the read-back, before any pulse
        pulse(0.07);
    }
    {
        SCOPED_TRACE("a reset between the confirm byte and the pulse");
        writeBlock(0x00, data);
        bus.BusReset();
        pulse(0.07);
    }
    // All four cases target block 0, so one check covers them all.
    EXPECT_EQ(eprom(0, 8), repeat(0xFF, 8));
}

TEST_F(SimMemory, VoltageSwitchedOnBeforeTheConfirmByteArmsNothing) {
    const std::vector<int> data = repeat(0x00, 8);
    selectOnly();
    write({0x0F, 0x00, 0x00});
    read();
    for (const int b : data) {
        bus.WriteByte(b);
    }
    read();
    // The voltage is raised before the confirm byte and held for 70 ms after it. A rising edge
    // that comes before the confirm byte does not count as the pulse.
    bus.AdapterPulse(1);
    bus.WriteByte(0x5A);
    clock.wait(0.07);
    bus.AdapterPulse(0);
    EXPECT_EQ(eprom(0, 8), repeat(0xFF, 8));
    EXPECT_EQ(read(), 0xFF); // the transaction ended with no armed confirm byte
}

TEST_F(SimMemory, UnderTheProgrammingVoltageNoDeviceAnswers) {
    // Zeroing the EPROM means a 0xFF read can only come from silence, not from blank memory.
    device().memory().eprom.fill(0x00);
    bus.AdapterPulse(1);
    EXPECT_FALSE(bus.BusReset().PresenceFlag);
    bus.SendSkipRom();
    write({0xC3, 0x00, 0x00});
    EXPECT_EQ(read(4), repeat(0xFF, 4));
    // Even a single bit slot reads 1, so no device pulls the line low under the voltage.
    EXPECT_EQ(bus.ReadBit(), 1);
    bus.AdapterPulse(0);
    // Once the voltage is off the devices answer again, from a reset on.
    EXPECT_TRUE(selectOnly());
    write({0xC3, 0x00, 0x00});
    EXPECT_EQ(read(), crcOf({0xC3, 0x00, 0x00}));
    // 0x00 comes from the zeroed EPROM and proves the device answers again.
    EXPECT_EQ(read(), 0x00);
}

TEST_F(SimMemory, APulseOverHalfASecondStillProgramsButIsReportedAsAnOverstress) {
    struct Case {
        const char* name;
        double width;
        bool overstress;
    };
    const std::vector<Case> cases = {
        {"the tool's pulse", 0.07, false},
        {"half a second", 0.5, false},
        {"stretched", 0.812, true},
    };
    // device().longestPulse() is not cleared when memory is reset, so the expected value is the
    // running maximum over the cases.
    double longest = 0.0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        device().memory() = DeviceMemory{};
        // Warnings are counted from this point, so only one raised by this case counts.
        const std::size_t warningsBefore = bench.warnings().size();
        writeBlock(0x08, repeat(0x00, 8));
        pulse(c.width);
        EXPECT_EQ(eprom(8, 8), repeat(0x00, 8));
        longest = std::max(longest, c.width);
        EXPECT_NEAR(device().longestPulse(), longest, 1e-9);
        ASSERT_EQ(bench.warnings().size(), warningsBefore + (c.overstress ? 1 : 0));
        if (c.overstress) {
            const std::string& warning = bench.warnings().back();
            // The warning names the device by its ID as listed text, the pulse width in seconds,
            // and the word "overstressed".
            EXPECT_NE(warning.find("FB 00 00 00 00 00 01 09"), std::string::npos) << warning;
            EXPECT_NE(warning.find("overstressed"), std::string::npos) << warning;
            EXPECT_NE(warning.find("0.812 s"), std::string::npos) << warning;
        }
    }
    // Only the 0.812 s case passes the half-second limit, so one pulse is counted.
    EXPECT_EQ(device().overstressedPulses(), 1);
}

TEST_F(SimMemory, ProgrammingAndsSoABitOnceZeroStaysZero) {
    // Programming ANDs the data in. For example 0xF0 then 0x3C gives 0x30, 0xFF then 0x0F gives
    // 0x0F, and 0x00 then 0xFF stays 0x00.
    writeBlock(0x10, {0xF0, 0x0F, 0xFF, 0x00, 0xAA, 0x55, 0xFF, 0xFF});
    bus.ProgramPulse();
    writeBlock(0x10, {0x3C, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x55, 0xFF});
    bus.ProgramPulse();
    const std::vector<int> expected = {0x30, 0x0F, 0x0F, 0x00, 0xAA, 0x55, 0x55, 0xFF};
    EXPECT_EQ(read(8), expected);
    EXPECT_EQ(eprom(0x10, 8), expected);
}

TEST_F(SimMemory, TheLowAddressBitsPickNothingButTheBlock) {
    // The tool's single-byte programming: block 0x10, the byte for 0x13 at position 3.
    const std::vector<int> data = {0xFF, 0xFF, 0xFF, 0x0A, 0xFF, 0xFF, 0xFF, 0xFF};
    // 0x13 selects the block at 0x10. Data position 3 lands on 0x13, and the 0xFF bytes leave the
    // rest of the block unchanged.
    const auto [commandCrc, dataCrc] = writeBlock(0x13, data);
    // The command CRC still covers the raw address 0x13, not the block start.
    EXPECT_EQ(commandCrc, crcOf({0x0F, 0x13, 0x00}));
    bus.ProgramPulse();
    // The read-back starts at the block start 0x10, so its fourth byte is the one at 0x13.
    EXPECT_EQ(read(4).back(), 0x0A);
    EXPECT_EQ(device().memory().eprom[0x13], 0x0A);
}

TEST_F(SimMemory, AWriteProtectedPageKeepsItsBytesButTheTransactionRunsAsUsual) {
    const std::vector<int> data = repeat(0x00, 8);
    for (std::size_t page = 0; page < kPageCount; ++page) {
        SCOPED_TRACE(::testing::Message() << "page " << page << " protected");
        device().memory() = DeviceMemory{};
        // Clearing the page's bit protects it. For example page 2 gives ~0x04, stored as 0xFB.
        device().memory().status[0] = static_cast<std::uint8_t>(~(1u << page));
        for (std::size_t target = 0; target < kPageCount; ++target) {
            // The second block of each page: target * kPageSize + 8.
            const int address = static_cast<int>(target * kPageSize + 8);
            const auto [commandCrc, dataCrc] = writeBlock(address, data);
            EXPECT_EQ(commandCrc, crcOf({0x0F, address, 0x00}));
            // The CRC of eight zero bytes from a zero start is 0x00.
            EXPECT_EQ(dataCrc, 0x00);
            bus.ProgramPulse();
            // The protected page reads back blank, yet the command CRC, data CRC and read-back all
            // ran as usual.
            const auto expected = target == page ? repeat(0xFF, 8) : data;
            EXPECT_EQ(read(8), expected) << "block at " << address;
        }
    }
}

TEST_F(SimMemory, StatusWriteAndsTheByteInAndReadsItBack) {
    struct Case {
        int address;
        int value;
        // -1 marks a case with no literal value, checked against crcOf only.
        int crc; // as the tool expects it
    };
    const std::vector<Case> cases = {
        {0x00, 0xFE, 0x32}, {0x00, 0xDF, 0x4F}, {0x07, 0x00, 0x23}, {0x02, 0x7F, -1}};
    device().memory().status.fill(0xFF);
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "address " << c.address << " value " << c.value);
        // Taken before the write, because the expected read-back is the old byte ANDed with the
        // new one.
        const int before = device().memory().status[static_cast<std::size_t>(c.address)];
        selectOnly();
        write({0x55, c.address, 0x00, c.value});
        const int crc = read();
        EXPECT_EQ(crc, crcOf({0x55, c.address, 0x00, c.value}));
        if (c.crc >= 0) {
            EXPECT_EQ(crc, c.crc);
        }
        bus.WriteByte(0x5A);
        bus.ProgramPulse();
        // Address 0 takes 0xFE and then 0xDF, so the second read-back is 0xFE & 0xDF = 0xDE.
        EXPECT_EQ(read(), before & c.value);
        // The read-back is a single byte, after which the device idles.
        EXPECT_EQ(read(), 0xFF);
    }
    EXPECT_EQ(device().memory().status[0], 0xFE & 0xDF);
    EXPECT_EQ(device().memory().status[2], 0x7F);
    EXPECT_EQ(device().memory().status[7], 0x00);
}

TEST_F(SimMemory, ProtectingAPageThroughTheStatusWriteTakesEffectAtOnce) {
    selectOnly();
    // 0xF7 clears bit 3, and 0x60 = 3 * 32 is page 3's first byte.
    write({0x55, 0x00, 0x00, 0xF7}); // page 3
    read();
    bus.WriteByte(0x5A);
    bus.ProgramPulse();
    writeBlock(0x60, repeat(0x00, 8));
    bus.ProgramPulse();
    EXPECT_EQ(eprom(0x60, 8), repeat(0xFF, 8));
}

TEST_F(SimMemory, TheToolsWholeImageTimingProgramsEveryBlock) {
    // Voltage on at once after a 0.07 s wait, 0.07 s on: the whole-image write's own pulse.
    std::vector<int> data(8);
    std::iota(data.begin(), data.end(), 0x40);
    // 0xB8 is the last 8-byte block, ending at 0xBF, and the data is 0x40..0x47.
    writeBlock(0xB8, data);
    // A plain delay is not a bus slot, so the device stays armed through the 70 ms gap before the
    // voltage rises.
    bus.Delay(0.07f);
    bus.AdapterPulse(1);
    EXPECT_TRUE(bench.vppOn());
    bus.Delay(0.07f);
    bus.AdapterPulse(0);
    EXPECT_FALSE(bench.vppOn());
    EXPECT_EQ(eprom(0xB8, 8), data);
}

} // namespace
} // namespace palisade::sim
