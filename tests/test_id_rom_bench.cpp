// Write ID ROM and Inhibit against simulated chips, through the tool's bus and a recorded trace.
#include "device/bus.h"
#include "device/crc8.h"
#include "device/hex_digits.h"
#include "device/trace_adapter.h"
#include "memory/id_rom.h"
#include "memory/memory_texts.h"
#include "memory/status.h"
#include "sim/sim_bench.h"
#include "sim/virtual_clock.h"
#include "support/no_voltage_adapter.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace palisade {
namespace {

using sim::DeviceConfig;

using testing_support::NoVoltageAdapter;

// Formats seconds with three decimals, so floating-point noise in the clock cannot fail a
// comparison: a gap of 0.07000000001 s prints as "0.070".
std::string gapText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}

// Each operation with the bench time since the operation before it: "0.070 write CC".
std::vector<std::string> timedOps(const TraceAdapter& trace) {
    std::vector<std::string> lines;
    // previous starts at the first entry's time, so the first line always shows a gap of "0.000".
    double previous = trace.entries().empty() ? 0.0 : trace.entries().front().time;
    for (const auto& entry : trace.entries()) {
        lines.push_back(gapText(entry.time - previous) + " " + formatTraceOp(entry));
        previous = entry.time;
    }
    return lines;
}

// The trace a test expects, written step by step as the sequence is documented.
class Script {
public:
    // Waits add up until the next op, so wait(0.07) followed by a lead-in's wait(0.002) records a
    // single gap of 0.072 s.
    Script& wait(double seconds) {
        m_pending += seconds;
        return *this;
    }
    // Each recorded line carries the total wait since the previous op, and the pending total is
    // then reset to zero.
    Script& op(const std::string& text) {
        m_lines.push_back(gapText(m_pending) + " " + text);
        m_pending = 0.0;
        return *this;
    }
    Script& reset() { return op("reset 1"); }
    Script& write(int b) { return op("write " + HexByteText(b)); }
    Script& read(int b) { return op("read " + HexByteText(b)); }
    // Selection by reset and 0xCC, with a 0.07 s wait after each. The trailing wait is left
    // pending, so it shows as the gap of whatever op comes next.
    Script& skipRom() { return reset().wait(0.07).write(0xCC).wait(0.07); }
    // 0.002 s after the confirm wait the voltage goes on and stays on for 0.07 s. The 0.07 s
    // before this adds to the 0.002, so the trace shows "0.072 vpp on".
    Script& pulseWithLeadIn() { return wait(0.002).op("vpp on").wait(0.07).op("vpp off"); }
    const std::vector<std::string>& lines() const { return m_lines; }

private:
    std::vector<std::string> m_lines;
    double m_pending = 0.0;
};

// Folds the bytes through Crc8 in order, starting from the given preset, which gives the CRC a
// device answers after a command and its arguments.
int crcOf(std::initializer_list<int> bytes, int crc = 0) {
    for (int b : bytes) {
        crc = Crc8(b, crc);
    }
    return crc;
}

class IdRomOnBench : public testing::Test {
protected:
    // One blank device by default. The members below are declared clock, bench, trace and bus, so
    // each is built before the member that takes it.
    explicit IdRomOnBench(const std::vector<DeviceConfig>& devices = {DeviceConfig::blank()})
        : bench(clock, devices) {}

    // The trace is cleared after opening, so every trace compared in a test starts at the
    // operation under test.
    void SetUp() override {
        ASSERT_TRUE(OpenFirstFreeDevice(bus));
        trace.clear();
    }

    sim::SimDevice& device() { return bench.device(0); }

    // The sequence for a family code and a serial as a person types them: refused input sends
    // nothing.
    WriteIdRomOutcome program(const std::string& family, const std::string& serial, bool step = false,
                              IdRomPulsing pulsing = IdRomPulsing::LeadIn) {
        // A refused request returns the refusal as it is, without calling writeIdRom, so nothing
        // reaches the bus.
        const auto parsed = parseWriteIdRomRequest(family, serial, step);
        return parsed.request ? writeIdRom(bus, pulsing, *parsed.request) : parsed.refusal;
    }

    // The ID the first search pass finds, as the ROM CMD page lists it.
    std::string searchedId() {
        // A fresh SearchState starts the search from its first pass.
        SearchState search;
        bus.SearchRom(search);
        return search.SearchIdBuffer.listedText();
    }

