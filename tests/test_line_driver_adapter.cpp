// The line driver's adapter over a fake port with the chip model on its far end: the bytes it
// sends, how it reads the chip's answers, and how it fails.

#include "device/bus.h"
#include "device/hex_digits.h"
#include "device/rom_search.h"
#include "line_driver/line_driver_adapter.h"
#include "line_driver/line_driver_protocol.h"
#include "sim/sim_bench.h"
#include "sim/virtual_clock.h"
#include "test_line_driver_chip_port.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace palisade::line_driver {
namespace {

using serial::PortResult;
using testing_support::ChipPort;

const char* const kPort = "/dev/ttyUSB7";

class LineDriver : public testing::Test {
protected:
    // Builds a fresh bench on the fixture's virtual clock, a ChipPort facing it and an adapter
    // that takes ownership of that port. `port` is read before the move and stays a borrowed
    // pointer into the adapter's port. Each call replaces the bench, the port and the adapter, so
    // nothing from a previous case carries over.
    void make(const std::vector<sim::DeviceConfig>& devices = {sim::DeviceConfig::factory()},
              int baud = 9600) {
        bench = std::make_unique<sim::SimBench>(clock, devices);
        auto chipPort = std::make_unique<ChipPort>(*bench);
        // The fake wire's time then follows the tool's clock, so the times in `port->rates` show
        // the adapter's own waits.
        chipPort->clock = &clock;
        port = chipPort.get();
        LineDriverAdapter::Options options;
        options.clock = &clock;
        // ChipPort::read ignores its timeout argument and returns Timeout at once when too few
        // answer bytes are pending, so this value does not decide when reads fail here.
        options.answerTimeoutMs = 10;
        LineDriverSettings settings;
        settings.port = kPort;
        settings.baud = baud;
        // From here on, the adapter owns the ChipPort. `port` is valid only while `adapter` lives.
        adapter = std::make_unique<LineDriverAdapter>(settings, std::move(chipPort), options);
    }
    // Opens the adapter the same way `make` builds it, then clears the log so that a test's log
    // holds only what follows the opening sequence.
    void open(const std::vector<sim::DeviceConfig>& devices = {sim::DeviceConfig::factory()},
              int baud = 9600) {
        make(devices, baud);
        ASSERT_EQ(adapter->open(kPort), DriverStatus::Ok) << adapter->lastError();
        port->log.clear();
    }
    // Error texts and notices are checked by substring, so a message may carry more than the part
    // a case expects.
    bool contains(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }

