#include "auth/control_register.h"
#include "auth/message_digest.h"
#include "device/rom_search.h"
#include "device/trace_adapter.h"
#include "memory/eprom.h"
#include "test_serial_line_fixture.h"

#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace palisade::serial {
namespace {

using testing_support::SerialLine;

// What the same actions give on the simulated bench directly, without the serial line: the serial
// path must give the same answers to the same bytes.
template <class Action>
std::vector<std::string> directOps(const std::vector<sim::DeviceConfig>& devices, Action action) {
    sim::VirtualClock clock;
    sim::SimBench bench(clock, devices);
    TraceAdapter trace(bench, clock);
    Bus bus(trace, clock);
    bus.setOpen(true);
    action(bus);
    return trace.ops();
}

template <class Action> std::vector<std::string> serialOps(Adapter& adapter, Clock& clock, Action action) {
    TraceAdapter trace(adapter, clock);
    Bus bus(trace, clock);
    bus.setOpen(true);
    action(bus);
    return trace.ops();
}

std::vector<std::string> searchAll(Bus& bus) {
    SearchOptions options;
    options.maxPasses = 10;
    std::vector<std::string> ids;
    for (const auto& entry : searchBus(bus, options).entries) {
        ids.push_back(entry.id.listedText());
    }
    return ids;
}

class CollectBytes : public EpromReadListener {
public:
    std::vector<int> bytes = std::vector<int>(kEpromSize, -1);
    void byteRead(int address, int value) override { bytes.at(static_cast<std::size_t>(address)) = value; }
};

std::vector<sim::DeviceConfig> withEpromPattern(std::vector<sim::DeviceConfig> devices) {
    for (std::size_t i = 0; i < sim::kEpromSize; ++i) {
        devices.at(0).memory.eprom[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    return devices;
}

TEST_F(SerialLine, SearchFindsEveryDeviceWithTheSameBytesAsTheBenchDirectly) {
    auto devices = numberedFactoryDevices(3);
    devices.push_back(sim::DeviceConfig::factory({0x26, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x00}));
    startLine(devices);
    connect();
    std::vector<std::string> ids;
    const auto overSerial = serialOps(*adapter, virtualClock, [&](Bus& b) { ids = searchAll(b); });
    std::vector<std::string> expected;
    const auto direct = directOps(devices, [&](Bus& b) { expected = searchAll(b); });
    ASSERT_EQ(ids.size(), 4u);
    EXPECT_EQ(ids, expected);
    EXPECT_NE(std::find(ids.begin(), ids.end(), "FB 00 00 00 00 00 01 09 "), ids.end());
    EXPECT_EQ(overSerial, direct);
    EXPECT_GT(emulator->counts().bitSlots, 0u);
    EXPECT_TRUE(adapter->lastError().empty()) << adapter->lastError();
}

TEST_F(SerialLine, ReadIdOfALoneDevice) {
    startLine({sim::DeviceConfig::factory()});
    connect();
    const RomId id = bus->ReadRomId();
    EXPECT_TRUE(id.crcMatches());
    EXPECT_EQ(id.listedText(), "FB 00 00 00 00 00 01 09 ");
}

// Reads whose bytes follow each other with no wait go to the bus master as runs: one write and
// one read of the echoes each, where byte by byte they took a round trip a byte. The bytes on the
// bus stay those of the bench directly.
TEST_F(SerialLine, ReadsWithoutWaitsBetweenTheirBytesGoAsRuns) {
    struct Case {
        const char* name;
        std::function<void(Bus&)> action;
        std::uint64_t roundTrips;
    };
    const std::vector<Case> cases = {
        // Reset, then 0x33 and the eight ID bytes.
        {"Read ROM", [](Bus& b) { EXPECT_TRUE(b.ReadRomId().crcMatches()); }, 2},
        // Reset, Skip ROM, then 0x99 and the profile byte.
        {"profile", [](Bus& b) { b.ReadProfile(); }, 3},
        // Reset, Skip ROM, the command with its CRC, the register with its CRC.
        {"control", [&](Bus& b) { EXPECT_TRUE(ReadControl(b, device).ok()); }, 4},
        // Reset, Skip ROM, the command with its CRC, the 20 digest bytes with their CRC.
        {"digest", [&](Bus& b) { EXPECT_TRUE(ReadDigest(b, device).ok()); }, 4},
    };
    const std::vector<sim::DeviceConfig> devices = {sim::DeviceConfig::factory()};
    startLine(devices);
    connect();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        adapter->resetStats();
        const auto overSerial = serialOps(*adapter, virtualClock, c.action);
        EXPECT_EQ(adapter->stats().roundTrips, c.roundTrips);
        EXPECT_EQ(overSerial, directOps(devices, c.action));
    }
}

TEST_F(SerialLine, FullEpromReadChecksEveryPageCrcAndGetsTheBenchBytes) {
    const auto devices = withEpromPattern({sim::DeviceConfig::factory()});
    startLine(devices);
    connect();
    CollectBytes got;
    EpromReadOutcome outcome;
    adapter->resetStats();
    const auto overSerial =
        serialOps(*adapter, virtualClock, [&](Bus& b) { outcome = ReadMemory(b, device, got); });
    ASSERT_TRUE(outcome.started);
    EXPECT_TRUE(outcome.deviceAnswered);
    for (auto page : outcome.pages) {
        EXPECT_EQ(page, Outcome::Ok);
    }
    for (std::size_t i = 0; i < sim::kEpromSize; ++i) {
        EXPECT_EQ(got.bytes[i], static_cast<int>((i * 7 + 3) & 0xFF)) << "address " << i;
    }
    CollectBytes ignored;
    EXPECT_EQ(overSerial, directOps(devices, [&](Bus& b) { ReadMemory(b, device, ignored); }));
    // One reset, then for each page its reset, Skip ROM, and the command with the whole page in
    // one run: three round trips a page.
    EXPECT_EQ(adapter->stats().roundTrips, 1u + 6u * 3u);
}

TEST_F(SerialLine, SingleByteProgrammingWithReadBackProgramsTheChipOverTheSideChannel) {
    // The bench times the pulse in real time, as a chip does, so the tool's waits are real here.
    toolClock = &realClock;
    const std::vector<sim::DeviceConfig> devices = {sim::DeviceConfig::factory()};
    startLine(devices);
    connect();
    Outcome status{};
    const auto overSerial =
        serialOps(*adapter, realClock, [&](Bus& b) { status = ProgramEpromByte(b, device, 0x2B, 0xA5); });
    EXPECT_EQ(status, Outcome::Ok) << adapter->lastError();
    emulator->withBench([&](sim::SimBench& b) {
        const auto& eprom = b.device(0).memory().eprom;
        EXPECT_EQ(eprom[0x2B], 0xA5);
        EXPECT_EQ(eprom[0x2A], 0xFF);
        EXPECT_EQ(eprom[0x2C], 0xFF);
        EXPECT_FALSE(b.vppOn());
    });
    EXPECT_EQ(emulator->counts().pulses, 1u);
    // Write memory 0x0F, the block, 0x5A, the pulse and the read-back: the bytes of the bench.
    EXPECT_EQ(overSerial, directOps(devices, [&](Bus& b) { ProgramEpromByte(b, device, 0x2B, 0xA5); }));

    Bus reader(*adapter, virtualClock);
    reader.setOpen(true);
    ASSERT_EQ(ReadPage(reader, device, 0x20).outcome, Outcome::Ok);
    EXPECT_EQ(device.PageBuffer[0x0B], 0xA5);
}

TEST_F(SerialLine, PresenceFollowsTheDevicesOnTheLine) {
    for (std::size_t count : {0u, 1u, 2u}) {
        startLine(numberedFactoryDevices(count));
        connect();
        EXPECT_EQ(bus->BusReset().PresenceFlag, count != 0) << count;
        EXPECT_TRUE(adapter->lastError().empty()) << adapter->lastError();
        bus.reset();
        adapter.reset();
        emulator.reset();
    }
}

TEST_F(SerialLine, ShortedBusStopsTheTransactionWithItsReasonAndNothingMoreGoesOut) {
    const auto devices = withEpromPattern({sim::DeviceConfig::factory()});
    startLine(devices);
    connect();
    emulator->setShorted(true);
    CollectBytes got;
    EXPECT_THROW(ReadMemory(*bus, device, got), TransportFailure);
    EXPECT_NE(adapter->lastError().find("shorted"), std::string::npos) << adapter->lastError();
    const auto notices = adapter->takeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("the bus is shorted"), std::string::npos) << notices[0];
    // Every later transaction stops at its reset too: no slot goes out, no page of zeros is taken
    // for data, and nothing is programmed.
    EXPECT_THROW(ReadPage(*bus, device, 0x00), TransportFailure);
    EXPECT_THROW(ProgramEpromByte(*bus, device, 0x00, 0x00), TransportFailure);
    // What stopped them: each reset found the line held low.
    EXPECT_EQ(adapter->reset(), ResetResult::Shorted);
    const auto counts = emulator->counts();
    EXPECT_EQ(counts.byteSlots + counts.bitSlots, 0u);
    EXPECT_FALSE(emulator->vppOn());

    emulator->setShorted(false);
    EXPECT_EQ(ReadPage(*bus, device, 0x20).outcome, Outcome::Ok);
    EXPECT_EQ(device.PageBuffer[0], 0x20 * 7 + 3);
    EXPECT_TRUE(adapter->lastError().empty());
}

TEST_F(SerialLine, WithoutASwitchReadsWorkAndProgrammingSendsNothing) {
    startLine({sim::DeviceConfig::factory()});
    connect(emulator->portPath() + ",vpp=none");
    EXPECT_FALSE(adapter->canProgram());
    EXPECT_TRUE(bus->ReadRomId().crcMatches());
    const auto before = emulator->counts();
    EXPECT_EQ(ProgramEpromByte(*bus, device, 0x00, 0x00), Outcome::CannotProgram);
    const auto after = emulator->counts();
    EXPECT_EQ(after.resets, before.resets);
    EXPECT_EQ(after.byteSlots, before.byteSlots);
}

TEST_F(SerialLine, ModemLineSwitchOnAPseudoTerminalIsRefusedWithTheWayOut) {
    startLine({sim::DeviceConfig::factory()});
    for (const char* vpp : {"rts", "dtr"}) {
        SerialAdapter refused(parseSerialSettings(emulator->portPath() + ",vpp=" + vpp));
        EXPECT_NE(refused.open(emulator->portPath()), DriverStatus::Ok);
        EXPECT_NE(refused.lastError().find("vpp=sidechannel"), std::string::npos) << refused.lastError();
    }
}

TEST_F(SerialLine, UnpluggedConverterStopsTheTransactionWithItsMessage) {
    startLine({sim::DeviceConfig::factory()});
    connect();
    bus->ResetAndSkipRom();
    emulator->unplug();
    ASSERT_TRUE(eventually([&] { return ::access(emulator->portPath().c_str(), F_OK) != 0; }));
    EXPECT_THROW(ReadPage(*bus, device, 0x00), TransportFailure);
    EXPECT_NE(adapter->lastError().find("unplugged"), std::string::npos) << adapter->lastError();
    auto notices = adapter->takeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("the port was unplugged"), std::string::npos) << notices[0];
    // The next transaction tries the port again and stops, saying so once more.
    EXPECT_THROW(bus->BusReset(), TransportFailure);
    EXPECT_NE(adapter->lastError().find("not found"), std::string::npos) << adapter->lastError();
    EXPECT_EQ(adapter->takeNotices().size(), 1u);
}

