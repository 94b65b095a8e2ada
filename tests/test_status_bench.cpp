// The status transactions against the simulated chip: what ends up in its one-time-programmable
// status memory, and what its write protection then does to EPROM writes.
#include "device/bus.h"
#include "device/crc8.h"
#include "device/hex_digits.h"
#include "device/trace_adapter.h"
#include "memory/eprom.h"
#include "memory/status.h"
#include "sim/sim_bench.h"
#include "sim/virtual_clock.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace palisade {
namespace {

// Members are built in declaration order and each one takes earlier ones, so the clock has to come
// before the bench, the bench before the trace adapter, and the trace before the bus. `device` is
// the default-constructed `DeviceState` that every transaction in these tests is given.
class StatusOnBench : public testing::Test {
protected:
    sim::VirtualClock clock;
    sim::SimBench bench{clock};
    TraceAdapter trace{bench, clock};
    Bus bus{trace, clock};
    DeviceState device;

    // Each test starts with the bench's device 0 opened. A failing open stops the test before any
    // transaction runs.
    void SetUp() override { ASSERT_TRUE(OpenFirstFreeDevice(bus)); }
    sim::SimDevice& chip() { return bench.device(0); }
    // Copies all eight status bytes so that the whole image can be compared at once.
    std::vector<std::uint8_t> statusOf(sim::SimDevice& device) {
        return {device.memory().status.begin(), device.memory().status.end()};
    }
    // Scans every trace entry since construction, so a pulse from any earlier step of the same
    // test also counts.
    bool sawVpp() const {
        for (const auto& entry : trace.entries()) {
            if (entry.op == TraceEntry::Op::Vpp) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(StatusOnBench, AFactoryDeviceReadsBlankStatusWithTheFactoryByte) {
    const auto result = ReadStatus(bus, device);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.bytes, (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}));
    EXPECT_FALSE(sawVpp());
}

TEST_F(StatusOnBench, EightBlankStatusBytesComeWithCrcC9) {
    // With byte 7 set to 0xFF, all eight bytes are blank. The last traced operation is the data
    // CRC read, and the test pins its value.
    chip().memory().status[7] = 0xFF; // a device the factory never programmed
    const auto result = ReadStatus(bus, device);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.bytes, std::vector<std::uint8_t>(8, 0xFF));
    EXPECT_EQ(trace.ops().back(), "read C9");
}

TEST_F(StatusOnBench, ProtectingPage3ProgramsF7AndTheChipThenRefusesPage3Writes) {
    // Page 3 clears bit 3 of the protection byte: 0xFF & ~(1 << 3) = 0xF7.
    ASSERT_EQ(ProtectPage(bus, device, 3), Outcome::Ok);
    EXPECT_EQ(chip().memory().status[0], 0xF7);
    EXPECT_FALSE(bench.vppOn());

    // The write went out as 0x55 0x00 0x00 0xF7, the CRC of those four came back, then the
    // confirm byte and a pulse.
    const auto ops = trace.ops();
    // Only the last eight operations are compared, so whatever the transaction traced before the
    // write command is not checked.
    const std::vector<std::string> tail = {
        "write 55", "write 00", "write 00", "write F7", "read " + HexByteText(WriteStatusCrc(0x00, 0xF7)),
        "write 5A", "vpp on",   "vpp off"};
    ASSERT_GE(ops.size(), tail.size());
    EXPECT_EQ(std::vector<std::string>(ops.end() - static_cast<long>(tail.size()), ops.end()), tail);

    const auto status = ReadStatus(bus, device);
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(status.bytes[0], 0xF7);
    // `ProtectedPages` reports a page as protected where its bit is 0, and only bits 0 to 5 are
    // mapped.
    EXPECT_EQ(ProtectedPages(status.bytes[0]),
              (std::array<bool, 6>{false, false, false, true, false, false}));

    // Page 3 is 0x60..0x7F. Its neighbours still take writes.
    const auto before = chip().memory().eprom;
    EpromBlock zeros{};
    // `WriteMemory` with single-byte timing returns Ok even though the chip keeps its bytes.
    // `ProgramEpromByte` reads the byte back, so it reports the refusal as `ReadBackMismatch`.
    EXPECT_EQ(WriteMemory(bus, device, 0x68, zeros, WriteTiming::SingleByte), Outcome::Ok);
    EXPECT_EQ(chip().memory().eprom, before) << "a protected page kept its bytes";
    EXPECT_EQ(ProgramEpromByte(bus, device, 0x60, 0x00), Outcome::ReadBackMismatch);
    EXPECT_EQ(chip().memory().eprom, before);

    // With 0x20 bytes per page, 0x58 falls in page 2 (0x40..0x5F) and 0x80 is the first byte of
    // page 4.
    EXPECT_EQ(WriteMemory(bus, device, 0x58, zeros, WriteTiming::SingleByte), Outcome::Ok);
    EXPECT_EQ(chip().memory().eprom[0x58], 0x00) << "page 2 is not protected";
    EXPECT_EQ(WriteMemory(bus, device, 0x80, zeros, WriteTiming::SingleByte), Outcome::Ok);
    EXPECT_EQ(chip().memory().eprom[0x80], 0x00) << "page 4 is not protected";
}

TEST_F(StatusOnBench, ProtectionBitsAccumulateAndCanNeverBeCleared) {
    chip().memory().status[0] = 0x3F; // bits 6 and 7 already programmed by someone
    // Starting from 0x3F, page 0 clears bit 0 to give 0x3E, and page 5 then clears bit 5 to give
    // 0x1E.
    ASSERT_EQ(ProtectPage(bus, device, 0), Outcome::Ok);
    ASSERT_EQ(ProtectPage(bus, device, 5), Outcome::Ok);
    EXPECT_EQ(chip().memory().status[0], 0x1E) << "each mask clears its own bit and leaves 6 and 7 alone";

    // Programming only ANDs: writing 1 bits back changes nothing.
    ASSERT_EQ(ProgramStatusByte(bus, device, 0x00, 0xFF), Outcome::Ok);
    EXPECT_EQ(chip().memory().status[0], 0x1E);
    const auto result = ReadStatus(bus, device);
    ASSERT_TRUE(result.ok());
    // In 0x1E, bits 0 and 5 are the only low six bits that are 0, so pages 0 and 5 are the ones
    // reported.
    EXPECT_EQ(ProtectedPages(result.bytes[0]), (std::array<bool, 6>{true, false, false, false, false, true}));
}

TEST_F(StatusOnBench, ProgrammingARedirectionByteTouchesOnlyThatAddress) {
    const auto before = statusOf(chip());
    std::vector<std::uint8_t> expected = before;
    expected[2] = 0x7F;
    ASSERT_EQ(ProgramStatusByte(bus, device, 0x02, 0x7F), Outcome::Ok);
    EXPECT_EQ(statusOf(chip()), expected);
    // The device answers the read after the pulse with the byte as it now stands.
    EXPECT_EQ(trace.ops().back(), "read 7F");
    EXPECT_EQ(ReadStatus(bus, device).bytes, expected);
}

TEST_F(StatusOnBench, ReadingStatusNeverProgramsAnything) {
    // `memory()` equality covers the whole device memory, not just the status bytes. The non-blank
    // pattern makes any change visible.
    chip().memory().status = {0xDE, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x00};
    const auto before = chip().memory();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(ReadStatus(bus, device).ok());
    }
    EXPECT_EQ(chip().memory(), before);
    EXPECT_FALSE(sawVpp());
}