    sim::VirtualClock clock;
    std::unique_ptr<sim::SimBench> bench;
    ChipPort* port = nullptr;
    std::unique_ptr<LineDriverAdapter> adapter;
};

TEST_F(LineDriver, OpensWithABreakTheTimingByteAndTheSettingsItNeeds) {
    make();
    ASSERT_EQ(adapter->open(kPort), DriverStatus::Ok) << adapter->lastError();
    // The exact log of a successful open. Each of the four bytes written before the final read
    // gets one answer byte, hence "read 4".
    const std::vector<std::string> expected = {
        "open /dev/ttyUSB7", "DTR on", "RTS on", "baud 9600", "break", "baud 4800", "write 00", "drain",
        // The timing byte, then the pulse left to the host, read back, the rate read, a reset.
        "baud 9600", "write C1", "drain", "flush", "write 2F 05 0F C1", "read 4"};
    // Compared as a whole vector, so any extra, missing or reordered port call fails the test.
    EXPECT_EQ(port->log, expected);
    EXPECT_TRUE(port->chip.calibrated());
    // After open, the chip holds its programming pulse without a time limit. The pulse tests below
    // show that the adapter ends each pulse itself with a terminate write.
    EXPECT_EQ(port->chip.parameter(static_cast<int>(Parameter::ProgrammingPulseDuration)),
              kUnlimitedDuration);
    // canProgram comes from the supply bit in the answer to the reset at the end of open, not from
    // a separate query.
    EXPECT_TRUE(adapter->canProgram()) << "the chip's reset answer said the supply is there";
    EXPECT_EQ(adapter->displayName(), "Line driver on /dev/ttyUSB7 (programming supply present)");
    // takeNotices drains the notices, and a clean open leaves none.
    EXPECT_TRUE(adapter->takeNotices().empty());
}

TEST_F(LineDriver, RefusesAPortThatDoesNotAnswerAsTheChipWithItsNameAndWhatWasExpected) {
    struct Case {
        const char* what;
        std::function<void(ChipPort&)> arrange;
        std::string says;
    };
    // Each case arranges one fault on a freshly made port before `open` runs. `says` is a
    // substring that must appear in lastError.
    const std::vector<Case> cases = {
        {"no such port",
         [](ChipPort& p) {
             // failNext fails only the next call of that name. The entry is erased once it has
             // been taken.
             p.failNext["open"] = {PortResult::Code::NotFound, "open: No such file or directory"};
         },
         "Serial port /dev/ttyUSB7 not found"},
        {"busy",
         [](ChipPort& p) {
             p.failNext["open"] = {PortResult::Code::Busy, "lock: Resource temporarily unavailable"};
         },
         "Serial port /dev/ttyUSB7 is in use by another program"},
        {"no permission",
         [](ChipPort& p) {
             p.failNext["open"] = {PortResult::Code::PermissionDenied, "open: Permission denied"};
         },
         "dialout"},
        {"nothing answers", [](ChipPort& p) { p.silent = true; },
         "Nothing answered on /dev/ttyUSB7 as a serial 1-Wire line driver does. A serial 1-Wire line driver "
         "answers 2E 0E 00 and a reset answer to 2F 05 0F C1"},
        {"an echo", [](ChipPort& p) { p.echo = true; },
         "/dev/ttyUSB7 answered 2F 05 0F C1: that is not a serial 1-Wire line driver."},
        // Wrong answers twice: a second master reset and check did not settle them.
        {"a line driver at another rate",
         [](ChipPort& p) { p.replaceAnswers = {0x2E, 0x0E, 0x02, 0xCD, 0x2E, 0x0E, 0x02, 0xCD}; },
         "/dev/ttyUSB7 answered 2E 0E 02 CD"},
    };
    // Each case calls make(), so a fault arranged for one case cannot leak into the next.
    for (const auto& c : cases) {
        make();
        c.arrange(*port);
        // Only "not Ok" is required, because the cases end with different statuses.
        EXPECT_NE(adapter->open(kPort), DriverStatus::Ok) << c.what;
        EXPECT_TRUE(contains(adapter->lastError(), c.says)) << c.what << ": " << adapter->lastError();
        EXPECT_FALSE(adapter->isOpen()) << c.what;
        // On failure the adapter must close the port it opened, not just report the error.
        EXPECT_FALSE(port->isOpen()) << c.what;
        EXPECT_FALSE(adapter->canProgram()) << c.what;
        // With nothing open, reset gives NoPresence and does not fail in some other way.
        EXPECT_EQ(adapter->reset(), ResetResult::NoPresence) << c.what << ": nothing is open";
    }
}

// Bytes still under way when the port opens (the break of a guardian whose run was just killed,
// noise as the adapter was plugged in) spoil the first check only: a second master reset settles it.
TEST_F(LineDriver, AFirstCheckSpoiledByStrayBytesIsSettledByASecondMasterReset) {
    make();
    // These four bytes stand in for the chip's first four answers, which belong to the first
    // check. The chip's own answers pass through after that. A replacement is taken even for an
    // answer made at a rate the port is not set to.
    port->replaceAnswers = {0x00, 0x00, 0xC1, 0x2F};
    EXPECT_EQ(adapter->open(kPort), DriverStatus::Ok) << adapter->lastError();
    EXPECT_TRUE(adapter->isOpen());
    EXPECT_EQ(adapter->reset(), ResetResult::Presence);
    // The first master reset holds its rate for the chip's moment; the second, for a far end that
    // reads the rate late (an emulator on a pseudo-terminal), long enough to be seen.
    std::vector<double> holds;
    // `rates` holds (rate, clock time) pairs. The hold of each 4800 setting is the time until the
    // next rate change. For example, 4800 set at 1.000 and the next rate set at 1.004 gives a hold
    // of 0.004.
    for (std::size_t i = 0; i + 1 < port->rates.size(); ++i) {
        if (port->rates[i].first == 4800) {
            holds.push_back(port->rates[i + 1].second - port->rates[i].second);
        }
    }
    // Exactly two holds means exactly two master resets: the spoiled first check and one retry.
    ASSERT_EQ(holds.size(), 2u);
    EXPECT_LT(holds[0], 0.01);
    EXPECT_GE(holds[1], 0.1);
}

TEST_F(LineDriver, DecodesEveryResetAnswerAndKeepsTheSupplyCurrent) {
    struct Case {
        std::uint8_t answer;
        ResetResult result;
        bool supply;
    };
    // Each answer byte is paired with the reset result and the supply state that the adapter must
    // decode from it.
    const std::vector<Case> cases = {
        {0xCD, ResetResult::Presence, false},   {0xED, ResetResult::Presence, true},
        {0xCE, ResetResult::Presence, false},   {0xEE, ResetResult::Presence, true}, // alarming presence
        {0xCF, ResetResult::NoPresence, false}, {0xEF, ResetResult::NoPresence, true},
        {0xC1, ResetResult::Presence, false},   {0xFD, ResetResult::Presence, true}, // other revisions
        {0xCC, ResetResult::Shorted, false},    {0xEC, ResetResult::Shorted, true},
    };
    for (const auto& c : cases) {
        // A fresh open for each case, so a shorted or out-of-step state from one answer does not
        // carry into the next.
        open();
        // A reset reads one answer byte, so one replacement byte decides the whole case.
        port->replaceAnswers = {c.answer};
        EXPECT_EQ(adapter->reset(), c.result) << HexByteText(c.answer);
        EXPECT_EQ(adapter->canProgram(), c.supply) << HexByteText(c.answer);
        // A reset in command mode is a flush, one write and a one-byte read.
        EXPECT_EQ(port->log, (std::vector<std::string>{"flush", "write C1", "read 1"}));
        const auto notices = adapter->takeNotices();
        if (c.result == ResetResult::Shorted) {
            ASSERT_EQ(notices.size(), 1u);
            EXPECT_TRUE(contains(notices[0], "Line driver on /dev/ttyUSB7: the bus is shorted"))
                << notices[0];
            // After a shorted reset, a byte exchange fails with TransportError before anything is
            // written.
            std::vector<BusByte> run = {BusByte::read()};
            EXPECT_EQ(adapter->exchangeBytes(run), DriverStatus::TransportError) << "nothing goes out";
        } else {
            EXPECT_TRUE(notices.empty()) << HexByteText(c.answer);
        }
    }
    // An answer that is no reset answer: the chip is out of step.
    for (const std::uint8_t answer : {0x00, 0x2E, 0x91, 0xBF}) {
        open();
        port->replaceAnswers = {answer};
        EXPECT_EQ(adapter->reset(), ResetResult::TransportError) << HexByteText(answer);
        const auto notices = adapter->takeNotices();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_TRUE(contains(notices[0], "answered " + HexByteText(answer) + " to a reset")) << notices[0];
        // The next reset sets the chip up again first.
        port->log.clear();
        // After an out-of-step answer, the next reset redoes the setup. Its log starts with the
        // flush and then the line settings, as open does.
        EXPECT_EQ(adapter->reset(), ResetResult::Presence) << adapter->lastError();
        EXPECT_EQ(port->log.front(), "flush");
        EXPECT_EQ(port->log.at(1), "DTR on");
    }
}

TEST_F(LineDriver, DataBytesGoInDataModeWithTheEscapeByteDoubled) {
    open();
    // Two writes of E3 surround a read slot and CC, to show the doubling on both sides of other
    // data.
    std::vector<BusByte> run = {BusByte::write(0xE3), BusByte::read(), BusByte::write(0xCC),
                                BusByte::write(0xE3)};
    ASSERT_EQ(adapter->exchangeBytes(run), DriverStatus::Ok);
    // The whole run goes out as one write and one read. The byte ahead of the data switches the
    // chip to data mode, each E3 is sent twice, and the read slot goes out as FF. The four answer
    // bytes match the four bus bytes.
    EXPECT_EQ(port->log, (std::vector<std::string>{"write E1 E3 E3 FF CC E3 E3", "read 4"}));
    EXPECT_EQ(run[1].value, 0xFF) << "nobody drives the line";
    EXPECT_TRUE(port->chip.dataMode()) << "no doubled E3 switched the chip to command mode";
    // Six data bytes follow the mode byte on the wire, yet the chip counts four, because each
    // doubled E3 is one data byte.
    EXPECT_EQ(port->chip.counts().dataBytes, 4u);
    // A reset then switches back to command mode first, and bits go as single-bit commands.
    port->log.clear();
    EXPECT_EQ(adapter->reset(), ResetResult::Presence);
    std::vector<BusBit> bits = {BusBit::write(0), BusBit::read(), BusBit::write(1)};
    ASSERT_EQ(adapter->exchangeBits(bits), DriverStatus::Ok);
    // The reset first writes E3 to leave data mode. The three bits then go as one write of
    // single-bit commands with a three-byte read.
    EXPECT_EQ(port->log,
              (std::vector<std::string>{"flush", "write E3 C1", "read 1", "write 81 91 91", "read 3"}));
    // A read bit on an undriven line reads 1.
    EXPECT_EQ(bits[1].value, 1);
}

TEST_F(LineDriver, ThePulseIsTheTwelveVoltCommandHeldFromItsDrainAndEndedByTheTerminateByte) {
    open();
    ASSERT_EQ(adapter->reset(), ResetResult::Presence);
    std::vector<BusByte> skip = {BusByte::write(0xCC)};
    // This leaves the chip in data mode, so the first pulse below needs a mode switch and the
    // later ones do not.
    ASSERT_EQ(adapter->exchangeBytes(skip), DriverStatus::Ok);
    // Switched off at once and after 0.05 s: the pulse on the bus is the hold either way.
    for (const double heldByTheTool : {0.0, 0.05, 0.09}) {
        port->log.clear();
        // Clears the clock's record of waits, so `waits()` lists only the waits of this round.
        clock.clearRecord();
        ASSERT_EQ(adapter->setProgrammingVoltage(true), DriverStatus::Ok);
        EXPECT_TRUE(bench->vppOn());
        EXPECT_TRUE(port->chip.pulseOn());
        // Stands for the tool keeping the voltage on before it asks for it off.
        clock.advance(heldByTheTool);
        ASSERT_EQ(adapter->setProgrammingVoltage(false), DriverStatus::Ok) << adapter->lastError();
        EXPECT_FALSE(bench->vppOn());
        // The first write differs between rounds (with or without the mode switch), so it is taken
        // from the log rather than spelled out.
        const std::vector<std::string> first = {port->log.front()};
        // Turning the voltage off is a drain, the terminate write and a one-byte read of its
        // answer.
        EXPECT_EQ(port->log, (std::vector<std::string>{first[0], "drain", "write F1", "read 1"}));
        // The adapter tops the pulse up to kPulseHold. For example, held 0.05 by the tool gives
        // one wait of kPulseHold − 0.05, and held 0.0 gives a wait of the whole kPulseHold.
        if (heldByTheTool < LineDriverAdapter::kPulseHold) {
            ASSERT_EQ(clock.waits().size(), 1u);
            EXPECT_NEAR(clock.waits()[0], LineDriverAdapter::kPulseHold - heldByTheTool, 1e-9);
        } else {
            EXPECT_TRUE(clock.waits().empty()) << "a pulse the tool held longer ends at once";
        }
        // The bench measures it on the tool's clock; the longest so far is this one.
        EXPECT_NEAR(bench->device(0).longestPulse(), std::max(heldByTheTool, LineDriverAdapter::kPulseHold),
                    1e-9);
    }
    // The first pulse came from data mode: back to command mode first.
    EXPECT_EQ(port->chip.counts().pulses, 3u);
    // The chip's count and the adapter's statistics must agree at three pulses.
    EXPECT_EQ(adapter->stats().pulses, 3u);
}

TEST_F(LineDriver, ThePulseCommandFollowsAModeSwitchOnlyWhenTheChipIsInDataMode) {
    open();
    ASSERT_EQ(adapter->reset(), ResetResult::Presence);
    std::vector<BusByte> skip = {BusByte::write(0xCC)};
    ASSERT_EQ(adapter->exchangeBytes(skip), DriverStatus::Ok);
    port->log.clear();
    ASSERT_EQ(adapter->setProgrammingVoltage(true), DriverStatus::Ok);
    ASSERT_EQ(adapter->setProgrammingVoltage(false), DriverStatus::Ok);
    ASSERT_EQ(adapter->setProgrammingVoltage(true), DriverStatus::Ok);
    ASSERT_EQ(adapter->setProgrammingVoltage(false), DriverStatus::Ok);
    // The first "on" goes out as E3 FD because the chip is in data mode after the skip write. The
    // second "on" is FD alone, since the chip is back in command mode.
    EXPECT_EQ(port->log, (std::vector<std::string>{"write E3 FD", "drain", "write F1", "read 1", "write FD",
                                                   "drain", "write F1", "read 1"}));
}

TEST_F(LineDriver, WithoutTheProgrammingSupplyProgrammingIsRefusedBeforeAnythingGoesOut) {
    open();
    // The supply goes before the reset, and the adapter learns of it only from that reset's
    // answer.
    port->chip.setSupplyPresent(false);
    ASSERT_EQ(adapter->reset(), ResetResult::Presence);
    EXPECT_FALSE(adapter->canProgram());
    EXPECT_TRUE(contains(adapter->displayName(), "no programming supply: cannot program"));
    port->log.clear();
    // The refusal happens without any port call: the log stays empty and the bench voltage stays
    // off.
    EXPECT_EQ(adapter->setProgrammingVoltage(true), DriverStatus::Refused);
    EXPECT_TRUE(port->log.empty()) << port->log.front();
    EXPECT_FALSE(bench->vppOn());
    EXPECT_TRUE(
        contains(adapter->lastError(), "/dev/ttyUSB7 cannot program: its last reset found no programming"));
    const auto notices = adapter->takeNotices();
    // The refused pulse produces one notice in addition to lastError.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(contains(notices[0], "the programming supply is missing")) << notices[0];
    // The supply back, the next reset sees it.
    port->chip.setSupplyPresent(true);
    // The next reset's answer reports the supply again, and canProgram follows it.
    ASSERT_EQ(adapter->reset(), ResetResult::Presence);
    EXPECT_TRUE(adapter->canProgram());
}

TEST_F(LineDriver, AFailureMidActionStopsItWithOneNoticeAndTheVoltageOff) {
    struct Case {
        const char* says;
        std::function<void(ChipPort&)> breakLink;
    };
    // Each case breaks the link a different way after a good reset, and all must end the same way.
    const std::vector<Case> cases = {
        {"no answer from the line driver", [](ChipPort& p) { p.silent = true; }},
        {"the port was unplugged", [](ChipPort& p) { p.unplugged = true; }},
        {"the port failed",
         [](ChipPort& p) {
             // Only the next write fails. The later calls still fail, which shows that the adapter
             // stays failed after the first error.
             p.failNext["write"] = {PortResult::Code::Failed, "write: Invalid argument"};
         }},
        {"the line driver answered out of step", [](ChipPort& p) { p.replaceAnswers = {0x55}; }},
    };
    for (const auto& c : cases) {
        open();
        ASSERT_EQ(adapter->reset(), ResetResult::Presence);
        c.breakLink(*port);
        std::vector<BusBit> bits = {BusBit::read()};
        EXPECT_EQ(adapter->exchangeBits(bits), DriverStatus::TransportError) << c.says;
        // A failed read leaves the idle-line values: bit 1 and byte FF.
        EXPECT_EQ(bits[0].value, 1) << c.says;
        std::vector<BusByte> run = {BusByte::read()};
        EXPECT_EQ(adapter->exchangeBytes(run), DriverStatus::TransportError) << c.says;
        EXPECT_EQ(run[0].value, 0xFF) << c.says;
        // Only "not Ok" is required, since the adapter may refuse or fail depending on the case.
        EXPECT_NE(adapter->setProgrammingVoltage(true), DriverStatus::Ok) << c.says;
        EXPECT_FALSE(bench->vppOn()) << c.says;
        const auto notices = adapter->takeNotices();
        // Three failing calls give one notice, not three.
        ASSERT_EQ(notices.size(), 1u) << c.says;
        EXPECT_TRUE(contains(notices[0], "Line driver on /dev/ttyUSB7: " + std::string(c.says)))
            << notices[0];
        // Every failure notice says that the programming voltage is off, whatever broke.
        EXPECT_TRUE(contains(notices[0], "the programming voltage is off")) << notices[0];
    }
}

TEST_F(LineDriver, ALinkLostDuringAPulseEndsItAndSaysSo) {
    open();
    ASSERT_EQ(adapter->reset(), ResetResult::Presence);
    ASSERT_EQ(adapter->setProgrammingVoltage(true), DriverStatus::Ok);
    // The terminate byte goes out, its answer never comes: the driver breaks, which ends the pulse.
    port->replaceAnswers.clear();
    // The terminate write goes out and only its read fails, which is the case where the adapter
    // sends a break to end the pulse.
    port->failNext["read"] = {PortResult::Code::Timeout, "no answer in time"};
    EXPECT_EQ(adapter->setProgrammingVoltage(false), DriverStatus::TransportError);
    EXPECT_FALSE(adapter->vppOn());
    EXPECT_FALSE(bench->vppOn());
    EXPECT_FALSE(port->chip.pulseOn());
    // logFrom starts at the terminate write. The last port call after it must be the break.
    EXPECT_EQ(port->logFrom("write F1").back(), "break");
    ASSERT_EQ(adapter->takeNotices().size(), 1u);
}

TEST_F(LineDriver, ASearchPassIsOneRoundTripThroughTheAccelerator) {
    std::vector<sim::DeviceConfig> devices;
    // Five IDs that differ in byte 1. Byte 7 is recomputed as the CRC of the first seven bytes, so
    // every ID is well formed.
    for (std::uint8_t n : {1, 2, 3, 0x80, 0x81}) {
        sim::IdBytes id = sim::kFactoryId;
        id[1] = n;
        id[7] = crc8Of(std::span(id).first(7));
        devices.push_back(sim::DeviceConfig::factory(id));
    }
    open(devices);
    Bus bus(*adapter, clock);
    // The bus is told it is open because the adapter was already opened by the fixture.
    bus.setOpen(true);
    // Statistics from open are cleared, so the counts below cover the search alone.
    adapter->resetStats();
    const auto result = searchBus(bus);
    ASSERT_EQ(result.outcome, SearchOutcome::Done);
    EXPECT_EQ(result.devicesFound, devices.size());
    // Each search pass costs one write and one read on the port.
    EXPECT_EQ(adapter->stats().roundTrips, result.passes);
    EXPECT_EQ(adapter->stats().searchPasses, devices.size());
    // The same IDs in the same order as the bench gives slot by slot.
    sim::VirtualClock directClock;
    // A second search on a bench with the same devices and no adapter gives the reference order.
    sim::SimBench direct(directClock, devices);
    Bus directBus(direct, directClock);
    directBus.setOpen(true);
    const auto expected = searchBus(directBus);
    ASSERT_EQ(result.entries.size(), expected.entries.size());
    for (std::size_t i = 0; i < expected.entries.size(); ++i) {
        EXPECT_EQ(result.entries[i].id, expected.entries[i].id) << i;
    }
    // A search pass ends with one 18-byte read. The write before it begins with the reset and the
    // switch into the search exchange.
    EXPECT_EQ(port->log.back(), "read 18");
    EXPECT_EQ(port->log.at(port->log.size() - 2).substr(0, 17), "write C1 E1 F0 E3");
}

TEST_F(LineDriver, ASearchWithNobodyAnsweringBreaksOff) {
    // A device that answers the reset and then drives nothing: both read slots 1 everywhere.
    auto quiet = sim::DeviceConfig::factory();
    // This device answers the reset but drives no slot, so every read slot of the search reads 1.
    quiet.faults.presenceOnly = true;
    open({quiet});
    Bus bus(*adapter, clock);
    bus.setOpen(true);
    const auto result = searchBus(bus);
    EXPECT_EQ(result.outcome, SearchOutcome::NoDevicesFound);
}

TEST_F(LineDriver, AFasterRateIsSwitchedToAndReadBackAndEveryByteWaitsForTheOneBefore) {
    // Opening at 19200 leaves both the chip and the port at that rate.
    open({sim::DeviceConfig::factory()}, 19200);
    EXPECT_EQ(port->chip.baud(), 19200);
    EXPECT_EQ(port->baud, 19200);
    std::vector<BusByte> run = {BusByte::write(0x33), BusByte::read(), BusByte::read()};
    ASSERT_EQ(adapter->reset(), ResetResult::Presence);
    port->log.clear();
    ASSERT_EQ(adapter->exchangeBytes(run), DriverStatus::Ok);
    // At this rate, each byte is written alone and its answer read before the next is written, so
    // the chip never receives a byte while it is busy.
    EXPECT_EQ(port->log, (std::vector<std::string>{"write E1 33", "read 1", "write FF", "read 1", "write FF",
                                                   "read 1"}));
    // After the write of 0x33, the first byte read is the first byte of the factory ID.
    EXPECT_EQ(run[1].value, sim::kFactoryId[0]);
    EXPECT_EQ(port->chip.counts().lostBytes, 0u);

    // A second open with a clean log, to see the rate change that the open() helper clears away.
    make({sim::DeviceConfig::factory()}, 19200);
    ASSERT_EQ(adapter->open(kPort), DriverStatus::Ok) << adapter->lastError();
    // The rate command is drained at the old rate, the port follows, pending input is flushed, and
    // a one-byte read-back confirms the new rate.
    EXPECT_EQ(port->logFrom("write 73"),
              (std::vector<std::string>{"write 73", "drain", "baud 19200", "flush", "write 0F", "read 1"}));
}

TEST_F(LineDriver, ARateChangeTheChipDoesNotAcknowledgeIsRefusedWithThePortAndTheRate) {
    make({sim::DeviceConfig::factory()}, 57600);
    // The chip keeps its old rate, so the read-back at the new rate gets no matching answer.
    port->chip.setIgnoreBaudChange(true);
    EXPECT_EQ(adapter->open(kPort), DriverStatus::TransportError);
    EXPECT_TRUE(contains(adapter->lastError(),
                         "The line driver on /dev/ttyUSB7 did not acknowledge the change to 57600 baud"))
        << adapter->lastError();
    EXPECT_FALSE(port->isOpen());
    EXPECT_FALSE(bench->vppOn());
    // The port went back to the chip's starting rate before it closed.
    const auto after = port->logFrom("write 0F");
    EXPECT_NE(std::find(after.begin(), after.end(), "baud 9600"), after.end());
}

TEST(LineDriverProtocol, SettingsParseAndFormatBack) {
    // An empty setting parses to the defaults.
    EXPECT_EQ(parseLineDriverSettings(""), LineDriverSettings{});
    EXPECT_EQ(parseLineDriverSettings("/dev/ttyACM1").port, "/dev/ttyACM1");
    EXPECT_EQ(parseLineDriverSettings("/dev/ttyS0,baud=115200").baud, 115200);
    // Parsing and formatting round-trip. A setting without a baud formats back without one.
    for (const std::string text : {"/dev/ttyS0,baud=115200", "/dev/ttyUSB3"}) {
        EXPECT_EQ(formatLineDriverSettings(parseLineDriverSettings(text)), text);
    }
    for (const std::string bad :
         {"/dev/ttyS0,baud=38400", "/dev/ttyS0,vpp=rts", "/dev/ttyS0,baud=", "x,baud=9600x"}) {
        EXPECT_THROW(parseLineDriverSettings(bad), AdapterChoiceError) << bad;
    }
}

} // namespace
} // namespace palisade::line_driver