TEST_F(SerialLine, VoltageComesOffAtTheEmulatorOnEveryWayOutOfTheTool) {
    startLine({sim::DeviceConfig::factory()});
    enum class Exit { Close, Destroy, Crash };
    for (const Exit exit : {Exit::Close, Exit::Destroy, Exit::Crash}) {
        if (exit == Exit::Crash) {
            // A child process holds the port, switches the voltage on and dies of a fault.
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                SerialAdapter doomed(parseSerialSettings(emulator->adapterArgument()));
                if (doomed.open(emulator->portPath()) != DriverStatus::Ok ||
                    doomed.setProgrammingVoltage(true) != DriverStatus::Ok) {
                    ::_exit(3);
                }
                std::abort();
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
        } else {
            connect();
            bus->AdapterPulse(1);
            // The emulator answered before the adapter returned: the voltage is on there now.
            EXPECT_TRUE(emulator->vppOn());
            if (exit == Exit::Close) {
                adapter->close();
            } else {
                bus.reset();
                adapter.reset();
            }
        }
        EXPECT_TRUE(eventually([&] { return !emulator->vppOn(); })) << static_cast<int>(exit);
        emulator->withBench([](sim::SimBench& b) { EXPECT_FALSE(b.vppOn()); });
    }
}

} // namespace
} // namespace palisade::serial
