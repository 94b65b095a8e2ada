// The CONTROL register, message, digest and key-programming transactions against the simulated
// chip, with the exact bytes and waits the tool puts on the bus.
#include "auth/auth_check.h"
#include "auth/auth_messages.h"
#include "auth/control_register.h"
#include "auth/hex_text.h"
#include "auth/key_programming.h"
#include "auth/message_digest.h"
#include "auth/sha1.h"
#include "device/bus.h"
#include "device/crc8.h"
#include "device/hex_digits.h"
#include "device/trace_adapter.h"
#include "sim/sim_bench.h"
#include "sim/virtual_clock.h"
#include "support/no_voltage_adapter.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace palisade {
namespace {

using Ops = std::vector<std::string>;

// The factory device's ID in bus order, as Match ROM sends it.
const Ops kMatchFactory = {"write 55", "write 09", "write 01", "write 00", "write 00",
                           "write 00", "write 00", "write 00", "write FB"};

// Takes the left list by value, so each call appends to a copy and leaves both arguments
// unchanged.
Ops operator+(Ops a, const Ops& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Concatenates `times` copies of `ops`; a count of zero or less gives an empty list.
Ops repeat(const Ops& ops, int times) {
    Ops out;
    for (int i = 0; i < times; ++i) {
        out = out + ops;
    }
    return out;
}

// Folds Crc8 over the bytes, starting from 0, to build the trace entry the host should see when it
// reads the chip's CRC. For example, crcRead({0x04}) yields "read " followed by the text of
// Crc8(0x04, 0).
std::string crcRead(std::initializer_list<int> bytes) {
    int crc = 0;
    for (const int b : bytes) {
        crc = Crc8(b, crc);
    }
    return "read " + HexByteText(crc);
}

// Waits as floats widened, the way Delay takes them.
std::vector<double> waits(std::initializer_list<float> seconds) {
    // The floats are widened here, not written as doubles, so 0.07f compares equal to the recorded
    // wait even though it is not exactly 0.07.
    return {seconds.begin(), seconds.end()};
}
// Joins wait lists in order, in the same way the Ops operator+ joins operations.
std::vector<double> operator+(std::vector<double> a, const std::vector<double>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// One 0.07f wait for each of the nine Match ROM writes in kMatchFactory: the 55 command and the
// eight ID bytes.
const std::vector<double> kMatchWaits(9, static_cast<double>(0.07f));

using testing_support::NoVoltageAdapter;

// Members are built in declaration order. The clock comes first because the bench, the trace and
// the bus all take it, and the bus sends through the trace, which records every operation on its
// way to the bench.
class AuthOnBench : public testing::Test {
protected:
    sim::VirtualClock clock;
    sim::SimBench bench{clock};
    TraceAdapter trace{bench, clock};
    Bus bus{trace, clock};
    DeviceState device;

    // Recording is cleared after the open, so the traffic from opening the device never appears in
    // a test's expected operations or waits.
    void SetUp() override {
        ASSERT_TRUE(OpenFirstFreeDevice(bus));
        startRecording();
    }
    sim::SimDevice& chip() { return bench.device(0); }
    // Clears the operation trace and the wait record together, so the next comparison starts from
    // empty for both.
    void startRecording() {
        trace.clear();
        clock.clearRecord();
    }
    // The ROM ID text lists the same bytes that kMatchFactory sends after 55, but in reverse
    // order: FB first in the text and last on the bus.
    void useMatchRom() {
        device.mode = DeviceMode::Multiple;
        device.SelectedRomId = parseRomIdEntry("FB 00 00 00 00 00 01 09").id;
    }
    // The sizes are asserted first, so the index loop never reads past either list. Each wait is
    // matched to within 1e-9.
    void expectWaits(const std::vector<double>& expected) {
        const auto& got = clock.waits();
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i], expected[i], 1e-9) << "wait " << i;
        }
    }
    // Counts trace entries that equal `op` exactly, so "write 3C" does not match "write 3" or any
    // read.
    int count(const std::string& op) const {
        int n = 0;
        for (const auto& o : trace.ops()) {
            n += o == op ? 1 : 0;
        }
        return n;
    }
};