    // Looks only at the entries after index for a voltage pulse or a write of the confirm byte
    // 0x5A.
    bool anyPulseOrConfirmAfter(std::size_t index) const {
        const auto& entries = trace.entries();
        for (std::size_t i = index + 1; i < entries.size(); ++i) {
            if (entries[i].op == TraceEntry::Op::Vpp ||
                (entries[i].op == TraceEntry::Op::Write && entries[i].value == 0x5A)) {
                return true;
            }
        }
        return false;
    }

    sim::VirtualClock clock;
    sim::SimBench bench;
    TraceAdapter trace{bench, clock};
    Bus bus{trace, clock};
    DeviceState deviceState;
};

// Programming family 09 with serial 1 on a blank device: every ID byte is echoed, confirmed,
// pulsed and read back, then the status byte is written and verified. The device ends holding the
// same ID as the factory one.
TEST_F(IdRomOnBench, BlankDeviceTakesFamilyNineSerialOneWithEveryByteEchoedAndReadBack) {
    const auto out = program("09", "000000000001");

    EXPECT_EQ(out.outcome, Outcome::Ok);
    EXPECT_EQ(out.id, RomId({0x09, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFB}));
    EXPECT_EQ(HexByteText(out.id->crc()), "FB");
    // Without stepping, the next serial is the same serial 1.
    EXPECT_EQ(out.nextSerial, 1u) << "Non-serial: the same serial next";
    EXPECT_FALSE(out.serialWrapped);

    // The whole exchange, every wait included, as the sequence is documented.
    Script s;
    // The write command and its two address bytes come first, then a 1.0 s wait before the first
    // ID byte.
    s.skipRom().write(0x88).wait(0.07).write(0x00).wait(0.07).write(0x00).wait(1.0);
    // The family code's echo covers the command and its address as well, so it is 0x59 rather than
    // a CRC of 09 alone.
    s.write(0x09).wait(0.07).read(0x59);
    s.write(0x5A).wait(0.07).pulseWithLeadIn().wait(0.07).read(0x09);
    // The remaining ID bytes in bus order: serial least significant byte first, then the CRC.
    const int rest[] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFB};
    for (int address = 1; address <= 7; ++address) {
        const int b = rest[address - 1];
        // Each later byte's echo is its CRC preset to its address; after the pulse the read-back
        // must return the byte itself.
        s.write(b).wait(0.07).read(Crc8(b, address));
        s.write(0x5A).wait(0.07).pulseWithLeadIn().wait(0.07).read(b);
    }
    s.wait(0.07).skipRom();
    // The status write: 0x55 with address 07 00 and the value 00, answered by the CRC 0x23.
    s.write(0x55).wait(0.07).write(0x07).wait(0.07).write(0x00).wait(0.07).write(0x00).wait(0.07).read(0x23);
    s.wait(0.07).write(0x5A).wait(0.07).pulseWithLeadIn().wait(0.07);
    // The verification reads the CRC of AA 07 00, then the status byte itself, which must now be
    // 0x00.
    s.skipRom().write(0xAA).wait(0.07).write(0x07).wait(0.07).write(0x00).wait(0.07);
    s.read(crcOf({0xAA, 0x07, 0x00})).wait(0.07).read(0x00);
    EXPECT_EQ(timedOps(trace), s.lines());
    // The CRC byte's echo is the one with the register preset to 7.
    EXPECT_EQ(Crc8(0xFB, 7), 0xD7);

    // The search lists the ID from the CRC byte down to the family code.
    EXPECT_EQ(searchedId(), "FB 00 00 00 00 00 01 09 ");
    const auto status = ReadStatus(bus, deviceState);
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(status.bytes.at(7), 0x00);
    EXPECT_EQ(device().memory().idRom, sim::kFactoryId);
}

