#include "device/trace_adapter.h"
#include "test_sim_fixture.h"
#include "vorlink/vorlink.h"

#include <random>
#include <sstream>
#include <string>

namespace palisade::sim {
namespace {

using testing_sim::SimBenchTest;

using SimBenchAdapter = SimBenchTest;

TEST_F(SimBenchAdapter, OffersOneAdapterByNameAndSaysItIsSimulated) {
    std::int32_t count = 0;
    std::string names;
    Vorlink(bench).AdapterListFree(1, count, names);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(names, "Simulated bench");
    EXPECT_EQ(Vorlink(bench).AdapterOpen(names), 0);
    EXPECT_NE(Vorlink(bench).AdapterOpen("USB1"), 0);
    EXPECT_EQ(bench.displayName(), "Simulated bench (1 device)");
    bench.addDevice(DeviceConfig::blank());
    EXPECT_EQ(bench.displayName(), "Simulated bench (2 devices)");
    EXPECT_TRUE(bench.canProgram());
    EXPECT_EQ(bench.lastError(), "");
}

TEST_F(SimBenchAdapter, RefusesOtherProtocolsAndModesWithoutTouchingTheLine) {
    std::int16_t value = 0x1234;
    EXPECT_NE(Vorlink(bench).AdapterRead(7, Vorlink::kModeReset, value), 0);
    EXPECT_EQ(value, 0x1234);
    EXPECT_NE(Vorlink(bench).AdapterWrite(1, Vorlink::kModeByte, 0x33), 0);
    EXPECT_NE(Vorlink(bench).AdapterWrite(8, Vorlink::kModeReset, 0x33), 0);
    // Nothing reached the device: it still waits for a ROM command after this reset.
    ASSERT_TRUE(selectOnly());
    write({0xC3, 0x00, 0x00});
    EXPECT_EQ(read(), 0xB7);
}

TEST_F(SimBenchAdapter, VoltageLeftOnIsVisibleAndThePulseIsMeasuredOnTheBenchClock) {
    TraceAdapter trace(bench, clock);
    Bus traced(trace, clock);
    traced.setOpen(true);
    traced.AdapterPulse(1);
    EXPECT_TRUE(bench.vppOn());
    traced.AdapterPulse(1); // switching on twice keeps the first start
    clock.wait(0.03);
    traced.AdapterPulse(1);
    clock.wait(0.04);
    traced.AdapterPulse(0);
    EXPECT_FALSE(bench.vppOn());
    ASSERT_EQ(trace.entries().size(), 4u);
    EXPECT_NEAR(trace.entries()[3].time - trace.entries()[0].time, 0.07, 1e-9);

    // The same 0.07 s with the arming in place programs.
    selectOnly();
    write({0x55, 0x00, 0x00, 0x00});
    read();
    bus.WriteByte(0x5A);
    bus.AdapterPulse(1);
    clock.wait(0.03);
    bus.AdapterPulse(1);
    clock.wait(0.04);
    bus.AdapterPulse(0);
    EXPECT_EQ(device().memory().status[0], 0x00);
}

TEST_F(SimBenchAdapter, ADeviceAddedMidTransactionJoinsAtTheNextReset) {
    selectOnly();
    write({0xC3, 0x00, 0x00});
    auto config = DeviceConfig::factory(idWithCrc(0x09, 2));
    config.memory.eprom.fill(0x00);
    bench.addDevice(config);
    EXPECT_EQ(read(2), (std::vector<int>{0xB7, 0xFF}));
    selectOnly();
    write({0xC3, 0x00, 0x00});
    EXPECT_EQ(read(2), (std::vector<int>{0xB7, 0x00}));
    bench.removeDevice(0);
    EXPECT_EQ(read(), 0x00) << "the remaining device goes on";
    ASSERT_EQ(bench.devices().size(), 1u);
    EXPECT_EQ(bench.devices()[0]->busId(), idWithCrc(0x09, 2));
}

// ---------------------------------------------------------------- the production line

// Runs a script of host operations, a token each: "R+" / "R-" a reset that must see presence /
// none, a number a wait of that many seconds, "B" a byte, "S" a bit slot, "P" a 0.07 s pulse.
void runLineScript(Bus& bus, VirtualClock& clock, const std::string& script) {
    std::istringstream tokens(script);
    std::string token;
    for (int index = 0; tokens >> token; ++index) {
        SCOPED_TRACE(::testing::Message()
                     << "token " << index << " \"" << token << "\" at " << clock.now() << " s");
        if (token == "R+" || token == "R-") {
            EXPECT_EQ(bus.BusReset().PresenceFlag, token == "R+");
        } else if (token == "B") {
            bus.WriteByte(0xCC);
        } else if (token == "S") {
            bus.ReadBit();
        } else if (token == "P") {
            bus.AdapterPulse(1);
            clock.wait(0.07);
            bus.AdapterPulse(0);
        } else {
            clock.wait(std::stod(token));
        }
    }
}

class SimLine : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(OpenFirstFreeDevice(bus)); }

