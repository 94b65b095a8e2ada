// The line driver's adapter through its real serial code, over a pseudo-terminal, to the chip's
// emulator with a simulated bench behind it: what a user with the emulator gets.

#include "device/bus.h"
#include "device/rom_search.h"
#include "device/trace_adapter.h"
#include "line_driver/emulator/line_driver_emulator.h"
#include "line_driver/line_driver_adapter.h"
#include "memory/eprom.h"
#include "memory/eprom_plan.h"
#include "serial/emulator/bus_emulator.h"
#include "serial/posix_serial_port.h"
#include "sim/sim_bench.h"
#include "sim/virtual_clock.h"
#include "support/eventually.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace palisade::line_driver {
namespace {

using testing_support::eventually;

// Takes the devices by value and fills device 0's EPROM with i*7+3, truncated to a byte. For
// example, address 40 gives 283, stored as 0x1B.
std::vector<sim::DeviceConfig> withEpromPattern(std::vector<sim::DeviceConfig> devices) {
    for (std::size_t i = 0; i < sim::kEpromSize; ++i) {
        devices.at(0).memory.eprom[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    return devices;
}

class CollectBytes : public EpromReadListener {
public:
    // Starts every address at -1, so an address that was never read fails the comparison instead
    // of matching a zero.
    std::vector<int> bytes = std::vector<int>(kEpromSize, -1);
    void byteRead(int address, int value) override { bytes.at(static_cast<std::size_t>(address)) = value; }
};

// The tool's bus on the line driver, the emulator in a thread of its own, the bench in real time.
// The tool's own waits take none; the driver holds its pulses in real time, longer than it does
// for a user: these tests check what is programmed and sent, and a pseudo-terminal on a loaded
// machine delays bytes by milliseconds (the pulse widths are measured by bench_line_driver).
class LineDriverLine : public testing::Test {
protected:
    // The bench runs on the steady clock because the emulator serves it from its own thread in
    // real time.
    void startLine(const std::vector<sim::DeviceConfig>& devices, LineDriverEmulatorOptions options = {}) {
        bench = std::make_unique<sim::SimBench>(benchClock, devices);
        emulator = std::make_unique<LineDriverEmulator>(*bench, std::move(options));
        emulator->start();
        emulator->runInThread();
    }
    void connect() {
        LineDriverAdapter::Options options;
        // A longer pulse hold than the default, as the fixture comment explains.
        options.pulseHold = 0.09;
        adapter = std::make_unique<LineDriverAdapter>(parseLineDriverSettings(emulator->adapterArgument()),
                                                      std::make_unique<serial::PosixSerialPort>(), options);
        // The trace wraps the adapter so its bus operations can be compared with a direct run. The
        // bus uses the tool's virtual clock, so the tool's waits cost no time.
        trace = std::make_unique<TraceAdapter>(*adapter, toolClock);
        bus = std::make_unique<Bus>(*trace, toolClock);
        ASSERT_TRUE(OpenFirstFreeDevice(*bus)) << adapter->lastError();
    }
    // Torn down in reverse order of construction, since each object holds a reference to the next.
    // The emulator goes last, so the adapter can still close against it.
    void TearDown() override {
        bus.reset();
        trace.reset();
        adapter.reset();
        emulator.reset();
    }

    SteadyClock benchClock;
    sim::VirtualClock toolClock;
    std::unique_ptr<sim::SimBench> bench;
    std::unique_ptr<LineDriverEmulator> emulator;
    std::unique_ptr<LineDriverAdapter> adapter;
    std::unique_ptr<TraceAdapter> trace;
    std::unique_ptr<Bus> bus;
    // One device state shared by every memory call within a test.
    DeviceState device;
};

TEST_F(LineDriverLine, AFullReadGetsEveryByteInThreeRoundTripsAPageWithTheBenchsOwnBytes) {
    const auto devices = withEpromPattern({sim::DeviceConfig::factory()});
    startLine(devices);
    connect();
    adapter->resetStats();
    CollectBytes got;
    const auto outcome = ReadMemory(*bus, device, got);
    ASSERT_TRUE(outcome.started);
    for (auto page : outcome.pages) {
        EXPECT_EQ(page, Outcome::Ok);
    }
    for (std::size_t i = 0; i < sim::kEpromSize; ++i) {
        // The same i*7+3 pattern written in by withEpromPattern, masked to a byte.
        EXPECT_EQ(got.bytes[i], static_cast<int>((i * 7 + 3) & 0xFF)) << "address " << i;
    }
    // Nineteen round trips: one, plus three for each of six pages.
    EXPECT_EQ(adapter->stats().roundTrips, 1u + 6u * 3u);
    // The same bytes over the bus as the bench gives directly.
    sim::VirtualClock clock;
    sim::SimBench direct(clock, devices);
    TraceAdapter directTrace(direct, clock);
    Bus directBus(directTrace, clock);
    // The reference bus talks to the bench directly, so it is opened by hand.
    directBus.setOpen(true);
    CollectBytes ignored;
    ReadMemory(directBus, device, ignored);
    // The traced operations must match the direct run one for one, so the adapter changes nothing
    // in what goes over the bus.
    EXPECT_EQ(trace->ops(), directTrace.ops());
    EXPECT_EQ(emulator->counts().lostBytes, 0u);
    EXPECT_EQ(emulator->counts().garbledBytes, 0u);
}

TEST_F(LineDriverLine, AWholeImageWriteProgramsEveryByteAndLosesNothing) {
    startLine({sim::DeviceConfig::factory()});
    connect();
    EpromImage image{};
    for (std::size_t i = 0; i < image.size(); ++i) {
        // Byte i is 0xFF − (i*5 mod 251). For example, i = 60 gives 300 mod 251 = 49, so the byte
        // is 206.
        image[i] = static_cast<std::uint8_t>(0xFF - (i * 5 % 251));
    }
    const auto written = WriteEpromImage(*bus, device, image);
    ASSERT_EQ(written.outcome, Outcome::Ok) << adapter->lastError();
    // The 24 programmed blocks must show up as 24 pulses at the emulator.
    EXPECT_EQ(written.blocksProgrammed, 24);
    EpromImage back{};
    const auto read = ReadEpromImage(*bus, device, back);
    for (auto page : read.pages) {
        EXPECT_EQ(page, Outcome::Ok);
    }
    EXPECT_EQ(back, image);
    // The bench is checked through the emulator's withBench, since the emulator's thread serves
    // it.
    emulator->withBench([&](sim::SimBench& b) {
        for (std::size_t i = 0; i < image.size(); ++i) {
            EXPECT_EQ(b.device(0).memory().eprom[i], image[i]) << "address " << i;
        }
        EXPECT_FALSE(b.vppOn());
    });
    const auto counts = emulator->counts();
    EXPECT_EQ(counts.lostBytes, 0u);
    EXPECT_EQ(counts.garbledBytes, 0u);
    EXPECT_EQ(counts.pulses, 24u);
    EXPECT_TRUE(adapter->takeNotices().empty());
}

TEST_F(LineDriverLine, SearchFindsEveryDeviceInOneRoundTripAPass) {
    startLine(serial::numberedFactoryDevices(8));
    connect();
    adapter->resetStats();
    const auto result = searchBus(*bus);
    ASSERT_EQ(result.outcome, SearchOutcome::Done);
    EXPECT_EQ(result.devicesFound, 8u);
    EXPECT_EQ(adapter->stats().roundTrips, result.passes);
    for (const auto& entry : result.entries) {
        // Each found ID must carry a matching CRC, which shows that no search bit was misread.
        EXPECT_TRUE(entry.id.crcMatches()) << entry.id.listedText();
    }
}

TEST_F(LineDriverLine, TheSupplyGoneMidBatchStopsTheNextChipBeforeItsFirstPulse) {
    startLine({sim::DeviceConfig::factory()});
    connect();
    ASSERT_EQ(ProgramEpromByte(*bus, device, 0x10, 0x5A), Outcome::Ok) << adapter->lastError();
    // The pulse count before the supply goes, so that any later pulse would show.
    const auto pulses = emulator->counts().pulses;
    emulator->setSupplyPresent(false);
    // The first chip after it: its presence test's reset sees the supply gone; the pulse is refused.
    EXPECT_THROW(ProgramEpromByte(*bus, device, 0x20, 0x00), TransportFailure);
    const auto notices = adapter->takeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("the programming supply is missing"), std::string::npos) << notices[0];
    EXPECT_NE(notices[0].find(emulator->portPath()), std::string::npos) << notices[0];
    // Every chip after that is refused before anything is sent, as with an adapter that has no
    // switch.
    EXPECT_FALSE(adapter->canProgram());
    // After that, canProgram is false, so the write ends as CannotProgram without throwing and
    // without sending anything.
    EXPECT_EQ(ProgramEpromByte(*bus, device, 0x20, 0x00), Outcome::CannotProgram);
    EXPECT_EQ(emulator->counts().pulses, pulses) << "nothing programmed after";
    // The refused byte still reads 0xFF on the bench.
    emulator->withBench([](sim::SimBench& b) { EXPECT_EQ(b.device(0).memory().eprom[0x20], 0xFF); });
}

TEST_F(LineDriverLine, AnUnpluggedAdapterOrAShortedBusEndsTheActionWithItsReason) {
    startLine({sim::DeviceConfig::factory()});
    connect();
    emulator->setShorted(true);
    EXPECT_THROW(ReadPage(*bus, device, 0x00), TransportFailure);
    auto notices = adapter->takeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("the bus is shorted"), std::string::npos) << notices[0];
    // Lifting the short is enough. The next reset sets the driver up again, with no new open.
    emulator->setShorted(false);
    EXPECT_EQ(ReadPage(*bus, device, 0x00).outcome, Outcome::Ok)
        << "the next reset sets the line driver up again";

    emulator->unplug();
    EXPECT_THROW(ReadPage(*bus, device, 0x00), TransportFailure);
    notices = adapter->takeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("the port was unplugged"), std::string::npos) << notices[0];
    // After the unplug, the adapter reports the programming voltage off.
    EXPECT_FALSE(adapter->vppOn());
}