TEST_F(IdRomOnBench, SerialBoxAfterSuccessSteppedOrReSpaced) {
    struct Case {
        const char* serial;
        bool step;
        const char* box;
        bool wrapped;
        sim::IdBytes programmed; // bus order, as the device holds it
    };
    // Builds an ID in bus order from seven bytes and appends their CRC as byte 7, so the expected
    // values need no hand-computed CRCs.
    auto id = [](std::initializer_list<std::uint8_t> seven) {
        sim::IdBytes bytes{};
        std::copy(seven.begin(), seven.end(), bytes.begin());
        bytes[7] = crc8Of(std::span(bytes).first(7));
        return bytes;
    };
    // Cases: a step with a carry, a step that wraps to zero, and two unstepped serials, which come
    // back only with standard spacing and upper case.
    const std::vector<Case> cases = {
        {"00 00 00 00 01 FF", true, "00 00 00 00 02 00", false, id({0x09, 0xFF, 0x01, 0, 0, 0, 0})},
        {"FF FF FF FF FF FF", true, "00 00 00 00 00 00", true,
         id({0x09, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"000000000001", false, "00 00 00 00 00 01", false, sim::kFactoryId},
        {"12 34 56 78 9a bc", false, "12 34 56 78 9A BC", false,
         id({0x09, 0xBC, 0x9A, 0x78, 0x56, 0x34, 0x12})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serial);
        // A fresh clock, bench and bus per case, so each case programs a blank device and starts
        // its timing from zero.
        sim::VirtualClock caseClock;
        sim::SimBench caseBench(caseClock, {DeviceConfig::blank()});
        Bus caseBus(caseBench, caseClock);
        ASSERT_TRUE(OpenFirstFreeDevice(caseBus));
        const auto parsed = parseWriteIdRomRequest("09", c.serial, c.step);
        ASSERT_TRUE(parsed.request);
        const auto out = writeIdRom(caseBus, IdRomPulsing::LeadIn, *parsed.request);
        EXPECT_EQ(out.outcome, Outcome::Ok);
        ASSERT_TRUE(out.nextSerial);
        EXPECT_EQ(serialNumberText(*out.nextSerial), c.box);
        EXPECT_EQ(out.serialWrapped, c.wrapped);
        EXPECT_EQ(out.id->crc(), c.programmed[7]) << "the programmed ID's CRC stays the one told";
        EXPECT_EQ(caseBench.device(0).memory().idRom, c.programmed);
    }
}

// Two devices are programmed one after the other with stepping: the first takes serial 00…00 FF
// and its next serial 00…01 00 goes to the second.
TEST_F(IdRomOnBench, RepeatedProgrammingWithSerialGivesConsecutiveIds) {
    bench.addDevice(DeviceConfig::blank());
    std::string serial = "00 00 00 00 00 FF";
    // One device at a time on the line, as on a programming fixture.
    bench.device(1).leaveBus();
    // Family "2C" with stepping; the next serial in the result feeds the second run as text, the
    // way a serial box is read.
    auto out = program("2C", serial, true);
    ASSERT_EQ(out.outcome, Outcome::Ok);
    serial = serialNumberText(*out.nextSerial);
    EXPECT_EQ(serial, "00 00 00 00 01 00");
    bench.device(0).leaveBus();
    bench.device(1).rejoinBus();
    out = program("2C", serial, true);
    ASSERT_EQ(out.outcome, Outcome::Ok);
    EXPECT_EQ(serialNumberText(*out.nextSerial), "00 00 00 00 01 01");
    // Serial bytes sit least significant first, so 01 00 shows as id[1] 00 and id[2] 01.
    EXPECT_EQ(bench.device(0).memory().idRom[1], 0xFF);
    EXPECT_EQ(bench.device(1).memory().idRom[1], 0x00);
    EXPECT_EQ(bench.device(1).memory().idRom[2], 0x01);
}

TEST_F(IdRomOnBench, AnIdRomProgrammedDifferentlyCannotBeRewritten) {
    // The device already holds the factory ID, family 09 with serial 1.
    device().memory().idRom = sim::kFactoryId; // 09, serial 1
    const auto out = program("09", "000000000002");
    EXPECT_EQ(out.outcome, Outcome::ReadBackMismatch);
    EXPECT_EQ(writeIdRomMessage(out), "Program Error. Try again");
    // Bits can only be cleared here: the new byte is ANDed in, and 01 AND 02 gives 00, which does
    // not read back as 02.
    EXPECT_EQ(out.failedAddress, 1) << "the family code matched; the first serial byte cannot go 01 -> 02";
    // One-time memory: the failed byte was ANDed in all the same, and nothing after it was sent.
    EXPECT_EQ(device().memory().idRom[1], 0x00);
    EXPECT_EQ(device().memory().idRom[7], 0xFB);
    // The ID is reported whenever the command went out, even on failure.
    EXPECT_TRUE(out.id) << "the command went out";
    EXPECT_FALSE(out.nextSerial) << "a failure before the status byte gives no next serial";
    // A read is the last op: the failing read-back, with nothing sent after it.
    EXPECT_EQ(trace.entries().back().op, TraceEntry::Op::Read);
}

TEST_F(IdRomOnBench, AFamilyCodeThatDoesNotReadBackStopsAtOnce) {
    // Every bit of the family code byte differs from 09 except one low bit and the 08 bit, so the
    // read-back after programming cannot be 09.
    device().memory().idRom = {0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const auto out = program("09", "000000000001", true);
    EXPECT_EQ(out.outcome, Outcome::ReadBackMismatch);
    EXPECT_EQ(writeIdRomMessage(out), "Program Error. Try again");
    EXPECT_EQ(out.failedAddress, 0);
    // 0x0A AND 0x09 is 0x08: the programmed byte keeps only the bits both share.
    EXPECT_EQ(device().memory().idRom[0], 0x08) << "0x0A AND 0x09: one-time memory keeps what went in";
    EXPECT_EQ(device().memory().status[7], 0xFF);
    EXPECT_FALSE(out.nextSerial) << "not stepped";
    // The CRC reported is the one of the requested ID, FB, even though programming stopped at the
    // family code.
    EXPECT_EQ(out.id->crc(), 0xFB);

    // The family code with its echo, confirm, pulse and read-back is the last thing on the bus.
    Script s;
    s.skipRom().write(0x88).wait(0.07).write(0x00).wait(0.07).write(0x00).wait(1.0);
    // The family code's echo folds the command, both address bytes and the family code from 0.
    s.write(0x09).wait(0.07).read(crcOf({0x88, 0x00, 0x00, 0x09}));
    s.write(0x5A).wait(0.07).pulseWithLeadIn().wait(0.07).read(0x08);
    EXPECT_EQ(timedOps(trace), s.lines());
}

// A corrupted echo ends the write before that byte's confirm and pulse. A bad family echo leaves
// the ID blank; a bad echo of the first serial byte leaves only the family code programmed.
TEST_F(IdRomOnBench, CorruptedEchoStopsBeforeTheByteIsConfirmed) {
    struct Case {
        const char* name;
        // A pointer to the SimDevice member that corrupts the next CRC of the kind named; it is
        // called through device().* with a count of 1.
        void (sim::SimDevice::*inject)(int);
        int failedAddress;
        sim::IdBytes left;
    };
    const std::vector<Case> cases = {
        {"family code echo", &sim::SimDevice::corruptNextCommandCrc, 0, sim::kBlankId},
        {"first serial byte echo",
         &sim::SimDevice::corruptNextDataCrc,
         1,
         {0x09, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case restores blank memory and clears the trace, so the previous case's partial
        // programming cannot leak in.
        device().memory() = DeviceConfig::blank().memory;
        (device().*c.inject)(1);
        trace.clear();
        // The serial with blanks is accepted because the request parser removes them.
        const auto out = program("09", "0000 0000 0001", true);
        EXPECT_EQ(out.outcome, Outcome::DataCrcMismatch);
        EXPECT_EQ(writeIdRomMessage(out), "CRC error, verify communication line and try again.");
        EXPECT_EQ(out.failedAddress, c.failedAddress);
        EXPECT_EQ(device().memory().idRom, c.left);
        EXPECT_EQ(device().memory().status[7], 0xFF);
        EXPECT_FALSE(out.nextSerial) << "not stepped";
        EXPECT_EQ(out.id->crc(), 0xFB);
        ASSERT_FALSE(trace.entries().empty());
        EXPECT_FALSE(anyPulseOrConfirmAfter(trace.entries().size() - 1));
        EXPECT_EQ(trace.entries().back().op, TraceEntry::Op::Read) << "the echo is the last thing on the bus";
    }
}

// Host byte operations of a successful run: Skip ROM and 0x88 00 00 (4), four per ID byte (32),
// Skip ROM and the status write 55 07 00 00 (5), its CRC (1), 0x5A (1), then the verification.
constexpr std::uint64_t kBytesBeforeStatusCrc = 4 + 32 + 5;
// One more host byte, the status write's CRC read, so the device is still on the line for that
// read but gone before the confirm byte: 4 + 32 + 5 = 41, then 42.
constexpr std::uint64_t kBytesThroughStatusCrc = kBytesBeforeStatusCrc + 1;

// The device leaves the bus after a set number of host byte operations, failing the status byte at
// two different points. In both cases the ID is already fully programmed and the status byte still
// reads 0xFF.
TEST_F(IdRomOnBench, StatusByteWriteAndVerificationFailuresHaveTheirMessages) {
    struct Case {
        const char* name;
        std::uint64_t leaveAfter;
        Outcome outcome;
        const char* message;
        std::optional<std::uint64_t> nextSerial;
    };
    const std::vector<Case> cases = {
        // The device is gone when the status write's CRC is read: 0xFF, not 0x23.
        {"status write CRC", kBytesBeforeStatusCrc, Outcome::DataCrcMismatch,
         "STATUS Byte Program Error. Try again", std::nullopt},
        // Gone before the confirm byte: the status byte is never programmed and reads 0xFF.
        {"status verification", kBytesThroughStatusCrc, Outcome::ReadBackMismatch,
         "MSByte of STATUS did not get programmed to 0", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case left the device off the bus, so it rejoins before its memory is reset.
        device().rejoinBus();
        device().memory() = DeviceConfig::blank().memory;
        device().leaveBusAfterBytes(c.leaveAfter);
        const auto out = program("09", "000000000001", true);
        EXPECT_EQ(out.outcome, c.outcome);
        EXPECT_EQ(out.part, WriteIdRomOutcome::Part::StatusByte);
        EXPECT_EQ(writeIdRomMessage(out), c.message);
        // The serial steps from 1 to 2 only when the status write's CRC has matched; after a CRC
        // failure there is no next serial.
        EXPECT_EQ(out.nextSerial, c.nextSerial)
            << "the serial steps on only once the status byte is programmed";
        EXPECT_EQ(device().memory().idRom, sim::kFactoryId) << "the ID itself went in";
        EXPECT_EQ(device().memory().status[7], 0xFF);
    }
}

// Each refused family or serial reports its part and message, sends nothing and leaves memory
// blank. A lower-case family code "2c" is then accepted and programmed as 0x2C.
TEST_F(IdRomOnBench, RefusedInputSendsNothing) {
    struct Case {
        const char* family;
        const char* serial;
        WriteIdRomOutcome::Part part;
    };
    using Part = WriteIdRomOutcome::Part;
    const std::vector<Case> cases = {
        {"", "000000000001", Part::FamilyCode},
        {"G9", "000000000001", Part::FamilyCode},
        {"009", "000000000001", Part::FamilyCode},
        {"09", "", Part::Serial},
        {"09", "1", Part::Serial},
        {"09", "00 00 00 00 00 0X", Part::Serial},
        {"09", "00 00 00 00 00 00 01", Part::Serial},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.family) + " / " + c.serial);
        const auto out = program(c.family, c.serial);
        EXPECT_EQ(out.outcome, Outcome::InvalidInput);
        EXPECT_EQ(out.part, c.part);
        EXPECT_EQ(writeIdRomMessage(out),
                  c.part == Part::Serial ? kInvalidSerialMessage : kInvalidFamilyCodeMessage);
        EXPECT_FALSE(out.id.has_value());
        EXPECT_FALSE(out.nextSerial.has_value());
    }
    // Checked after every case together: no refused case put anything on the bus.
    EXPECT_TRUE(trace.entries().empty());
    EXPECT_EQ(device().memory(), DeviceConfig::blank().memory);
    // A lower-case family code is a family code.
    EXPECT_EQ(program("2c", "000000000001").outcome, Outcome::Ok);
    EXPECT_EQ(device().memory().idRom[0], 0x2C);
}

TEST_F(IdRomOnBench, AdapterWithoutProgrammingVoltageSendsNothing) {
    // NoVoltageAdapter passes bus traffic on to the trace, so an empty trace shows that neither
    // operation sent a byte.
    NoVoltageAdapter noVoltage(trace);
    Bus plainBus(noVoltage, clock);
    ASSERT_TRUE(OpenFirstFreeDevice(plainBus));
    deviceState.mode = DeviceMode::Multiple;
    // Family 0x09, serial 1, no stepping.
    EXPECT_EQ(writeIdRom(plainBus, IdRomPulsing::LeadIn, {0x09, 1, false}).outcome, Outcome::CannotProgram);
    const auto inhibit = inhibitIdRomWrites(plainBus, deviceState, IdRomPulsing::AtOnce);
    EXPECT_EQ(inhibit.outcome, Outcome::CannotProgram);
    // The mode chosen before the call is left as it was, although nothing ran.
    EXPECT_EQ(deviceState.mode, DeviceMode::Multiple);
    EXPECT_TRUE(trace.entries().empty());
}

// ---- the two copies ----

struct TimedOp {
    // The raw gap in seconds; it is turned into three-decimal text only when two traces are
    // compared.
    double gap;
    std::string op;
};

// Like timedOps, but keeps each gap apart from its op text, so two traces can be compared op by
// op.
std::vector<TimedOp> gapsAndOps(const TraceAdapter& trace) {
    std::vector<TimedOp> ops;
    double previous = trace.entries().empty() ? 0.0 : trace.entries().front().time;
    for (const auto& entry : trace.entries()) {
        ops.push_back({entry.time - previous, formatTraceOp(entry)});
        previous = entry.time;
    }
    return ops;
}

// Where two traces part: the index, both operations and both waits before them.
struct Difference {
    std::size_t index;
    std::string programOp, romOp;
    std::string programGap, romGap;
    // The defaulted equality lets a whole list of differences be compared with the list a test
    // allows.
    bool operator==(const Difference&) const = default;
};

// Compares two traces position by position over their common length, recording where the op or the
// gap, compared as three-decimal text, differs. A length mismatch fails the test separately.
std::vector<Difference> differences(const std::vector<TimedOp>& program, const std::vector<TimedOp>& rom) {
    std::vector<Difference> diffs;
    EXPECT_EQ(program.size(), rom.size());
    for (std::size_t i = 0; i < std::min(program.size(), rom.size()); ++i) {
        const auto pg = gapText(program[i].gap);
        const auto rg = gapText(rom[i].gap);
        if (program[i].op != rom[i].op || pg != rg) {
            diffs.push_back({i, program[i].op, rom[i].op, pg, rg});
        }
    }
    return diffs;
}

// Lets gtest print a differing Difference as "#index [gap op] vs [gap op]".
std::ostream& operator<<(std::ostream& os, const Difference& d) {
    return os << "#" << d.index << " [" << d.programGap << " " << d.programOp << "] vs [" << d.romGap << " "
              << d.romOp << "]";
}

// The same write done with lead-in pulsing and with pulses at once must give identical traces
// except where the timing tables differ.
TEST_F(IdRomOnBench, TheCopiesWriteIdRomAlikeButForPulseLeadInAndTwoWaits) {
    ASSERT_EQ(program("09", "000000000001").outcome, Outcome::Ok);
    const auto programTrace = gapsAndOps(trace);

    sim::VirtualClock romClock;
    sim::SimBench romBench(romClock, {DeviceConfig::blank()});
    TraceAdapter romTrace(romBench, romClock);
    Bus romBus(romTrace, romClock);
    ASSERT_TRUE(OpenFirstFreeDevice(romBus));
    ASSERT_EQ(writeIdRom(romBus, IdRomPulsing::AtOnce, {0x09, 1, false}).outcome, Outcome::Ok);
    EXPECT_EQ(romBench.device(0).memory().idRom, sim::kFactoryId) << "the pulse without lead-in programs too";
    EXPECT_EQ(romBench.device(0).memory().status[7], 0x00);
    const auto romOps = gapsAndOps(romTrace);

    // What the table allows: every pulse switches on at once instead of after 0.002 s; the
    // read-back of ID bytes 2..8 comes 0.14 s after the pulse; the verification starts 0.14 s after
    // the status pulse. Everything else, bytes and waits, is the same.
    std::vector<Difference> allowed;
    // Counts the "vpp on" ops: eight ID bytes then the status byte, nine in all.
    int pulse = 0;
    for (std::size_t i = 0; i < programTrace.size(); ++i) {
        const auto& op = programTrace[i].op;
        if (op == "vpp on") {
            // With lead-in pulsing the voltage goes on 0.072 s after the confirm, that is 0.07
            // plus 0.002; without lead-in it is 0.070.
            allowed.push_back({i, op, op, "0.072", "0.070"});
            ++pulse;
        }
        // afterPulse marks the op right after a voltage-off, where the read-back and verification
        // waits show.
        const bool afterPulse = i > 0 && programTrace[i - 1].op == "vpp off";
        // Pulses 2 to 8 are ID bytes 2 to 8. The read-back after pulse 1, the family code, keeps
        // the same 0.07 s wait in both modes.
        if (afterPulse && pulse >= 2 && pulse <= 8) {
            allowed.push_back({i, op, op, "0.070", "0.140"});
        }
        // After the status pulse, pulse 9, the next op is the verification's reset, with a longer
        // wait in the mode without lead-in.
        if (afterPulse && pulse == 9) {
            EXPECT_EQ(op, "reset 1");
            allowed.push_back({i, op, op, "0.070", "0.140"});
        }
    }
    EXPECT_EQ(pulse, 9) << "eight ID bytes and the status byte";
    EXPECT_EQ(differences(programTrace, romOps), allowed);
}

// ---- Inhibit ----

class InhibitOnBench : public IdRomOnBench {};

// Inhibit sets the profile, reads it back as 0x55 and then locks the ID ROM, with every selection
// made by Skip ROM even in multiple-device mode. The mode stays as it was. A later Write ID ROM
// then changes nothing.
TEST_F(InhibitOnBench, ProgramPageCopySetsTheProfileAndLocksTheIdRom) {
    // Multiple-device mode chosen, yet every selection below is Skip ROM.
    deviceState.mode = DeviceMode::Multiple;
    const auto out = inhibitIdRomWrites(bus, deviceState, IdRomPulsing::LeadIn);
    EXPECT_EQ(out.outcome, Outcome::Ok);
    EXPECT_TRUE(out.profileInhibited);
    EXPECT_EQ(deviceState.mode, DeviceMode::Multiple);
    EXPECT_EQ(deviceState.ProfileFlag, 0x55);

    Script s;
    // The first step writes 0x89 with 59 00, reads back the CRC of those three bytes, then
    // confirms with 0x5A and pulses.
    s.skipRom().write(0x89).wait(0.07).write(0x59).wait(0.07).write(0x00).wait(0.07);
    s.read(crcOf({0x89, 0x59, 0x00})).wait(0.07).write(0x5A).wait(0.07).pulseWithLeadIn().wait(0.07);
    // The profile is read back with 0x99, and 0x55 means the first step took.
    s.skipRom().wait(0.07).write(0x99).read(0x55);
    // The second step writes 0x89 with AA AA, confirmed and pulsed the same way.
    s.skipRom().write(0x89).wait(0.07).write(0xAA).wait(0.07).write(0xAA).wait(0.07);
    s.read(crcOf({0x89, 0xAA, 0xAA})).wait(0.07).write(0x5A).wait(0.07).pulseWithLeadIn();
    auto expected = s.lines();
    auto actual = timedOps(trace);
    EXPECT_EQ(actual, expected);
    // The last 0.07 s runs after the voltage is off and shows only on the clock.
    EXPECT_NEAR(clock.waits().back(), 0.07, 1e-6);

    EXPECT_EQ(bus.ReadProfile(), 0x55);
    // A later Write ID ROM programs nothing: the first read-back is still the blank byte.
    const auto write = program("09", "000000000001");
    EXPECT_EQ(write.outcome, Outcome::ReadBackMismatch);
    EXPECT_EQ(write.failedAddress, 0);
    EXPECT_EQ(device().memory().idRom, sim::kBlankId);
    EXPECT_EQ(searchedId(), "FF FF FF FF FF FF FF FF ");
}

// For both modes and both pulsing tables, each of the three selections is a reset followed at once
// by a write of 0xCC, and the mode is restored.
TEST_F(InhibitOnBench, EverySelectionIsSkipRomAndTheModeIsPutBackWhateverItWas) {
    for (auto mode : {DeviceMode::Single, DeviceMode::Multiple}) {
        for (auto copy : {IdRomPulsing::LeadIn, IdRomPulsing::AtOnce}) {
            deviceState.mode = mode;
            trace.clear();
            inhibitIdRomWrites(bus, deviceState, copy);
            EXPECT_EQ(deviceState.mode, mode);
            const auto& entries = trace.entries();
            int selections = 0;
            // The loop stops one short of the end, so that entries[i + 1] always exists.
            for (std::size_t i = 0; i + 1 < entries.size(); ++i) {
                if (entries[i].op == TraceEntry::Op::Reset) {
                    ++selections;
                    EXPECT_EQ(entries[i + 1].op, TraceEntry::Op::Write);
                    EXPECT_EQ(entries[i + 1].value, 0xCC);
                }
            }
            EXPECT_EQ(selections, 3);
        }
    }
}

// With pulses at once, the first step is confirmed with 0x5E, which the chip drops, so the profile
// stays 0x00. The second step, confirmed with 0x5A after 0.14 s, still locks the ID ROM.
TEST_F(InhibitOnBench, RomPageCopyDiffersInConfirmBytePulsesAndOneWait) {
    ASSERT_TRUE(inhibitIdRomWrites(bus, deviceState, IdRomPulsing::LeadIn).profileInhibited);
    const auto programOps = gapsAndOps(trace);

    sim::VirtualClock romClock;
    sim::SimBench romBench(romClock, {DeviceConfig::blank()});
    TraceAdapter romTrace(romBench, romClock);
    Bus romBus(romTrace, romClock);
    ASSERT_TRUE(OpenFirstFreeDevice(romBus));
    DeviceState romState;
    const auto out = inhibitIdRomWrites(romBus, romState, IdRomPulsing::AtOnce);
    const auto romOps = gapsAndOps(romTrace);

    // 0x5E is no confirm byte: the chip drops the first step, so the profile stays 0x00 (and the
    // page shows "Inhibit Error"); the second step, confirmed with 0x5A, still locks the ID ROM.
    EXPECT_FALSE(out.profileInhibited);
    EXPECT_EQ(romBench.device(0).memory().profile, 0x00);
    EXPECT_TRUE(romBench.device(0).memory().idRomInhibited);

    std::vector<Difference> expected;
    int confirms = 0;
    for (std::size_t i = 0; i < programOps.size(); ++i) {
        const auto& op = programOps[i].op;
        if (op == "write 5A") {
            ++confirms;
            if (confirms == 1) {
                // The first confirm differs in its byte, with the same wait before it.
                expected.push_back({i, op, "write 5E", "0.070", "0.070"});
            } else {
                // The second confirm differs only in the wait before it.
                expected.push_back({i, op, op, "0.070", "0.140"});
            }
        }
        if (op == "vpp on") {
            expected.push_back({i, op, op, "0.072", "0.070"});
        }
        if (op == "read 55") {
            // The profile read is the one answer that differs: the chip was not programmed.
            expected.push_back({i, op, "read 00", "0.000", "0.000"});
        }
    }
    ASSERT_EQ(confirms, 2);
    EXPECT_EQ(differences(programOps, romOps), expected);

    // The lock took even though the profile did not: the write fails and the ID stays blank.
    const auto write = writeIdRom(romBus, IdRomPulsing::AtOnce, {0x09, 1, false});
    EXPECT_EQ(write.outcome, Outcome::ReadBackMismatch);
    EXPECT_EQ(romBench.device(0).memory().idRom, sim::kBlankId);
}

TEST_F(InhibitOnBench, InhibitErrorWhenTheProfileDoesNotTakeButTheLockStillGoesOut) {
    // The device ignores voltage pulses, so the profile stays 0 and its read-back fails.
    device().setIgnorePulses(true);
    std::vector<std::string> opsAtError;
    // The callback is called when the inhibit error is reported; it copies the trace as it stands
    // at that moment.
    const auto out =
        inhibitIdRomWrites(bus, deviceState, IdRomPulsing::LeadIn, [&] { opsAtError = trace.ops(); });
    // Reported right after the profile read, before the second step.
    ASSERT_FALSE(opsAtError.empty());
    EXPECT_EQ(opsAtError.back(), "read 00");
    // One "write 89" at the error shows that the report comes before the second step starts; two
    // by the end show that the lock step still ran.
    EXPECT_EQ(std::count(opsAtError.begin(), opsAtError.end(), "write 89"), 1);
    EXPECT_FALSE(out.profileInhibited);
    EXPECT_EQ(deviceState.ProfileFlag, 0);
    const auto ops = trace.ops();
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "write 89"), 2) << "the operation goes on after the error";
    // The voltage is off when the operation ends.
    EXPECT_FALSE(bench.vppOn());
}

} // namespace
} // namespace palisade