TEST_F(StatusOnBench, InMultipleDeviceModeOnlyTheSelectedDeviceIsProtected) {
    // The second device only receives the transaction because `mode` and `SelectedRomId` are both
    // set. Page 1 gives 0xFF & ~0x02 = 0xFD on that device, while device 0 stays blank.
    const RomId id = RomId::of(0x09, 2);
    auto& other = bench.addDevice(sim::DeviceConfig::factory(id.bytes()));
    device.mode = DeviceMode::Multiple;
    device.SelectedRomId = id;
    ASSERT_EQ(ProtectPage(bus, device, 1), Outcome::Ok);
    EXPECT_EQ(other.memory().status[0], 0xFD);
    EXPECT_EQ(chip().memory().status[0], 0xFF);
    const auto result = ReadStatus(bus, device);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.bytes[0], 0xFD);
}

// ---- failures the chip can be made to produce ----

TEST_F(StatusOnBench, ReadCommandCrcFailureReadsNothing) {
    // A command CRC failure returns no bytes at all. The injected fault covers a single CRC, so
    // the following read succeeds.
    chip().corruptNextCommandCrc();
    const auto result = ReadStatus(bus, device);
    EXPECT_EQ(result.outcome, Outcome::CommandCrcMismatch);
    EXPECT_TRUE(result.bytes.empty());
    EXPECT_TRUE(ReadStatus(bus, device).ok()) << "the fault was for one CRC only";
}