TEST_F(LineDriverLine, AFasterRateIsPacedSoThatTheChipLosesNothing) {
    const auto devices = withEpromPattern({sim::DeviceConfig::factory()});
    startLine(devices);
    // Default options and no trace. The rate is raised by the setting string alone.
    adapter = std::make_unique<LineDriverAdapter>(
        parseLineDriverSettings(emulator->adapterArgument() + ",baud=115200"));
    bus = std::make_unique<Bus>(*adapter, toolClock);
    ASSERT_TRUE(OpenFirstFreeDevice(*bus)) << adapter->lastError();
    CollectBytes got;
    const auto outcome = ReadMemory(*bus, device, got);
    for (auto page : outcome.pages) {
        EXPECT_EQ(page, Outcome::Ok);
    }
    EXPECT_EQ(got.bytes[0xBF], static_cast<int>((0xBF * 7 + 3) & 0xFF));
    EXPECT_EQ(emulator->counts().lostBytes, 0u);
    // A single rate change happens during open, and none afterwards.
    EXPECT_EQ(emulator->counts().baudChanges, 1u);
}

// The tool killed in the middle of a pulse: its guardian lets the pulse run its full width, ends it
// and resets the chip.
TEST_F(LineDriverLine, TheGuardianEndsAPulseWhenTheToolIsKilledButNeverCutsItShort) {
    startLine({sim::DeviceConfig::factory()});
    const std::string argument = emulator->adapterArgument();
    // The child process opens its own adapter, starts a pulse, then waits forever until it is
    // killed. Exit code 3 marks a setup that failed before the pulse.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        LineDriverAdapter tool(parseLineDriverSettings(argument));
        if (tool.open(argument) != DriverStatus::Ok || tool.reset() != ResetResult::Presence ||
            tool.setProgrammingVoltage(true) != DriverStatus::Ok) {
            ::_exit(3);
        }
        for (;;) {
            ::pause();
        }
    }
    // Polls until the child's pulse reaches the emulator. The result is checked only after the
    // child is killed and reaped, so a failure still leaves no stray process behind.
    const bool pulsed = eventually([&] { return emulator->pulseOn(); });
    const auto resetsBefore = emulator->counts().masterResets;
    // Measured on the bench's steady clock, the same clock the emulator uses to time the pulse
    // end.
    const double killedAt = benchClock.now();
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(pulsed) << "the child's exit status: " << status;
    ASSERT_TRUE(eventually([&] { return !emulator->pulseOn(); })) << "nobody ended the pulse";
    const double latency = emulator->lastPulseEnd() - killedAt;
    std::printf("SIGKILL to the terminate byte: %.1f ms\n", latency * 1000.0);
    // From the kill to the pulse end in under 0.1 s, this bound including the rest of the pulse
    // width.
    EXPECT_LT(latency, 0.1);
    // Killed as the pulse began: a terminate byte sent at once would have cut it to a fraction.
    ASSERT_FALSE(emulator->counts().pulseWidths.empty());
    // The child was killed as its pulse began, yet the pulse ran at least 0.070 s, because the
    // guardian waited out the width instead of ending the pulse at once.
    EXPECT_GE(emulator->counts().pulseWidths.back(), 0.070);
    EXPECT_TRUE(eventually([&] { return emulator->counts().masterResets > resetsBefore; }))
        << "the break after the terminate byte";
    emulator->withBench([](sim::SimBench& b) { EXPECT_FALSE(b.vppOn()); });
}

