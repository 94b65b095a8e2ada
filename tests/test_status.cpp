/*
 * Tests the status-memory code: the pure helpers that turn the protection byte into page boxes and
 * masks and compute the status-write CRC, and the read, write, program and protect transactions.
 * The transactions run over a Bus whose adapter is a TraceAdapter around a ScriptedAdapter. The
 * scripted device is given its answers up front, and these are used in order by resets (presence)
 * and reads. The trace stamps each operation with the virtual clock, so timeline() can compare
 * bytes, their order and every wait in one list. A DeviceState chooses single or multiple-device
 * selection, and observers and hooks show when bytes arrive and when the command goes out.
 */
#include "device/bus.h"
#include "device/crc8.h"
#include "device/hex_digits.h"
#include "device/trace_adapter.h"
#include "memory/status.h"
#include "sim/virtual_clock.h"
#include "support/no_voltage_adapter.h"
#include "support/scripted_adapter.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace palisade {
namespace {

using testing_support::ScriptedAdapter;

// ---- protection bits ----

TEST(StatusProtection, BoxesFollowTheClearedBitsOfTheProtectionByte) {
    using Boxes = std::array<bool, kProtectedPageCount>;
    // A cleared bit ticks its page. For example 0xAA = 10101010b has bits 0, 2 and 4 clear, so
    // pages 0, 2 and 4 are ticked.
    const struct {
        int byte;
        Boxes ticked; // page 0 first
    } cases[] = {
        {0xFF, {false, false, false, false, false, false}}, {0xFE, {true, false, false, false, false, false}},
        {0xDF, {false, false, false, false, false, true}},  {0xF7, {false, false, false, true, false, false}},
        {0xC0, {true, true, true, true, true, true}},       {0xAA, {true, false, true, false, true, false}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProtectedPages(c.byte), c.ticked) << "byte " << HexByteText(c.byte);
        // Bits 6 and 7 belong to no page: any combination of them leaves the boxes alone.
        for (int high : {0x00, 0x40, 0x80, 0xC0}) {
            EXPECT_EQ(ProtectedPages((c.byte & 0x3F) | high), c.ticked)
                << "byte " << HexByteText((c.byte & 0x3F) | high);
        }
    }
}

TEST(StatusProtection, EachPageHasItsOwnMaskWithEveryOtherBitSet) {
    // Each mask is 0xFF with only that page's bit cleared. For example page 5 gives 0xDF.
    const int masks[kProtectedPageCount] = {0xFE, 0xFD, 0xFB, 0xF7, 0xEF, 0xDF};
    for (int page = 0; page < kProtectedPageCount; ++page) {
        const int mask = ProtectionMask(page);
        EXPECT_EQ(mask, masks[page]) << "page " << page;
        // Programming ANDs the mask in: it protects this page and touches no other.
        for (int other = 0; other < kProtectedPageCount; ++other) {
            EXPECT_EQ(PageProtected(0xFF & mask, other), other == page);
        }
    }
}

TEST(StatusProtection, CrcValuesTheDeviceAnswersWith) {
    // Crc8 takes the byte first and the running CRC second, starting from 0, here over AA 00 00.
    EXPECT_EQ(Crc8(0x00, Crc8(0x00, Crc8(kReadStatusCommand, 0))), 0x9C);
    const std::vector<std::uint8_t> allFf(kStatusByteCount, 0xFF);
    EXPECT_EQ(crc8Of(allFf), 0xC9);
    EXPECT_EQ(WriteStatusCrc(0x00, 0xFE), 0x32);
    EXPECT_EQ(WriteStatusCrc(0x00, 0xDF), 0x4F);
    // Command, address and data under one CRC: a change of any of them changes it.
    const std::uint8_t page3[] = {0x55, 0x00, 0x00, 0xF7};
    // WriteStatusCrc covers four bytes: command, address low, address high and data.
    EXPECT_EQ(WriteStatusCrc(0x00, 0xF7), crc8Of(page3));
    const std::uint8_t redirect[] = {0x55, 0x02, 0x00, 0x7F};
    EXPECT_EQ(WriteStatusCrc(0x02, 0x7F), crc8Of(redirect));
}

// ---- transactions against a scripted device ----

// Renders a trace as its operations with the time that passed between them, so that a test can
// compare bytes, their order and every wait in one list.
std::vector<std::string> timeline(const TraceAdapter& trace) {
    std::vector<std::string> lines;
    double last = 0.0;
    for (const auto& entry : trace.entries()) {
        // Gaps under 1e-9 s count as none. This is why the presence reset and the selection reset
        // appear back to back as "reset 1", "reset 1".
        if (entry.time - last > 1e-9) {
            char wait[32];
            // %.3f rounds each wait to the millisecond, so the expected lists read "wait 0.070".
            std::snprintf(wait, sizeof wait, "wait %.3f", entry.time - last);
            lines.emplace_back(wait);
        }
        last = entry.time;
        lines.push_back(formatTraceOp(entry));
    }
    return lines;
}

class StatusTransaction : public testing::Test {
protected:
    // Declared in this order so each member is built before the one that refers to it: trace wraps
    // device, and bus wraps trace and clock.
    ScriptedAdapter device;
    sim::VirtualClock clock;
    TraceAdapter trace{device, clock};
    Bus bus{trace, clock};
    DeviceState state;