// ---- Read Control ----

TEST_F(AuthOnBench, ReadControlInBothModes) {
    // Read Control: command 88, two address bytes, a read of 47, the control byte 04, then a CRC
    // computed over that one data byte only.
    const Ops frame = {"write 88", "write 00", "write 00", "read 47", "read 04", crcRead({0x04})};

    // The cached value is preset to something the chip never returns, so the test shows that a
    // good read overwrites it.
    device.ControlValue = 0x7F;
    ASSERT_TRUE(ReadControl(bus, device).ok());
    EXPECT_EQ(device.ControlValue, 0x04) << "POR after power-up";
    // Single mode selects with reset and then Skip ROM (CC).
    EXPECT_EQ(trace.ops(), Ops({"reset 1", "write CC"}) + frame);
    expectWaits(waits({0.07f, 0.07f, 0.07f}));

    startRecording();
    useMatchRom();
    const ControlReadOutcome outcome = ReadControl(bus, device);
    EXPECT_TRUE(outcome.ok());
    EXPECT_EQ(outcome.value, 0x04);
    EXPECT_EQ(trace.ops(), Ops({"reset 1"}) + kMatchFactory + frame);
    // One wait, then one for each Match ROM byte, then one more.
    expectWaits(waits({0.07f}) + kMatchWaits + waits({0.07f}));
}

TEST_F(AuthOnBench, ReadControlFailuresKeepTheLastGoodValue) {
    device.ControlValue = 0x02;
    // With the command CRC corrupted, the transaction ends after six operations: reset, CC, 88,
    // 00, 00 and the CRC read. Neither the control byte nor its CRC is read.
    chip().corruptNextCommandCrc();
    EXPECT_EQ(ReadControl(bus, device).outcome, Outcome::CommandCrcMismatch);
    EXPECT_EQ(device.ControlValue, 0x02);
    EXPECT_NE(trace.ops().back(), "read 47");
    EXPECT_EQ(trace.ops().size(), 6u) << "nothing read after the bad command CRC";

    chip().corruptNextDataCrc();
    // A bad data CRC still reports the byte that was read in `value`, but the cached ControlValue
    // keeps its last good value of 0x02.
    const ControlReadOutcome outcome = ReadControl(bus, device);
    EXPECT_EQ(outcome.outcome, Outcome::DataCrcMismatch);
    EXPECT_EQ(outcome.value, 0x04);
    EXPECT_EQ(device.ControlValue, 0x02);
}

// ---- Write Control ----

TEST_F(AuthOnBench, WriteControlUsesTheShortSelectionAndReadsOneByteAfterAGoodCrc) {
    // Write Control sends 77, two address bytes and the value, reads a CRC over all four bytes,
    // and reads one more byte only after that CRC checks.
    const ControlWriteOutcome outcome = WriteControl(bus, device, control_bits::kClear);
    EXPECT_TRUE(outcome.ok());
    EXPECT_EQ(trace.ops(), Ops({"reset 1", "write CC", "write 77", "write 00", "write 00", "write 10",
                                crcRead({0x77, 0x00, 0x00, 0x10}), "read 00"}));
    expectWaits(waits({0.07f})); // no wait between reset and Skip ROM
    EXPECT_EQ(chip().control(), 0x00) << "the write cleared POR";

    startRecording();
    useMatchRom();
    // With Match ROM, the waits surround the nine selection waits, just as they do for Read
    // Control.
    EXPECT_TRUE(WriteControl(bus, device, 0x00).ok());
    expectWaits(waits({0.07f}) + kMatchWaits + waits({0.07f}));
}