TEST_F(StatusOnBench, ReadDataCrcFailureStillDeliversTheBytes) {
    // 0xFB protects page 2. Even with the data CRC mismatch, the result still carries all eight
    // bytes as read.
    chip().memory().status[0] = 0xFB;
    chip().corruptNextDataCrc();
    const auto result = ReadStatus(bus, device);
    EXPECT_EQ(result.outcome, Outcome::DataCrcMismatch);
    EXPECT_EQ(result.bytes, (std::vector<std::uint8_t>{0xFB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}));
}

TEST_F(StatusOnBench, ReadWithoutADeviceFailsOnTheCommandCrc) {
    // With no device on the bus, the command CRC byte reads as 0xFF, and that is where the read
    // fails.
    chip().leaveBus();
    const auto result = ReadStatus(bus, device);
    EXPECT_EQ(result.outcome, Outcome::CommandCrcMismatch);
    EXPECT_EQ(trace.ops().back(), "read FF");
}

TEST_F(StatusOnBench, WriteCrcFailureProgramsNothing) {
    const auto before = chip().memory();
    // A corrupted command CRC on a write is reported as `DataCrcMismatch`. Each corruption covers
    // one CRC, so it is armed again before the second write.
    chip().corruptNextCommandCrc();
    EXPECT_EQ(ProtectPage(bus, device, 3), Outcome::DataCrcMismatch);
    chip().corruptNextCommandCrc();
    EXPECT_EQ(ProgramStatusByte(bus, device, 0x02, 0x7F), Outcome::DataCrcMismatch);
    EXPECT_EQ(chip().memory(), before);
    EXPECT_FALSE(sawVpp());
}

TEST_F(StatusOnBench, APulseTheChipIgnoresLeavesTheStatusAsItWas) {
    // The transaction cannot tell: the refresh read is what shows the truth.
    chip().setIgnorePulses(true);
    EXPECT_EQ(ProtectPage(bus, device, 2), Outcome::Ok);
    EXPECT_EQ(chip().memory().status[0], 0xFF);
    EXPECT_EQ(ReadStatus(bus, device).bytes[0], 0xFF);
}

TEST_F(StatusOnBench, NoDeviceOrAPresenceOnlyDeviceGetsNothingProgrammed) {
    // The trace is cleared so that only this transaction shows. A single reset without presence
    // ("reset 0") ends it with `NoDevice`.
    chip().leaveBus();
    trace.clear();
    EXPECT_EQ(ProtectPage(bus, device, 0), Outcome::NoDevice);
    EXPECT_EQ(trace.ops(), (std::vector<std::string>{"reset 0"}));

    chip().rejoinBus();
    // A presence-only device answers the reset but not the data, so the write fails its CRC check
    // before any pulse is sent.
    chip().setPresenceOnly(true);
    EXPECT_EQ(ProgramStatusByte(bus, device, 0x01, 0x00), Outcome::DataCrcMismatch);
    EXPECT_EQ(chip().memory().status[1], 0xFF);
    EXPECT_FALSE(sawVpp());
}

} // namespace
} // namespace palisade