    bool presence() { return bus.BusReset().PresenceFlag; }
    void runScript(const std::string& script) { runLineScript(bus, clock, script); }
    // The raw Write Status transaction, pulse included.
    void programStatus(int address, int value) {
        bus.ResetAndSkipRom();
        for (const int b : {0x55, address, 0x00, value}) {
            bus.WriteByte(b);
        }
        bus.ReadByte();
        bus.WriteByte(0x5A);
        bus.ProgramPulse();
    }

    VirtualClock clock;
    SimBench bench{clock, {}};
    Bus bus{bench, clock};
};

TEST_F(SimLine, PlacesAndTakesChipsOnTheBenchClockExactlyAsTheToolPolls) {
    struct Case {
        const char* name;
        ProductionLine line;
        const char* script;
        std::size_t done;
    };
    const ProductionLine one{.chips = 1, .placeSeconds = 0.3, .takeAwaySeconds = 0.3};
    const ProductionLine three{.chips = 3, .placeSeconds = 0.3, .takeAwaySeconds = 0.3};
    const std::vector<Case> cases = {
        {"the first chip comes place seconds after the start", one, "R- 0.1 R- 0.1999 R- 0.0001 R+", 0},
        {"polls every 0.2 s: gone at the second poll", one, "0.3 R+ 0.2 R+ 0.2 R-", 1},
        {"gone once the resets have lasted takeAway", one, "0.3 R+ 0.3 R-", 1},
        {"kept just short of takeAway", one, "0.3 R+ 0.2999 R+", 0},
        {"a byte between the resets starts the run again", one, "0.3 R+ 0.2 R+ B 0.2 R+ 0.2 R+ 0.2 R-", 1},
        {"a bit slot between them too", one, "0.3 R+ 0.2 R+ S 0.2 R+ 0.2 R+ 0.2 R-", 1},
        {"and a programming pulse", one, "0.3 R+ 0.2 R+ P 0.2 R+ 0.2 R+ 0.2 R-", 1},
        {"a silent tool keeps its chip", one, "0.3 R+ B 10 R+ B 10 R+ B 0.1 R+", 0},
        {"resets before the chip came do not count for it", one, "R- 0.2 R- 0.2 R+ 0.2 R+ 0.2 R-", 1},
        {"the next chip place seconds after the bus became empty", three, "0.3 R+ 0.3 R- 0.2999 R- 0.0001 R+",
         1},
        {"N chips, then none", ProductionLine{.chips = 2, .placeSeconds = 0.5, .takeAwaySeconds = 0.1},
         "0.5 R+ 0.1 R- 0.5 R+ 0.1 R- 0.5 R- 100 R-", 2},
        {"place 0: the next chip is there at the reset that took the last",
         ProductionLine{.chips = 2, .placeSeconds = 0.0, .takeAwaySeconds = 0.2}, "R+ 0.2 R+ 0.2 R-", 2},
        {"no chips at all", ProductionLine{.chips = 0}, "R- 1 R- 100 R-", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualClock caseClock;
        caseClock.advance(5.0); // the line counts from when it starts, not from 0
        SimBench line(caseClock, {});
        Bus lineBus(line, caseClock);
        ASSERT_TRUE(OpenFirstFreeDevice(lineBus));
        line.startLine(c.line);
        runLineScript(lineBus, caseClock, c.script);
        EXPECT_EQ(line.chipsDone().size(), c.done);
        EXPECT_EQ(line.chipsPlaced(), c.done + (line.lineChip() != nullptr ? 1 : 0));
        EXPECT_LE(line.chipsPlaced(), c.line.chips);
        EXPECT_EQ(line.devices().size(), line.lineChip() != nullptr ? 1u : 0u);
    }
}

TEST_F(SimLine, AChipTakenAwayKeepsItsWholeStateAndThePulsesItSaw) {
    bench.startLine({.chips = 1, .placeSeconds = 0.3, .takeAwaySeconds = 0.3});
    runScript("0.3 R+");
    ASSERT_NE(bench.lineChip(), nullptr);
    EXPECT_EQ(bench.lineChip()->memory(), DeviceConfig::blank().memory) << "a blank chip by default";
    programStatus(0x07, 0x00);
    programStatus(0x01, 0x3C);
    // An armed pulse held for 0.6 s: it programs, and overstresses the chip.
    bus.ResetAndSkipRom();
    for (const int b : {0x0F, 0x10, 0x00}) {
        bus.WriteByte(b);
    }
    bus.ReadByte();
    for (const int b : {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}) {
        bus.WriteByte(b);
    }
    bus.ReadByte();
    bus.WriteByte(0x5A);
    bus.AdapterPulse(1);
    clock.wait(0.6);
    bus.AdapterPulse(0);
    const DeviceMemory programmed = bench.lineChip()->memory();
    EXPECT_EQ(programmed.eprom[0x17], 0x08);

    runScript("R+ 0.2 R+ 0.2 R-");
    ASSERT_EQ(bench.chipsDone().size(), 1u);
    const BenchFileDevice& done = bench.chipsDone()[0];
    EXPECT_EQ(done.config.memory, programmed);
    EXPECT_EQ(done.config.memory.status[1], 0x3C);
    EXPECT_NEAR(done.longestPulse, 0.6, 1e-9);
    EXPECT_EQ(done.overstressedPulses, 1);
    EXPECT_EQ(bench.lineChip(), nullptr);
    EXPECT_TRUE(bench.devices().empty());
}

TEST_F(SimLine, EachChipIsACopyOfTheLinesDeviceCountingItsFaultsFromItsOwnPlacing) {
    DeviceConfig device = DeviceConfig::factory();
    device.memory.eprom[0] = 0x42;
    device.faults.corruptCommandCrcAt = {2};
    bench.startLine({.chips = 2, .device = device, .placeSeconds = 0.3, .takeAwaySeconds = 0.3});
    for (int chip = 0; chip < 2; ++chip) {
        SCOPED_TRACE(::testing::Message() << "chip " << chip);
        runScript("0.3 R+");
        std::vector<int> commandCrcs;
        for (int read = 0; read < 3; ++read) {
            bus.ResetAndSkipRom();
            for (const int b : {0xC3, 0x00, 0x00}) {
                bus.WriteByte(b);
            }
            commandCrcs.push_back(bus.ReadByte());
            EXPECT_EQ(bus.ReadByte(), 0x42);
        }
        EXPECT_EQ(commandCrcs, (std::vector<int>{0xB7, 0xB7 ^ 0xFF, 0xB7}));
        runScript("R+ 0.3 R-");
    }
    ASSERT_EQ(bench.chipsDone().size(), 2u);
    EXPECT_EQ(bench.chipsDone()[1].config.memory.idRom, kFactoryId);
}

TEST_F(SimLine, TheBenchsOwnDevicesStayBesideTheLine) {
    bench.addDevice(DeviceConfig::factory());
    bench.startLine({.chips = 1, .placeSeconds = 0.3, .takeAwaySeconds = 0.3});
    runScript("R+ 0.3 R+");
    ASSERT_EQ(bench.devices().size(), 2u);
    EXPECT_NE(bench.lineChip(), &bench.device(0));
    runScript("0.3 R+ 10 R+ 10 R+");
    ASSERT_EQ(bench.devices().size(), 1u);
    EXPECT_EQ(bench.device(0).busId(), kFactoryId);
    ASSERT_EQ(bench.chipsDone().size(), 1u);
    EXPECT_EQ(bench.chipsDone()[0].config.memory.idRom, kBlankId);
    EXPECT_EQ(bench.chipsPlaced(), 1u);

    // A person taking everything off the bus: the bench's device goes to the chips done as well.
    EXPECT_EQ(bench.takeAllChipsAway(), 1u);
    EXPECT_FALSE(presence());
    ASSERT_EQ(bench.chipsDone().size(), 2u);
    EXPECT_EQ(bench.chipsDone()[1].config.memory.idRom, kFactoryId);
}

// ---------------------------------------------------------------- byte path against slot path

// One host operation of a random script.
struct HostOp {
    enum Kind { Reset, WriteByte, ReadByte, WriteBit, ReadBit, Pulse } kind;
    int value = 0;
};

std::vector<HostOp> randomScript(std::mt19937& random, const std::vector<IdBytes>& ids) {
    const std::vector<int> functions = {0xC3, 0x0F, 0xAA, 0x55, 0x99, 0x88, 0x89, 0x77, 0x22, 0xDD, 0x42};
    std::vector<HostOp> script;
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    for (int transaction = 0; transaction < 300; ++transaction) {
        script.push_back({HostOp::Reset});
        switch (pick(7)) {
        case 5: // a complete EPROM block write, so that programming runs on both paths
            script.push_back({HostOp::WriteByte, 0xCC});
            script.push_back({HostOp::WriteByte, 0x0F});
            script.push_back({HostOp::WriteByte, pick(24) * 8});
            script.push_back({HostOp::WriteByte, 0x00});
            script.push_back({HostOp::ReadByte});
            for (int i = 0; i < 8; ++i) {
                script.push_back({HostOp::WriteByte, pick(256)});
            }
            script.push_back({HostOp::ReadByte});
            script.push_back({HostOp::WriteByte, 0x5A});
            script.push_back({HostOp::Pulse, 1});
            break;
        case 6: // a message, then a key half or an authentication
            script.push_back({HostOp::WriteByte, 0xCC});
            script.push_back({HostOp::WriteByte, 0x22});
            script.push_back({HostOp::WriteByte, 0x00});
            script.push_back({HostOp::WriteByte, 0x00});
            for (int i = 0; i < 20; ++i) {
                script.push_back({HostOp::WriteByte, pick(256)});
                script.push_back({HostOp::ReadByte});
                script.push_back({HostOp::ReadByte});
            }
            script.push_back({HostOp::Reset});
            script.push_back({HostOp::WriteByte, 0xCC});
            script.push_back({HostOp::WriteByte, 0x77});
            script.push_back({HostOp::WriteByte, 0x00});
            script.push_back({HostOp::WriteByte, 0x00});
            script.push_back(
                {HostOp::WriteByte, std::array{0x01, 0x40, 0x80}[static_cast<std::size_t>(pick(3))]});
            script.push_back({HostOp::Pulse, 1});
            break;
        case 0:
            script.push_back({HostOp::WriteByte, 0x33});
            break;
        case 1:
            script.push_back({HostOp::WriteByte, 0xF0});
            break;
        case 2:
            script.push_back({HostOp::WriteByte, 0x55});
            for (const auto b : ids[static_cast<std::size_t>(pick(static_cast<int>(ids.size())))]) {
                script.push_back({HostOp::WriteByte, b});
            }
            script.push_back({HostOp::WriteByte, functions[static_cast<std::size_t>(pick(11))]});
            break;
        default:
            script.push_back({HostOp::WriteByte, 0xCC});
            script.push_back({HostOp::WriteByte, functions[static_cast<std::size_t>(pick(11))]});
            script.push_back({HostOp::WriteByte, pick(3) == 0 ? pick(256) : pick(24) * 8});
            script.push_back({HostOp::WriteByte, pick(8) == 0 ? 1 : 0});
            break;
        }
        for (int i = pick(60); i > 0; --i) {
            switch (pick(12)) {
            case 0:
            case 1:
            case 2:
                script.push_back({HostOp::WriteByte, pick(4) == 0 ? 0x5A : pick(256)});
                break;
            case 3:
                script.push_back({HostOp::Pulse, pick(2)});
                break;
            case 4:
                script.push_back({HostOp::WriteBit, pick(2)});
                break;
            case 5:
                script.push_back({HostOp::ReadBit});
                break;
            default:
                script.push_back({HostOp::ReadByte});
                break;
            }
        }
    }
    return script;
}

// Runs the script; with `slotsOnly` every byte goes as eight single slots, LSB first.
std::vector<int> runScript(SimBench& bench, VirtualClock& clock, const std::vector<HostOp>& script,
                           bool slotsOnly) {
    std::vector<int> seen;
    std::int16_t value = 0;
    std::int16_t word = 0;
    for (const auto& op : script) {
        switch (op.kind) {
        case HostOp::Reset:
            Vorlink(bench).AdapterRead(8, Vorlink::kModeReset, value);
            seen.push_back(value);
            break;
        case HostOp::WriteByte:
            if (slotsOnly) {
                for (int i = 0; i < 8; ++i) {
                    Vorlink(bench).AdapterWrite(8, Vorlink::kModeBit, static_cast<std::int16_t>(op.value >> i & 1));
                }
            } else {
                Vorlink(bench).AdapterWrite(8, Vorlink::kModeByte, static_cast<std::int16_t>(op.value));
            }
            break;
        case HostOp::ReadByte:
            if (slotsOnly) {
                int byte = 0;
                for (int i = 0; i < 8; ++i) {
                    Vorlink(bench).AdapterRead(8, Vorlink::kModeBit, value);
                    byte |= (value == Vorlink::kBitOne ? 1 : 0) << i;
                }
                seen.push_back(byte);
            } else {
                Vorlink(bench).AdapterRead(8, Vorlink::kModeByte, value);
                seen.push_back(value);
            }
            break;
        case HostOp::WriteBit:
            Vorlink(bench).AdapterWrite(8, Vorlink::kModeBit, static_cast<std::int16_t>(op.value));
            break;
        case HostOp::ReadBit:
            Vorlink(bench).AdapterRead(8, Vorlink::kModeBit, value);
            seen.push_back(value);
            break;
        case HostOp::Pulse:
            Vorlink(bench).AdapterPulse(0, 1, word, word);
            clock.wait(op.value == 1 ? 0.07 : 0.01);
            Vorlink(bench).AdapterPulse(0, 0, word, word);
            break;
        }
    }
    return seen;
}

TEST(SimBenchLine, TheBytePathGivesWhatEightSingleSlotsGive) {
    const std::vector<IdBytes> ids = {kFactoryId,
                                      {0x09, 0x0F, 0x33, 0x55, 0xF0, 0x00, 0xFF, 0x00},
                                      {0x0A, 0xF0, 0x3C, 0x5A, 0x0F, 0xFF, 0x00, 0x00}};
    std::vector<DeviceConfig> configs;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        auto config = DeviceConfig::factory(ids[i]);
        for (std::size_t a = 0; a < kEpromSize; ++a) {
            config.memory.eprom[a] = static_cast<std::uint8_t>(a * (i + 3) + i);
        }
        config.memory.key[i] = 0x11;
        configs.push_back(config);
    }
    std::mt19937 random(4711);
    const auto script = randomScript(random, ids);

    VirtualClock byteClock;
    VirtualClock slotClock;
    SimBench byBytes(byteClock, configs);
    SimBench bySlots(slotClock, configs);
    const auto seenByBytes = runScript(byBytes, byteClock, script, false);
    const auto seenBySlots = runScript(bySlots, slotClock, script, true);
    ASSERT_EQ(seenByBytes.size(), seenBySlots.size());
    for (std::size_t i = 0; i < seenByBytes.size(); ++i) {
        ASSERT_EQ(seenByBytes[i], seenBySlots[i]) << "answer " << i;
    }
    for (std::size_t i = 0; i < configs.size(); ++i) {
        EXPECT_EQ(byBytes.device(i).memory(), bySlots.device(i).memory()) << "device " << i;
        EXPECT_EQ(byBytes.device(i).message(), bySlots.device(i).message()) << "device " << i;
        EXPECT_EQ(byBytes.device(i).digest(), bySlots.device(i).digest()) << "device " << i;
    }
    // The script must have reached the devices, not just an idle line.
    const auto answered =
        std::count_if(seenByBytes.begin(), seenByBytes.end(), [](int v) { return v != 0xFF; });
    EXPECT_GT(answered, static_cast<long>(seenByBytes.size() / 4));
    for (std::size_t i = 0; i < configs.size(); ++i) {
        EXPECT_NE(byBytes.device(i).memory().eprom, configs[i].memory.eprom) << "device " << i;
    }
    EXPECT_NE(byBytes.device(0).memory().key, configs[0].memory.key);
    EXPECT_NE(byBytes.device(0).digest(), (std::array<std::uint8_t, kDigestSize>{}));
}