    void SetUp() override { bus.setOpen(true); }

    // The answers of a device that sends these status bytes with the given CRCs.
    void scriptRead(const std::vector<int>& bytes, int commandCrc = 0x9C, int dataCrc = -1) {
        // A read selects twice, so the first two answers are the presence of two resets. The
        // command CRC comes next.
        device.answers = {1, 1, static_cast<std::int16_t>(commandCrc)};
        int crc = 0;
        for (int b : bytes) {
            device.answers.push_back(static_cast<std::int16_t>(b));
            crc = Crc8(b, crc);
        }
        // Without an explicit dataCrc, the device sends the correct running CRC of the bytes.
        device.answers.push_back(static_cast<std::int16_t>(dataCrc < 0 ? crc : dataCrc));
    }
};

TEST_F(StatusTransaction, ReadSendsTheCommandAndReportsEachByteAroundItsFlash) {
    const std::vector<int> bytes = {0xF7, 0x01, 0x02, 0x03, 0xFF, 0x05, 0x06, 0x00};
    scriptRead(bytes);
    std::vector<std::string> events;
    StatusReadObserver observer;
    observer.byteArrived = [&](int address, int value) {
        events.push_back("arrived " + std::to_string(address) + " " + HexByteText(value) + " after " +
                         std::to_string(trace.entries().size()) + " ops");
    };
    observer.byteShown = [&](int address, int value) {
        events.push_back("shown " + std::to_string(address) + " " + HexByteText(value));
    };

    const auto result = ReadStatus(bus, state, observer);

    EXPECT_EQ(result.outcome, Outcome::Ok);
    EXPECT_EQ(result.bytes, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    // Eight arrived events and eight shown events, alternating per byte.
    ASSERT_EQ(events.size(), 16u);
    for (int i = 0; i < 8; ++i) {
        // Two selections (2 x 2 ops), three command bytes and the CRC: byte i is op 8 + i.
        EXPECT_EQ(events[2 * i], "arrived " + std::to_string(i) + " " + HexByteText(bytes[i]) + " after " +
                                     std::to_string(9 + i) + " ops");
        EXPECT_EQ(events[2 * i + 1], "shown " + std::to_string(i) + " " + HexByteText(bytes[i]));
    }

    // Each operation is followed by 0.07 s, except the back-to-back resets.
    std::vector<std::string> expected = {"reset 1",    "wait 0.070", "write CC",   "wait 0.070", "reset 1",
                                         "wait 0.070", "write CC",   "wait 0.070", "write AA",   "wait 0.070",
                                         "write 00",   "wait 0.070", "write 00",   "wait 0.070", "read 9C"};
    for (int b : bytes) {
        // The CRC read's wait, or the previous byte's 0.07 s and its 0.02 s flash.
        expected.push_back(expected.back() == "read 9C" ? "wait 0.070" : "wait 0.090");
        expected.push_back("read " + HexByteText(b));
    }
    // The last byte's 0.07 s and flash come before the data CRC.
    expected.push_back("wait 0.090");
    expected.push_back("read " + HexByteText(crc8Of(result.bytes)));
    EXPECT_EQ(timeline(trace), expected);
    // A read never raises the programming voltage.
    EXPECT_TRUE(device.pulses.empty());
}

TEST_F(StatusTransaction, EightBlankBytesReadWithTheirCrc) {
    scriptRead(std::vector<int>(8, 0xFF));
    // Checks that scriptRead's own CRC of eight 0xFF bytes gives the device's 0xC9.
    ASSERT_EQ(device.answers.back(), 0xC9);
    const auto result = ReadStatus(bus, state);
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(result.bytes, std::vector<std::uint8_t>(8, 0xFF));
}

TEST_F(StatusTransaction, CommandCrcMismatchReadsNoStatusByte) {
    // 0xFF is what an empty bus answers: the transaction has no presence check of its own.
    for (int badCrc : {0xFF, 0x9D, 0x00}) {
        // Answers and trace are cleared per case, so each iteration starts fresh.
        device.answers.clear();
        trace.clear();
        scriptRead({0xF7, 1, 2, 3, 4, 5, 6, 0}, badCrc);
        int reported = 0;
        StatusReadObserver observer;
        observer.byteArrived = [&](int, int) { ++reported; };
        observer.byteShown = [&](int, int) { ++reported; };

        const auto result = ReadStatus(bus, state, observer);

        EXPECT_EQ(result.outcome, Outcome::CommandCrcMismatch) << badCrc;
        EXPECT_TRUE(result.bytes.empty());
        EXPECT_EQ(reported, 0);
        const auto ops = trace.ops();
        ASSERT_FALSE(ops.empty());
        // The last operation is the bad CRC, so no status byte was read after it.
        EXPECT_EQ(ops.back(), "read " + HexByteText(badCrc)) << "nothing read after the command CRC";
    }
}

TEST_F(StatusTransaction, DataCrcMismatchStillReportsEveryByte) {
    const std::vector<int> bytes = {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    scriptRead(bytes, 0x9C, 0x12);
    std::vector<int> shown;
    StatusReadObserver observer;
    observer.byteShown = [&](int, int value) { shown.push_back(value); };

    const auto result = ReadStatus(bus, state, observer);

    EXPECT_EQ(result.outcome, Outcome::DataCrcMismatch);
    EXPECT_EQ(shown, bytes);
    // A data CRC mismatch still yields all eight bytes. Only the outcome differs.
    EXPECT_EQ(result.bytes.size(), 8u);
}

TEST_F(StatusTransaction, ReadInMultipleDeviceModeMatchesTheSelectedIdTwice) {
    state.mode = DeviceMode::Multiple;
    state.SelectedRomId = parseRomIdEntry("FB 00 00 00 00 00 01 09").id;
    scriptRead(std::vector<int>(8, 0xFF));
    EXPECT_TRUE(ReadStatus(bus, state).ok());
    // The listed text "FB ... 09" goes out in reverse: family 0x09 first and 0xFB last. It is sent
    // once for each of the read's two selections.
    const std::vector<int> match = {0x55, 0x09, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFB};
    std::vector<int> expected = match;
    expected.insert(expected.end(), match.begin(), match.end());
    expected.insert(expected.end(), {0xAA, 0x00, 0x00});
    EXPECT_EQ(trace.writtenBytes(), expected);
}

TEST_F(StatusTransaction, WriteSendsCommandAddressDataThenConfirmsAndPulses) {
    // A write selects once, so it needs one presence answer and then the CRC.
    device.answers = {1, static_cast<std::int16_t>(WriteStatusCrc(0x00, 0xF7))};
    int opsWhenCommandWent = -1;
    const auto outcome = WriteStatus(bus, state, 0x00, 0xF7,
                                     [&] { opsWhenCommandWent = static_cast<int>(trace.entries().size()); });

    EXPECT_EQ(outcome, Outcome::Ok);
    // Reset, Skip ROM, then 0x55: the hook runs before anything else goes out.
    EXPECT_EQ(opsWhenCommandWent, 3);
    // Only 0.002 s passes between the confirm byte and the voltage, which then stays on for 0.07
    // s.
    const std::vector<std::string> expected = {"reset 1",
                                               "wait 0.070",
                                               "write CC",
                                               "wait 0.070",
                                               "write 55",
                                               "wait 0.070",
                                               "write 00",
                                               "wait 0.070",
                                               "write 00",
                                               "wait 0.070",
                                               "write F7",
                                               "wait 0.070",
                                               "read " + HexByteText(WriteStatusCrc(0, 0xF7)),
                                               "wait 0.070",
                                               "write 5A",
                                               "wait 0.002",
                                               "vpp on",
                                               "wait 0.070",
                                               "vpp off"};
    EXPECT_EQ(timeline(trace), expected);
}

TEST_F(StatusTransaction, WriteWithAWrongCrcNeverConfirmsNorPulses) {
    // 0xFF is an empty bus, and the second value is the right CRC with one bit flipped.
    for (int badCrc : {0xFF, WriteStatusCrc(0x02, 0x7F) ^ 0x01}) {
        device.answers = {1, static_cast<std::int16_t>(badCrc)};
        trace.clear();
        device.pulses.clear();
        EXPECT_EQ(WriteStatus(bus, state, 0x02, 0x7F), Outcome::DataCrcMismatch);
        // The writes stop at the data byte: no 0x5A follows.
        EXPECT_EQ(trace.writtenBytes(), (std::vector<int>{0xCC, 0x55, 0x02, 0x00, 0x7F}));
        EXPECT_EQ(trace.ops().back(), "read " + HexByteText(badCrc));
        EXPECT_TRUE(device.pulses.empty());
    }
}

// The accepted ranges are address 0..7, value 0..255 and page 0..5. All are checked before any bus
// operation, so the trace stays empty.
TEST_F(StatusTransaction, ArgumentsOutOfRangeSendNothing) {
    EXPECT_THROW(WriteStatus(bus, state, 8, 0x00), std::out_of_range);
    EXPECT_THROW(WriteStatus(bus, state, -1, 0x00), std::out_of_range);
    EXPECT_THROW(WriteStatus(bus, state, 0, 0x100), std::out_of_range);
    EXPECT_THROW(WriteStatus(bus, state, 0, -1), std::out_of_range);
    EXPECT_THROW(ProtectPage(bus, state, 6), std::out_of_range);
    EXPECT_THROW(ProtectPage(bus, state, -1), std::out_of_range);
    EXPECT_THROW(ProgramStatusByte(bus, state, 8, 0x00), std::out_of_range);
    EXPECT_THROW(ProgramStatusByte(bus, state, 0, 0x100), std::out_of_range);
    EXPECT_TRUE(trace.entries().empty());
}

TEST_F(StatusTransaction, ProgrammingAByteTestsPresenceWritesAndReadsBack) {
    // Presence test (reset, selection, profile), the write's selection and CRC, the read-back.
    device.answers = {1, 1, 0x00, 1, static_cast<std::int16_t>(WriteStatusCrc(0x02, 0x7F)), 0x7F};
    std::vector<std::string> hooks;
    const auto outcome = ProgramStatusByte(
        bus, state, 0x02, 0x7F, [&] { hooks.push_back("present after " + trace.ops().back()); },
        [&] { hooks.push_back("command after " + trace.ops().back()); });

    EXPECT_EQ(outcome, Outcome::Ok);
    EXPECT_EQ(hooks, (std::vector<std::string>{"present after read 00", "command after write 55"}));
    const std::vector<std::string> expected = {
        "reset 1",  "reset 1",    "wait 0.070", "write CC",   "wait 0.070", "write 99",
        "read 00",  "wait 0.070", "reset 1",    "wait 0.070", "write CC",   "wait 0.070",
        "write 55", "wait 0.070", "write 02",   "wait 0.070", "write 00",   "wait 0.070",
        "write 7F", "wait 0.070", "read AF",    "wait 0.070", "write 5A",   "wait 0.002",
        "vpp on",   "wait 0.070", "vpp off",    "wait 0.070", "read 7F"};
    // Makes sure the hard-coded "read AF" in the expected list matches WriteStatusCrc(0x02, 0x7F).
    ASSERT_EQ(WriteStatusCrc(0x02, 0x7F), 0xAF) << "fix the expected trace";
    EXPECT_EQ(timeline(trace), expected);
    // The read-back's second wait ends the transaction.
    EXPECT_NEAR(clock.now() - trace.entries().back().time, 0.07, 1e-6);
}

TEST_F(StatusTransaction, ProgrammingAByteStopsWhereTheDeviceFails) {
    // No presence: only the reset went out, and the hooks never ran.
    device.answers = {0};
    bool hookRan = false;
    EXPECT_EQ(ProgramStatusByte(
                  bus, state, 0x01, 0x00, [&] { hookRan = true; }, [&] { hookRan = true; }),
              Outcome::NoDevice);
    EXPECT_EQ(trace.ops(), (std::vector<std::string>{"reset 0"}));
    EXPECT_FALSE(hookRan);

    // A wrong CRC: no confirm byte, no pulse and no read-back.
    trace.clear();
    // The presence test passes, but the write's CRC has its top bit flipped.
    device.answers = {1, 1, 0x00, 1, static_cast<std::int16_t>(WriteStatusCrc(0x01, 0x00) ^ 0x80)};
    EXPECT_EQ(ProgramStatusByte(bus, state, 0x01, 0x00), Outcome::DataCrcMismatch);
    // CC 99 is the presence test. CC 55 01 00 00 is the write with address 0x01 and data 0x00.
    EXPECT_EQ(trace.writtenBytes(), (std::vector<int>{0xCC, 0x99, 0xCC, 0x55, 0x01, 0x00, 0x00}));
    EXPECT_TRUE(device.pulses.empty());
    EXPECT_EQ(trace.ops().back(), "read " + HexByteText(WriteStatusCrc(0x01, 0x00) ^ 0x80));
}

using testing_support::NoVoltageAdapter;

TEST_F(StatusTransaction, AnAdapterWithoutProgrammingVoltageGetsNothingSent) {
    // NoVoltageAdapter wraps the same scripted device with its own trace and bus.
    NoVoltageAdapter noVoltage(device);
    TraceAdapter noVoltageTrace(noVoltage, clock);
    Bus noVoltageBus(noVoltageTrace, clock);
    noVoltageBus.setOpen(true);
    // The answers would let a transaction run, so the empty trace shows the refusal came before
    // any operation.
    device.answers = {1, 1, 0x00, 1, 0x00};
    EXPECT_EQ(ProgramStatusByte(noVoltageBus, state, 0x02, 0x7F), Outcome::CannotProgram);
    EXPECT_EQ(ProtectPage(noVoltageBus, state, 3), Outcome::CannotProgram);
    EXPECT_TRUE(noVoltageTrace.entries().empty());
}

TEST_F(StatusTransaction, ProtectPageTestsPresenceWaitsThenWritesTheMask) {
    // Presence test: reset, selection, profile read; then the write.
    device.answers = {1, 1, 0x00, 1, static_cast<std::int16_t>(WriteStatusCrc(0x00, 0xEF))};
    EXPECT_EQ(ProtectPage(bus, state, 4), Outcome::Ok);
    EXPECT_EQ(trace.writtenBytes(), (std::vector<int>{0xCC, 0x99, 0xCC, 0x55, 0x00, 0x00, 0xEF, 0x5A}));
    const auto lines = timeline(trace);
    // The profile read, then 0.07 s of its own before the write's selection.
    const std::vector<std::string> head = {"reset 1",  "reset 1", "wait 0.070", "write CC", "wait 0.070",
                                           "write 99", "read 00", "wait 0.070", "reset 1"};
    ASSERT_GE(lines.size(), head.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + head.size()), head);
    EXPECT_EQ(lines.back(), "vpp off");
}

TEST_F(StatusTransaction, ProtectPageWithoutDeviceSendsOnlyTheReset) {
    device.answers = {0};
    EXPECT_EQ(ProtectPage(bus, state, 0), Outcome::NoDevice);
    EXPECT_EQ(trace.ops(), (std::vector<std::string>{"reset 0"}));

    trace.clear();
    // Presence passes, but 0x00 is not the 0x32 that WriteStatusCrc(0x00, 0xFE) gives, so there is
    // no confirm byte and no pulse.
    device.answers = {1, 1, 0x00, 1, 0x00};
    EXPECT_EQ(ProtectPage(bus, state, 0), Outcome::DataCrcMismatch);
    EXPECT_TRUE(device.pulses.empty());
}

} // namespace
} // namespace palisade