TEST_F(AuthOnBench, WriteControlWithABadCrcReadsNothingMore) {
    // A write has only one CRC to check, so a corrupted command CRC is reported as
    // DataCrcMismatch. afterCrc stays at -1 because no byte is read after the failed CRC.
    chip().corruptNextCommandCrc();
    const ControlWriteOutcome outcome = WriteControl(bus, device, control_bits::kAuth);
    EXPECT_EQ(outcome.outcome, Outcome::DataCrcMismatch);
    EXPECT_EQ(outcome.afterCrc, -1);
    EXPECT_EQ(trace.ops().size(), 7u) << "reset, Skip ROM, four bytes, the CRC";

    // No device at all: the CRC reads as FF.
    chip().leaveBus();
    // Once the chip has left the bus, the CRC reads as the idle value and cannot match.
    EXPECT_FALSE(WriteControl(bus, device, 0x00).ok());
}

// One row for each PROGK button and selection mode, holding the exact waits that pulse is expected
// to produce.
struct ProgkCase {
    const char* name;
    bool progk1;
    DeviceMode mode;
    std::vector<double> waits;
};

// Each case selects the chip, writes 77 00 00 with 40 (PROGK0) or 80 (PROGK1), and then switches
// Vpp on and off with no read at all. PROGK0 adds a 0.002 s wait that PROGK1 does not, and PROGK0
// in Multiple mode opens with a 0.0005 s wait instead of 0.07 s.
TEST_F(AuthOnBench, ProgkButtonsPulseWithTheirOwnWaitsAndReadNothing) {
    const auto s = [](float f) { return static_cast<double>(f); };
    const std::vector<ProgkCase> cases = {
        {"PROGK0 single", false, DeviceMode::Single, {s(0.07f), s(0.002f), s(0.07f)}},
        {"PROGK1 single", true, DeviceMode::Single, {s(0.07f), s(0.07f)}},
        {"PROGK0 multiple", false, DeviceMode::Multiple,
         waits({0.0005f}) + kMatchWaits + waits({0.07f, 0.002f, 0.07f})},
        {"PROGK1 multiple", true, DeviceMode::Multiple, waits({0.07f}) + kMatchWaits + waits({0.07f, 0.07f})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // useMatchRom fills in SelectedRomId and sets Multiple mode. The next line then overrides
        // the mode for each case.
        useMatchRom();
        device.mode = c.mode;
        startRecording();
        EXPECT_EQ(c.progk1 ? WriteControlProgk1(bus, device) : WriteControlProgk0(bus, device), Outcome::Ok);
        const Ops selection =
            c.mode == DeviceMode::Single ? Ops({"reset 1", "write CC"}) : Ops({"reset 1"}) + kMatchFactory;
        EXPECT_EQ(trace.ops(), selection + Ops({"write 77", "write 00", "write 00",
                                                c.progk1 ? "write 80" : "write 40", "vpp on", "vpp off"}));
        expectWaits(c.waits);
        // Vpp must be off again after every pulse, whichever button was used.
        EXPECT_FALSE(bench.vppOn());
    }
}

// Both pulses program the same half of the message, so the expected key is that half copied into
// both the first and the second eight bytes.
TEST_F(AuthOnBench, ProgkButtonsProgramTheKeyHalfFromTheMessageBuffer) {
    const AddressedBytes message = messageFromRowText("0102030405060708090A0B0C0D0E0F1011121314");
    ASSERT_TRUE(WriteMessage(bus, device, message, MessageLeadIn::Wait).ok());
    ASSERT_EQ(WriteControlProgk0(bus, device), Outcome::Ok);
    ASSERT_EQ(WriteControlProgk1(bus, device), Outcome::Ok);
    const auto half = keyHalf(message);
    std::array<std::uint8_t, 16> expected{};
    std::copy(half.begin(), half.end(), expected.begin());
    std::copy(half.begin(), half.end(), expected.begin() + 8);
    EXPECT_EQ(chip().memory().key, expected);
}

// The trace wraps the voltage-less adapter, and it records nothing. All three programming calls
// must therefore refuse with CannotProgram before any bus operation, including the reset.
TEST_F(AuthOnBench, NothingIsSentThroughAnAdapterWithoutProgrammingVoltage) {
    NoVoltageAdapter noVoltage(bench);
    TraceAdapter noVoltageTrace(noVoltage, clock);
    Bus weakBus(noVoltageTrace, clock);
    ASSERT_TRUE(OpenFirstFreeDevice(weakBus));
    EXPECT_EQ(WriteControlProgk0(weakBus, device), Outcome::CannotProgram);
    EXPECT_EQ(WriteControlProgk1(weakBus, device), Outcome::CannotProgram);
    const KeyHalfOutcome outcome = ProgramKeyHalf(weakBus, device, KeyHalfIndex::Lower, std::string(40, 'A'));
    EXPECT_EQ(outcome.outcome(), Outcome::CannotProgram);
    EXPECT_FALSE(outcome.ok());
    EXPECT_TRUE(noVoltageTrace.entries().empty());
}

// ---- Write Message ----

TEST_F(AuthOnBench, WriteMessageSendsEveryAddressWithItsCrcAndEcho) {
    // Address a holds 0xA0 + a, so each byte is distinct and shows up in the trace with its own
    // address.
    AddressedBytes message{};
    for (int a = 0; a < 20; ++a) {
        message[static_cast<std::size_t>(a)] = static_cast<std::uint8_t>(0xA0 + a);
    }
    ASSERT_TRUE(WriteMessage(bus, device, message, MessageLeadIn::Wait).ok());
    EXPECT_EQ(chip().message(), message);

    // The first address is framed as command 22, address 00 00 and the data byte, followed by a
    // CRC over all four bytes and an echo read of the byte.
    Ops expected = {"reset 1",
                    "write CC",
                    "write 22",
                    "write 00",
                    "write 00",
                    "write A0",
                    crcRead({0x22, 0x00, 0x00, 0xA0}),
                    "read A0"};
    // Each later address sends only its byte. The CRC covers the address and the byte, for example
    // crcRead({1, 0xA1}) for address 1, and the echo follows.
    for (int a = 1; a < 20; ++a) {
        expected = expected + Ops({"write " + HexByteText(0xA0 + a), crcRead({a, 0xA0 + a}),
                                   "read " + HexByteText(0xA0 + a)});
    }
    EXPECT_EQ(trace.ops(), expected);
    expectWaits(waits({0.07f, 0.07f})); // the lead-in, then the selection's; none in the byte loop

    startRecording();
    // MessageLeadIn::None drops the lead-in wait, leaving only the one the selection makes.
    ASSERT_TRUE(WriteMessage(bus, device, message, MessageLeadIn::None).ok());
    expectWaits(waits({0.07f}));
}

// One injected fault, together with the outcome and the failing address WriteMessage must report
// for it.
struct MessageFault {
    const char* name;
    std::function<void(sim::SimDevice&)> inject;
    Outcome outcome;
    int address;
};

TEST_F(AuthOnBench, WriteMessageStopsAtTheFirstBadCrcOrEcho) {
    // Host byte operations of the transaction: CC 22 00 00, then per address the byte, its CRC and
    // its echo; the byte for address a is operation 5 + 3a.
    const std::vector<MessageFault> faults = {
        {"command CRC", [](sim::SimDevice& d) { d.corruptNextCommandCrc(); }, Outcome::DataCrcMismatch, 0},
        {"echo at 0x00", [](sim::SimDevice& d) { d.leaveBusAfterBytes(6); }, Outcome::EchoMismatch, 0},
        {"CRC at 0x01", [](sim::SimDevice& d) { d.corruptNextDataCrc(); }, Outcome::DataCrcMismatch, 1},
        {"CRC at 0x0B", [](sim::SimDevice& d) { d.leaveBusAfterBytes(5 + 3 * 11); }, Outcome::DataCrcMismatch,
         11},
        {"echo at 0x13", [](sim::SimDevice& d) { d.leaveBusAfterBytes(6 + 3 * 19); }, Outcome::EchoMismatch,
         19},
    };
    AddressedBytes message{};
    message.fill(0x3C);
    for (const auto& f : faults) {
        SCOPED_TRACE(f.name);
        // Earlier cases may have taken the chip off the bus or written its message buffer, so each
        // case restores both before injecting its own fault.
        chip().rejoinBus();
        chip().message().fill(0x00);
        startRecording();
        f.inject(chip());
        const MessageWriteOutcome outcome = WriteMessage(bus, device, message, MessageLeadIn::Wait);
        EXPECT_EQ(outcome.outcome, f.outcome);
        EXPECT_EQ(outcome.address, f.address);
        // Nothing after the failing read: the bytes of the later addresses are not sent.
        const std::size_t opsUpToFailure =
            2 + 3 + 3 * static_cast<std::size_t>(f.address) + (f.outcome == Outcome::DataCrcMismatch ? 2 : 3);
        EXPECT_EQ(trace.ops().size(), opsUpToFailure);
        // Every message byte is 0x3C and the address bytes are 00, so this counts exactly the data
        // bytes that were sent.
        EXPECT_EQ(count("write 3C"), f.address + 1);
    }
}

// ---- Read Digest and the host check ----

TEST_F(AuthOnBench, ADigestReadAfterAuthMatchesTheHostCheck) {
    const std::string key = "00112233445566778899AABBCCDDEEFF";
    const auto keyBytes = str2byteArray<16>(key);
    // The chip's key is loaded directly, with no programming, so only the AUTH computation is
    // being tested.
    std::copy(keyBytes.begin(), keyBytes.end(), chip().memory().key.begin());
    const AddressedBytes message = messageFromRowText("0102030405060708090A0B0C0D0E0F1011121314");
    ASSERT_TRUE(WriteMessage(bus, device, message, MessageLeadIn::Wait).ok());
    ASSERT_TRUE(WriteControl(bus, device, control_bits::kAuth).ok());
    // A default, empty callback is passed. The chip finishes in time for the first Read Control to
    // see DONE.
    const DonePoll poll = PollForDone(bus, device, {});
    EXPECT_TRUE(poll.done);
    EXPECT_EQ(poll.polls, 1);

    startRecording();
    const DigestReadOutcome digest = ReadDigest(bus, device);
    ASSERT_TRUE(digest.ok());
    const Ops ops = trace.ops();
    // Two selection operations, DD 00 00 and the command CRC read, then 21 reads: the 20 digest
    // bytes and their data CRC.
    ASSERT_EQ(ops.size(), 2u + 4u + 21u);
    EXPECT_EQ(Ops(ops.begin(), ops.begin() + 6),
              Ops({"reset 1", "write CC", "write DD", "write 00", "write 00", "read 09"}));
    expectWaits(waits({0.07f, 0.07f, 0.07f}));

    // Authenticate compares hex texts, so each digest byte is converted with the same formatter
    // the trace uses.
    std::array<std::string, 20> digestTexts;
    for (std::size_t a = 0; a < 20; ++a) {
        digestTexts[a] = HexByteText(digest.digest[a]);
    }
    const HostCheck check = Authenticate(key, message, digestTexts);
    EXPECT_TRUE(check.match);
    EXPECT_EQ(check.hostDigestTexts[19] + check.hostDigestTexts[18], "CD5F"); // computed outside the project
}

TEST_F(AuthOnBench, DigestReadFailures) {
    // The fill lets the test tell the digest bytes that were actually read apart from a
    // default-constructed array.
    chip().digest().fill(0x5A);
    chip().corruptNextCommandCrc();
    const DigestReadOutcome command = ReadDigest(bus, device);
    EXPECT_EQ(command.outcome, Outcome::CommandCrcMismatch);
    // After a command CRC failure no digest byte is read, so haveBytes() is false.
    EXPECT_FALSE(command.haveBytes());
    EXPECT_EQ(trace.ops().size(), 6u) << "no digest byte read";

    chip().corruptNextDataCrc();
    // After a data CRC failure the bytes have already been read, so they are returned even though
    // their CRC failed.
    const DigestReadOutcome data = ReadDigest(bus, device);
    EXPECT_EQ(data.outcome, Outcome::DataCrcMismatch);
    ASSERT_TRUE(data.haveBytes());
    AddressedBytes expected;
    expected.fill(0x5A);
    EXPECT_EQ(data.digest, expected);
}

// ---- the whole check ----

// The command byte of every transaction, in order: the byte after each Skip ROM.
Ops commandsAfterSkipRom(const Ops& ops) {
    // Only Skip ROM transactions are seen here; a Match ROM selection has no CC before its
    // command. Starting at index 1 keeps ops[i - 1] in range.
    Ops commands;
    for (std::size_t i = 1; i < ops.size(); ++i) {
        if (ops[i - 1] == "write CC") {
            commands.push_back(ops[i]);
        }
    }
    return commands;
}

TEST_F(AuthOnBench, TheWholeCheckTellsAChipWithTheKeyFromOneWithout) {
    const std::string key = "00112233445566778899AABBCCDDEEFF";
    const auto keyBytes = str2byteArray<16>(key);
    std::copy(keyBytes.begin(), keyBytes.end(), chip().memory().key.begin());
    const AddressedBytes message = messageFromRowText("0102030405060708090A0B0C0D0E0F1011121314");

    // The host key matches the chip's key, so the full sequence of message, AUTH, poll and digest
    // must agree.
    const AuthCheckOutcome genuine = CheckAuthentication(bus, device, key, message);
    EXPECT_TRUE(genuine.ok());
    EXPECT_TRUE(genuine.genuine);
    EXPECT_EQ(genuine.failure, "");
    EXPECT_EQ(genuine.digest, chip().digest());
    // Message, AUTH, as many Read Controls as the chip needs, the digest.
    const Ops sent = commandsAfterSkipRom(trace.ops());
    ASSERT_GE(sent.size(), 4u);
    EXPECT_EQ(sent.front(), "write 22");
    EXPECT_EQ(sent[1], "write 77");
    EXPECT_EQ(sent.back(), "write DD");
    // Every command other than the first two and the last must be a Read Control (88). This holds
    // no matter how many polls the chip needed.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "write 88"), static_cast<long>(sent.size()) - 3);
    EXPECT_EQ(chip().memory().key, keyBytes) << "a check programs nothing";

    startRecording();
    // The key differs only in its last digit. The chip computes the same digest as before, but the
    // host check must reject it while ok() stays true, because every bus step succeeded.
    const AuthCheckOutcome wrongKey =
        CheckAuthentication(bus, device, "00112233445566778899AABBCCDDEEFE", message);
    EXPECT_TRUE(wrongKey.ok());
    EXPECT_FALSE(wrongKey.genuine);
    EXPECT_EQ(wrongKey.digest, genuine.digest);
}

TEST_F(AuthOnBench, TheWholeCheckStopsAtTheStepThatFails) {
    struct Case {
        const char* name;
        std::function<void(sim::SimDevice&)> inject;
        Outcome outcome;
        std::string failure;
        const char* lastCommand;
    };
    // The options allow three polls with a 0.002 s wait after each. Each case must stop at its
    // failing command and set the matching failure text.
    const std::vector<Case> cases = {
        {"message CRC", [](sim::SimDevice& d) { d.corruptNextCommandCrc(); }, Outcome::DataCrcMismatch,
         "Incorrect data may have been written to address 0x00.", "write 22"},
        // Gone after the AUTH write's four bytes: its CRC reads as the idle line.
        {"AUTH write CRC", [](sim::SimDevice& d) { d.leaveBusAfterBytes(4 + 60 + 5); },
         Outcome::DataCrcMismatch, "Incorrect data may have been programmed to Control.", "write 77"},
        {"never done", [](sim::SimDevice& d) { d.setNeverDone(true); }, Outcome::NotFinished,
         auth_text::kNotFinished, "write 88"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Restores the chip's state from earlier cases before the next fault is injected.
        chip().rejoinBus();
        chip().setNeverDone(false);
        c.inject(chip());
        startRecording();
        const AuthCheckOutcome check = CheckAuthentication(bus, device, std::string(32, '0'),
                                                           AddressedBytes{}, AuthCheckOptions{3, 0.002f});
        EXPECT_EQ(check.outcome, c.outcome);
        EXPECT_EQ(check.failure, c.failure);
        EXPECT_FALSE(check.genuine);
        const Ops commands = commandsAfterSkipRom(trace.ops());
        ASSERT_FALSE(commands.empty());
        EXPECT_EQ(commands.back(), c.lastCommand) << "nothing after the failing step";
    }
    // Three polls, each followed by its short wait.
    EXPECT_EQ(std::count(clock.waits().begin(), clock.waits().end(), static_cast<double>(0.002f)), 3);
}

// ---- the wait for DONE ----

TEST_F(AuthOnBench, ADeviceThatNeverFinishesIsPolledTenTimes) {
    // The chip never sets DONE, so every poll reads 00 and the loop runs to its limit.
    chip().setNeverDone(true);
    ASSERT_TRUE(WriteControl(bus, device, control_bits::kAuth).ok());
    startRecording();
    std::vector<bool> seen;
    const DonePoll poll = PollForDone(bus, device, [&](const ControlReadOutcome& read, bool done) {
        EXPECT_TRUE(read.ok());
        seen.push_back(done);
    });
    EXPECT_FALSE(poll.done);
    EXPECT_EQ(poll.polls, 10);
    EXPECT_EQ(seen, std::vector<bool>(10, false));
    // Each poll is a complete Skip ROM Read Control of eight operations, with no extra traffic
    // between polls.
    EXPECT_EQ(trace.ops(), repeat(Ops({"reset 1", "write CC", "write 88", "write 00", "write 00", "read 47",
                                       "read 00", crcRead({0x00})}),
                                  10));
    // Three selection and frame waits for each of the ten polls.
    EXPECT_EQ(clock.waits().size(), 30u) << "no wait between polls beyond the selections'";
}

TEST_F(AuthOnBench, AFailedReadDuringThePollIsNotTakenForDone) {
    // An earlier Refresh saw DONE; the AUTH write has cleared it on the chip since.
    device.ControlValue = control_bits::kDone | control_bits::kPor;
    chip().setAuthSeconds(0.5); // longer than two Read Controls
    ASSERT_TRUE(WriteControl(bus, device, control_bits::kAuth).ok());
    // The first poll's read fails, and that failure must not be taken as done.
    chip().corruptNextCommandCrc();
    std::vector<Outcome> reads;
    const DonePoll poll = PollForDone(bus, device, [&](const ControlReadOutcome& read, bool done) {
        reads.push_back(read.outcome);
        if (!read.ok()) {
            EXPECT_FALSE(done);
        }
    });
    EXPECT_TRUE(poll.done);
    ASSERT_EQ(reads.size(), 3u);
    EXPECT_EQ(reads[0], Outcome::CommandCrcMismatch);
    EXPECT_EQ(reads[1], Outcome::Ok) << "0.42 s in: not finished yet";
    EXPECT_EQ(reads[2], Outcome::Ok);
    // The cached value is replaced by the last good read, which has DONE set and POR clear.
    EXPECT_EQ(device.ControlValue, control_bits::kDone);
}

// ---- key programming ----

TEST_F(AuthOnBench, BothKeyHalvesProgramTheKeyDetermineKeyComputes) {
    // Each message text is 40 hex digits, one pair for each of the 20 addresses.
    const std::string m1 = "00112233445566778899AABBCCDDEEFF00112233";
    const std::string m2 = "FFEEDDCCBBAA99887766554433221100FFEEDDCC";
    ASSERT_TRUE(ProgramKeyHalf(bus, device, KeyHalfIndex::Lower, m1).ok());
    ASSERT_TRUE(ProgramKeyHalf(bus, device, KeyHalfIndex::Upper, m2).ok());
    // The key the chip ends up holding must equal the one DetermineKey computes from the two
    // message texts.
    EXPECT_EQ(hexText(chip().memory().key), DetermineKey(m1, m2));

    // Message 1 went out address 0x00 first: the text's last pair first.
    const auto written = trace.writtenBytes();
    ASSERT_GE(written.size(), 6u);
    EXPECT_EQ(std::vector<int>(written.begin(), written.begin() + 6),
              std::vector<int>({0xCC, 0x22, 0x00, 0x00, 0x33, 0x22}));
    // Each half ends in its control write, the pulse, then the CRC read.
    const Ops ops = trace.ops();
    // Here the pulse comes between the value byte and the CRC read, and nothing is read after the
    // CRC, unlike a plain Write Control.
    const Ops lowerTail = {"reset 1",  "write CC", "write 77",
                           "write 00", "write 00", "write 40",
                           "vpp on",   "vpp off",  crcRead({0x77, 0x00, 0x00, 0x40})};
    const Ops upperTail = {"reset 1",  "write CC", "write 77",
                           "write 00", "write 00", "write 80",
                           "vpp on",   "vpp off",  crcRead({0x77, 0x00, 0x00, 0x80})};
    // Each half is 5 operations (reset, CC, 22 00 00), 60 for its addresses and the 9-operation
    // tail. Operations 0 to 64 are the first message, so its tail starts at 65.
    ASSERT_EQ(ops.size(), 2 * (5 + 60 + 9u));
    EXPECT_EQ(Ops(ops.begin() + 65, ops.begin() + 74), lowerTail);
    EXPECT_EQ(Ops(ops.end() - 9, ops.end()), upperTail);
    // Only the message write of half 2 and the two control writes select; no lead-in waits.
    expectWaits(waits({0.07f, 0.07f, 0.002f, 0.07f, 0.07f, 0.07f, 0.002f, 0.07f}));
}

TEST_F(AuthOnBench, KeyHalfFailures) {
    // The message write fails: no control write, no pulse.
    chip().corruptNextCommandCrc();
    // The message fails at its command CRC, so no control write is attempted and `control` stays
    // empty.
    KeyHalfOutcome outcome = ProgramKeyHalf(bus, device, KeyHalfIndex::Lower, std::string(40, '1'));
    EXPECT_FALSE(outcome.message.ok());
    EXPECT_FALSE(outcome.control.has_value());
    EXPECT_EQ(count("write 77"), 0);
    EXPECT_EQ(count("vpp on"), 0);

    // The control CRC fails after the pulse: the pulse has been applied all the same.
    startRecording();
    // Leaving after 69 host bytes means the message and the control bytes have gone out, and the
    // pulse has been applied, before the CRC read finds the line idle.
    chip().leaveBusAfterBytes(4 + 60 + 5);
    outcome = ProgramKeyHalf(bus, device, KeyHalfIndex::Upper, std::string(40, '1'));
    EXPECT_TRUE(outcome.message.ok());
    ASSERT_TRUE(outcome.control.has_value());
    EXPECT_EQ(outcome.control->outcome, Outcome::DataCrcMismatch);
    EXPECT_FALSE(outcome.ok());
    EXPECT_EQ(count("vpp on"), 1);
    // The chip is gone, so the final CRC reads as FF and nothing follows it.
    EXPECT_EQ(trace.ops().back(), "read FF");
}

} // namespace
} // namespace palisade