TEST_F(LineDriverLine, ClosingLetsTheGuardianGoWithoutABreakAndTheNextStartFindsTheChip) {
    startLine({sim::DeviceConfig::factory()});
    connect();
    const pid_t guardian = adapter->guardianPid();
    ASSERT_GT(guardian, 0);
    adapter->close();
    EXPECT_EQ(adapter->guardianPid(), -1);
    // Signal 0 only checks whether the process exists. The check fails once the guardian has
    // exited and been reaped.
    EXPECT_NE(::kill(guardian, 0), 0) << "the guardian has ended and been waited for";
    // A second connect after close must find the chip, so close leaves it ready for a new start.
    connect();
    EXPECT_EQ(adapter->reset(), ResetResult::Presence);
}

TEST_F(LineDriverLine, AGuardianThatDiedIsNoticedBeforeThePulseWhichIsThenRefused) {
    startLine({sim::DeviceConfig::factory()});
    connect();
    ASSERT_EQ(adapter->reset(), ResetResult::Presence);
    ::kill(adapter->guardianPid(), SIGKILL);
    // Gone, but not yet waited for: the driver finds that out itself.
    ASSERT_TRUE(eventually([&] {
        siginfo_t info{};
        // WNOWAIT checks that the guardian has exited without reaping it, so the adapter is left
        // to find that out itself.
        return ::waitid(P_PID, static_cast<id_t>(adapter->guardianPid()), &info,
                        WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid != 0;
    }));
    // The dead guardian is noticed before anything is sent, and the pulse is refused.
    EXPECT_EQ(adapter->setProgrammingVoltage(true), DriverStatus::Refused);
    EXPECT_FALSE(emulator->pulseOn());
    const auto notices = adapter->takeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("the guardian process has stopped"), std::string::npos) << notices[0];
}