// ---------------------------------------------------------------- the crowd against the devices

// Devices that will leave the bus some day are stepped one by one; the others may be searched as
// one sorted crowd. A bench of the second kind must answer exactly as one of the first.
constexpr std::uint64_t kNotInThisTest = std::uint64_t{1} << 60;

std::vector<DeviceConfig> steppedOneByOne(std::vector<DeviceConfig> configs) {
    for (auto& config : configs) {
        if (!config.faults.leaveAfterBytes) {
            config.faults.leaveAfterBytes = kNotInThisTest;
        }
    }
    return configs;
}

TEST_F(SimBenchAdapter, ASearchOverTheCrowdAnswersAsTheDevicesOneByOneWouldEvenWithChangesMidPass) {
    std::mt19937 random(90210);
    std::vector<IdBytes> ids;
    for (int i = 0; i < 40; ++i) {
        ids.push_back(idWithCrc(0x09, random() % 4096)); // close IDs: long shared runs
    }
    ids.push_back(ids[3]); // two devices with one ID
    ids.push_back(kBlankId);
    std::vector<DeviceConfig> configs;
    for (const auto& id : ids) {
        configs.push_back(DeviceConfig::factory(id));
    }
    configs[7].faults.presenceOnly = true; // never in the crowd
    configs[9].faults.leaveAfterBytes = 4000;

    VirtualClock crowdClock;
    VirtualClock singleClock;
    SimBench crowd(crowdClock, configs);
    SimBench single(singleClock, steppedOneByOne(configs));

    // The random transactions of the byte path test, searches among them.
    const auto script = randomScript(random, ids);
    EXPECT_EQ(runScript(crowd, crowdClock, script, false), runScript(single, singleClock, script, false));

    // Whole searches with random directions where both bits are 0, and a change from outside at a
    // random slot of some passes: a device leaves, one rejoins, one is added, an ID is rewritten,
    // a device is removed.
    std::vector<int> crowdSeen;
    std::vector<int> singleSeen;
    std::int16_t value = 0;
    auto bit = [&](SimBench& bench, int host) {
        if (host < 0) {
            Vorlink(bench).AdapterRead(8, Vorlink::kModeBit, value);
            return value == Vorlink::kBitOne ? 1 : 0;
        }
        Vorlink(bench).AdapterWrite(8, Vorlink::kModeBit, static_cast<std::int16_t>(host));
        return host;
    };
    for (int pass = 0; pass < 120; ++pass) {
        const int changeAt = pass % 3 == 0 ? static_cast<int>(random() % 200) : -1;
        const int change = static_cast<int>(random() % 5);
        const std::size_t target = random() % crowd.devices().size();
        const IdBytes newId = idWithCrc(0x09, random() % 4096);
        auto applyChange = [&](SimBench& bench) {
            switch (change) {
            case 0:
                bench.device(target).leaveBus();
                break;
            case 1:
                if (&bench == &single) {
                    bench.device(target).leaveBusAfterBytes(kNotInThisTest); // back, but still one by one
                } else {
                    bench.device(target).rejoinBus();
                }
                break;
            case 2: {
                DeviceConfig added = DeviceConfig::factory(newId);
                if (&bench == &single) {
                    added.faults.leaveAfterBytes = kNotInThisTest;
                }
                bench.addDevice(added);
                break;
            }
            case 3:
                bench.device(target).memory().idRom = newId;
                break;
            default:
                bench.removeDevice(target);
                break;
            }
        };
        std::mt19937 directions(static_cast<unsigned>(pass));
        std::mt19937 sameDirections(static_cast<unsigned>(pass));
        for (auto* side : {&crowd, &single}) {
            std::mt19937& choose = side == &crowd ? directions : sameDirections;
            std::vector<int>& seen = side == &crowd ? crowdSeen : singleSeen;
            Vorlink(*side).AdapterRead(8, Vorlink::kModeReset, value);
            seen.push_back(value);
            Vorlink(*side).AdapterWrite(8, Vorlink::kModeByte, 0xF0);
            for (int slot = 0; slot < 192; ++slot) {
                if (slot == changeAt) {
                    applyChange(*side);
                }
                const int kind = slot % 3;
                if (kind < 2) {
                    seen.push_back(bit(*side, -1));
                } else {
                    const int a = seen[seen.size() - 2];
                    const int b = seen.back();
                    seen.push_back(bit(*side, a != b ? a : static_cast<int>(choose() & 1)));
                }
            }
            // A read after the pass: the line is idle again for everyone.
            Vorlink(*side).AdapterRead(8, Vorlink::kModeByte, value);
            seen.push_back(value);
        }
        ASSERT_EQ(crowdSeen, singleSeen)
            << "pass " << pass << ", change " << change << " at slot " << changeAt;
    }
    ASSERT_EQ(crowd.devices().size(), single.devices().size());
    for (std::size_t i = 0; i < crowd.devices().size(); ++i) {
        EXPECT_EQ(crowd.device(i).memory(), single.device(i).memory()) << "device " << i;
    }
}

} // namespace
} // namespace palisade::sim