TEST(LineDriverEmulatorProgram, ServesTheLineDriverAsASecondKindAndPrintsTheSettingToUse) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout goes to the pipe's write end, and the read end is closed in the child.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    // Runs the emulator program as a line driver with two devices and no programming supply.
    std::vector<std::string> argv = {PALISADE_BUS_EMULATOR, "--kind", "linedriver",
                                     "--devices",           "2",      "--no-supply"};
    std::vector<char*> cargs;
    for (auto& a : argv) {
        cargs.push_back(a.data());
    }
    cargs.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, PALISADE_BUS_EMULATOR, &actions, nullptr, cargs.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    // The parent's copy of the write end was closed, so fgets reaches end of file if the child
    // exits without printing.
    FILE* out = ::fdopen(pipeFds[0], "r");
    std::string setting;
    char line[512];
    const std::string key = "PALISADE_ADAPTER=linedriver:";
    // Reads lines until the first one that starts with the key. The rest of that line is the
    // setting.
    while (setting.empty() && std::fgets(line, sizeof line, out) != nullptr) {
        const std::string text = line;
        if (text.rfind(key, 0) == 0) {
            setting = text.substr(key.size());
            // Strips the line ending so the path can be used as a setting.
            setting.erase(setting.find_last_not_of("\r\n") + 1);
        }
    }
    // The setting names a pseudo-terminal path.
    EXPECT_EQ(setting.rfind("/dev/pts/", 0), 0u);
    if (!setting.empty()) {
        LineDriverAdapter tool(parseLineDriverSettings(setting));
        EXPECT_EQ(tool.open(setting), DriverStatus::Ok) << tool.lastError();
        EXPECT_EQ(tool.reset(), ResetResult::Presence);
        // The "no supply" option reaches the chip's reset answer, so canProgram is false.
        EXPECT_FALSE(tool.canProgram()) << "started without the supply";
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // SIGTERM must lead to a normal exit with status 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::fclose(out);
}

} // namespace
} // namespace palisade::line_driver
