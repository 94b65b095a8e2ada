/*
 * These tests check the bus-level ROM commands against a simulated bench on a virtual clock.
 * makeBench builds a SimBench and wraps it in a TraceAdapter, which records each reset, byte and
 * bit with the clock time, then opens a Bus over the trace; the expectations compare what the
 * trace recorded. Search is tested at three levels: single SearchRom passes that carry a
 * SearchState between them, whole searches through searchBus with their outcomes and messages, and
 * the steered searchForId pass. The remaining tests cover Read ID CRC checks, Match ROM byte
 * order, the waits of each selection sequence by device mode, the profile read, the origin test
 * and trace formatting.
 */
#include "device/bus.h"
#include "device/crc8.h"
#include "device/rom_search.h"
#include "device/trace_adapter.h"
#include "sim/sim_bench.h"
#include "sim/virtual_clock.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace palisade {
namespace {

using sim::DeviceConfig;
using sim::IdBytes;

// body is the first seven ID bytes in bus order, family code first. Byte 7 is the CRC-8 of those
// seven, so every ID built here has a CRC that matches.
IdBytes idWithCrc(std::array<std::uint8_t, 7> body) {
    IdBytes id{};
    std::copy(body.begin(), body.end(), id.begin());
    id[7] = crc8Of(std::span<const std::uint8_t>(id.data(), 7));
    return id;
}

// The order the search finds devices in: the one with a 0 at the first differing bit position,
// counted from the family code's least significant bit, comes first.
bool foundBefore(const IdBytes& a, const IdBytes& b) {
    // Bit i is bit i % 8 of byte i / 8; for example, i = 9 is bit 1 of byte 1. Equal IDs return
    // false, so this is a strict ordering that std::sort can use.
    for (int i = 0; i < 64; ++i) {
        const int bitA = (a[static_cast<std::size_t>(i / 8)] >> (i % 8)) & 1;
        const int bitB = (b[static_cast<std::size_t>(i / 8)] >> (i % 8)) & 1;
        if (bitA != bitB) {
            return bitA == 0;
        }
    }
    return false;
}

// A bench of given devices behind a trace, on a virtual clock, with an open bus.
class RomCommands : public testing::Test {
protected:
    sim::VirtualClock clock;
    std::unique_ptr<sim::SimBench> bench;
    std::unique_ptr<TraceAdapter> trace;
    std::unique_ptr<Bus> bus;
    DeviceState device;
    SearchState search;

    // Each call builds a fresh bench, trace and bus over the shared clock. It also clears the
    // search state, so one case's discrepancy cannot carry over into the next.
    void makeBench(const std::vector<DeviceConfig>& devices) {
        bench = std::make_unique<sim::SimBench>(clock, devices);
        trace = std::make_unique<TraceAdapter>(*bench, clock);
        bus = std::make_unique<Bus>(*trace, clock);
        search = {};
        ASSERT_TRUE(OpenFirstFreeDevice(*bus));
    }

    // The ID found by the last pass, in bus order.
    IdBytes foundId() const { return search.SearchIdBuffer.bytes(); }

    // A whole search; returns the IDs in the order found.
    std::vector<IdBytes> fullSearch() {
        // A search with default options is expected to end as Done.
        const SearchResult result = searchBus(*bus);
        EXPECT_EQ(result.outcome, SearchOutcome::Done);
        std::vector<IdBytes> found;
        for (const auto& entry : result.entries) {
            found.push_back(entry.id.bytes());
        }
        return found;
    }
};

TEST_F(RomCommands, SearchOfOneDeviceFindsItInOnePass) {
    makeBench({DeviceConfig::factory()});
    bus->SearchRom(search);
    // After one pass over a lone device the search is marked done, and no discrepancy is left to
    // take up on a later pass.
    EXPECT_EQ(search.iDoneSearch, 1);
    EXPECT_EQ(search.iLastDiscrepancy, 0);
    EXPECT_EQ(foundId(), sim::kFactoryId);
    EXPECT_EQ(search.SearchIdBuffer.listedText(), "FB 00 00 00 00 00 01 09 ");
}

TEST_F(RomCommands, TwoDevicesDifferingFirstAtPositionDAreFoundZeroFirst) {
    // d is a 1-based bit position: d = 1 is bit 0 of byte 0, d = 9 is bit 0 of byte 1, and d = 56
    // is bit 7 of byte 6. The CRCs of the two IDs differ too, but they sit past d, so d is still
    // the first discrepancy.
    for (int d : {1, 2, 8, 9, 33, 56}) {
        IdBytes base = idWithCrc({0x09, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60});
        // Clear bit d in one and set it in the other; positions past 56 are in the CRC byte.
        std::array<std::uint8_t, 7> zero{}, one{};
        std::copy(base.begin(), base.begin() + 7, zero.begin());
        const auto byte = static_cast<std::size_t>((d - 1) / 8);
        const int bit = (d - 1) % 8;
        zero[byte] = static_cast<std::uint8_t>(zero[byte] & ~(1 << bit));
        one = zero;
        one[byte] = static_cast<std::uint8_t>(one[byte] | (1 << bit));
        const IdBytes idZero = idWithCrc(zero);
        const IdBytes idOne = idWithCrc(one);
        // The 1-bit device is placed first on the bench, so finding the 0-bit device first comes
        // from the search, not from the bench order.
        makeBench({DeviceConfig::factory(idOne), DeviceConfig::factory(idZero)});

        bus->SearchRom(search);
        // The first pass takes the 0 branch at position d and records d, so the next pass takes
        // the 1 branch there.
        EXPECT_EQ(search.iLastDiscrepancy, d) << "position " << d;
        EXPECT_EQ(search.iDoneSearch, 0);
        EXPECT_EQ(foundId(), idZero) << "position " << d;
        bus->SearchRom(search);
        EXPECT_EQ(search.iDoneSearch, 1) << "position " << d;
        EXPECT_EQ(foundId(), idOne) << "position " << d;
    }
}

TEST_F(RomCommands, EveryDeviceIsFoundExactlyOnceInBitOrder) {
    for (std::size_t count : {3u, 12u, 1000u}) {
        // Seeding with count makes each size repeatable. The set rules out duplicate IDs, and the
        // shuffle makes the bench order differ from the order found.
        std::mt19937 random(static_cast<unsigned>(count));
        std::set<IdBytes> unique;
        while (unique.size() < count) {
            std::array<std::uint8_t, 7> body{};
            for (auto& b : body) {
                b = static_cast<std::uint8_t>(random());
            }
            unique.insert(idWithCrc(body));
        }
        std::vector<DeviceConfig> devices;
        for (const auto& id : unique) {
            devices.push_back(DeviceConfig::factory(id));
        }
        std::shuffle(devices.begin(), devices.end(), random);
        makeBench(devices);

        const auto found = fullSearch();
        std::vector<IdBytes> expected(unique.begin(), unique.end());
        std::sort(expected.begin(), expected.end(), foundBefore);
        EXPECT_EQ(found, expected) << count << " devices";
    }
}

// The steered pass that tells whether one ID is on the bus: it answers for each device present and
// for no neighbour of one, whichever bit the neighbour differs in, and sends one search pass only.
TEST_F(RomCommands, SearchForIdAnswersOnlyForADevicePresentWithExactlyThatId) {
    std::mt19937 random(23);
    std::vector<IdBytes> present;
    std::vector<DeviceConfig> devices;
    for (int i = 0; i < 12; ++i) {
        std::array<std::uint8_t, 7> body{};
        for (auto& b : body) {
            b = static_cast<std::uint8_t>(random());
        }
        present.push_back(idWithCrc(body));
        devices.push_back(DeviceConfig::factory(present.back()));
    }
    makeBench(devices);
    for (const auto& id : present) {
        EXPECT_EQ(searchForId(*bus, RomId(id)), IdSearchAnswer::Answered);
        // The flipped bits cover both ends of byte 0, both ends of byte 6, and both ends of the
        // CRC byte.
        for (int bit : {0, 1, 7, 8, 31, 55, 56, 63}) {
            IdBytes neighbour = id;
            neighbour[static_cast<std::size_t>(bit / 8)] ^= static_cast<std::uint8_t>(1 << (bit % 8));
            EXPECT_EQ(searchForId(*bus, RomId(neighbour)), IdSearchAnswer::NotAnswered) << "bit " << bit;
        }
    }

    // With one device, a different ID breaks off at the first differing bit or ends on the device's
    // own ID; neither is taken for the one asked for.
    makeBench({DeviceConfig::factory()});
    trace->clear();
    EXPECT_EQ(searchForId(*bus, RomId(sim::kFactoryId)), IdSearchAnswer::Answered);
    IdBytes other = sim::kFactoryId;
    other[6] ^= 0x80;
    EXPECT_EQ(searchForId(*bus, RomId(other)), IdSearchAnswer::NotAnswered);
    // Each call sends the search byte once, so each call is a single pass, whether it is answered
    // or not.
    EXPECT_EQ(trace->writtenBytes(), (std::vector<int>{0xF0, 0xF0}));
    const auto ops = trace->ops();
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "reset 1"), 2);

    // On an empty bus the reset sees no presence, and that answer is kept apart from NotAnswered.
    makeBench({});
    EXPECT_EQ(searchForId(*bus, RomId(sim::kFactoryId)), IdSearchAnswer::NoPresence);
}

// The search as the page and the command line run it: how it ends, what it found, and what the
// user is told, for every way a search can end.
TEST_F(RomCommands, SearchOutcomesSayWhatHappened) {
    std::vector<DeviceConfig> twelve;
    for (std::uint8_t serial = 1; serial <= 12; ++serial) {
        // The twelve IDs differ only in byte 1, serials 1 to 12.
        twelve.push_back(DeviceConfig::factory(idWithCrc({0x09, serial, 0, 0, 0, 0, 0})));
    }
    DeviceConfig silent = DeviceConfig::factory();
    silent.faults.presenceOnly = true;
    // The CRC byte of this ID is 0, which does not match its body.
    DeviceConfig damaged = DeviceConfig::factory(IdBytes{0x09, 0x01, 0, 0, 0, 0, 0, 0x00});

    struct Case {
        const char* name;
        std::vector<DeviceConfig> devices;
        std::size_t maxPasses;
        // Before the pass after this many: 1 takes every device off the line, 2 asks to stop.
        std::size_t interveneAfter;
        int intervention;
        SearchOutcome outcome;
        std::size_t passes;
        std::size_t entries;
        std::size_t devicesFound;
        std::vector<std::string> textHas; // empty: no message at all
    };
    // In "devices leave mid-search", the devices leave after pass 2, so passes 3 to 40 find
    // nothing: 40 - 2 = 38. Every pass still adds an entry. In "stopped by the caller", afterPass
    // returns false after pass 3.
    const std::vector<Case> cases = {
        {"empty bus", {}, kMaxSearchPasses, 0, 0, SearchOutcome::NoDevice, 1, 0, 0, {"No device detected."}},
        {"presence only",
         {silent},
         kMaxSearchPasses,
         0,
         0,
         SearchOutcome::NoDevicesFound,
         1,
         0,
         0,
         {"No devices found."}},
        {"one device", {DeviceConfig::factory()}, kMaxSearchPasses, 0, 0, SearchOutcome::Done, 1, 1, 1, {}},
        {"twelve devices", twelve, kMaxSearchPasses, 0, 0, SearchOutcome::Done, 12, 12, 12, {}},
        {"more devices than passes",
         twelve,
         5,
         0,
         0,
         SearchOutcome::PassBound,
         5,
         5,
         5,
         {"stopped after 5 passes", "every pass found a different device", "more than 5 devices"}},
        {"devices leave mid-search",
         twelve,
         40,
         2,
         1,
         SearchOutcome::PassBound,
         40,
         40,
         2,
         {"stopped after 40 passes", "38 passes found no device answering", "left or joined",
          "search again"}},
        {"stopped by the caller", twelve, kMaxSearchPasses, 3, 2, SearchOutcome::Stopped, 3, 3, 3, {}},
    };
    for (const auto& c : cases) {
        makeBench(c.devices);
        SearchOptions options;
        options.maxPasses = c.maxPasses;
        options.afterPass = [&](std::size_t passes) {
            if (passes == c.interveneAfter && c.intervention == 1) {
                for (const auto& device : bench->devices()) {
                    device->leaveBus();
                }
            }
            // This returns false only in the stop case, after the given pass; any other return
            // lets the search go on.
            return !(passes == c.interveneAfter && c.intervention == 2);
        };
        const SearchResult result = searchBus(*bus, options);
        EXPECT_EQ(result.outcome, c.outcome) << c.name;
        EXPECT_EQ(result.passes, c.passes) << c.name;
        EXPECT_EQ(result.entries.size(), c.entries) << c.name;
        EXPECT_EQ(result.devicesFound, c.devicesFound) << c.name;
        // No case finds the same ID twice.
        EXPECT_EQ(result.repeatedIds, 0u) << c.name;
        const std::string text = searchOutcomeText(result);
        EXPECT_EQ(text.empty(), c.textHas.empty()) << c.name << ": " << text;
        for (const auto& part : c.textHas) {
            EXPECT_NE(text.find(part), std::string::npos) << c.name << ": " << text;
        }
        // Only what the devices said is in the list: no pass after they left claims a device.
        std::size_t found = 0;
        for (const auto& entry : result.entries) {
            found += entry.pass == SearchPassKind::Found ? 1 : 0;
        }
        EXPECT_EQ(found, c.devicesFound) << c.name;
    }

    // The two IDs agree up to the CRC byte, 00 against FB. Bit 0 of 00 is 0 and bit 0 of FB is 1,
    // so the damaged ID is found first. It is still listed, and counted as a CRC mismatch.
    makeBench({DeviceConfig::factory(), damaged});
    const SearchResult result = searchBus(*bus);
    ASSERT_EQ(result.entries.size(), 2u);
    EXPECT_EQ(result.crcMismatches, 1u);
    EXPECT_EQ(result.entries[0].id.listedText(), "00 00 00 00 00 00 01 09 ");
    EXPECT_FALSE(result.entries[0].id.crcMatches());
    EXPECT_EQ(result.entries[1].id.listedText(), "FB 00 00 00 00 00 01 09 ");
    EXPECT_TRUE(result.entries[1].id.crcMatches());
}

TEST_F(RomCommands, BothBitsOneAtTheFirstPositionBreaksThePassOff) {
    DeviceConfig silent = DeviceConfig::factory();
    silent.faults.presenceOnly = true;
    makeBench({silent});
    // The presence flag comes from the reset, so it is true even though the pass found no device.
    // The state is left as it was.
    EXPECT_TRUE(bus->SearchRom(search).PresenceFlag);
    EXPECT_EQ(search.iDoneSearch, 0);
    EXPECT_EQ(search.iLastDiscrepancy, 0);
    // The pass stops after the two 1 bits: nothing is written back for a direction.
    EXPECT_EQ(trace->ops(), (std::vector<std::string>{"reset 1", "write F0", "readbit 1", "readbit 1"}));
}

TEST_F(RomCommands, APassAfterTheLastDeviceOnlyResetsAndClearsTheState) {
    makeBench({DeviceConfig::factory()});
    // A state left by an ended search, with iDoneSearch set and a stale discrepancy.
    search.iDoneSearch = 1;
    search.iLastDiscrepancy = 17;
    bus->SearchRom(search);
    EXPECT_EQ(search.iDoneSearch, 0);
    EXPECT_EQ(search.iLastDiscrepancy, 0);
    // Only a reset is sent and the state is cleared, so the next pass starts a new search from the
    // start.
    EXPECT_EQ(trace->ops(), (std::vector<std::string>{"reset 1"}));
}

TEST_F(RomCommands, SearchWithoutPresenceLeavesTheStateAlone) {
    makeBench({});
    // The stale discrepancy is there to show that a pass without presence leaves the state
    // untouched.
    search.iLastDiscrepancy = 5;
    EXPECT_FALSE(bus->SearchRom(search).PresenceFlag);
    EXPECT_EQ(search.iLastDiscrepancy, 5);
    EXPECT_EQ(trace->ops(), (std::vector<std::string>{"reset 0"}));
}

TEST_F(RomCommands, ReadRomIdShowsTheIdCrcFirst) {
    makeBench({DeviceConfig::factory()});
    const RomId id = bus->ReadRomId();
    EXPECT_TRUE(id.crcMatches());
    EXPECT_EQ(id.listedText(), "FB 00 00 00 00 00 01 09 ");
    const auto& waits = clock.waits();
    ASSERT_EQ(waits.size(), 1u);
    // The wait is taken as a float, so it is compared with 0.07f widened to double, not with the
    // double 0.07.
    EXPECT_DOUBLE_EQ(waits[0], static_cast<double>(0.07f));
    // Only the Read ID byte is written; the eight ID bytes are read.
    EXPECT_EQ(trace->writtenBytes(), (std::vector<int>{0x33}));
}

TEST_F(RomCommands, ReadRomIdFailsOnAWrongCrcAndWithoutADevice) {
    IdBytes broken = sim::kFactoryId;
    // The CRC byte is changed to a wrong value, while the body stays the factory body.
    broken[7] = 0xFA;
    makeBench({DeviceConfig::factory(broken)});
    EXPECT_FALSE(bus->ReadRomId().crcMatches());
    makeBench({});
    // With no device, the read gives an ID whose CRC does not match, so callers can treat it as a
    // failed read.
    EXPECT_FALSE(bus->ReadRomId().crcMatches());
}

TEST_F(RomCommands, MatchRomSendsTheTypedIdInBusOrder) {
    makeBench({DeviceConfig::factory()});
    // "FB 00 00 00 00 00 01 09" typed: the CRC first, the family code last.
    device.SelectedRomId = parseRomIdEntry("FB 00 00 00 00 00 01 09").id;
    bus->ResetAndMatchRom(device.SelectedRomId);
    EXPECT_EQ(trace->writtenBytes(),
              (std::vector<int>{0x55, 0x09, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFB}));
    trace->clear();
    // In multiple mode, CommInit selects with the stored ID and sends the same bytes as
    // ResetAndMatchRom.
    device.mode = DeviceMode::Multiple;
    bus->CommInit(device);
    EXPECT_EQ(trace->writtenBytes(),
              (std::vector<int>{0x55, 0x09, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFB}));
}

TEST_F(RomCommands, SelectionSequencesWaitAsTheirModeSays) {
    makeBench({DeviceConfig::factory()});
    struct Case {
        const char* name;
        DeviceMode mode;
        // A pointer to a member function, so the same loop can time both CommInit and
        // FullSelection.
        BusResetResult (Bus::*select)(const DeviceState&);
        std::size_t waits;
    };
    const float f = 0.07f;
    // The expected counts of 0.07 s waits are 2 for CommInit and 3 for FullSelection in single
    // mode, and 11 for both in multiple mode.
    const std::vector<Case> cases = {
        {"CommInit single", DeviceMode::Single, &Bus::CommInit, 2},
        {"CommInit multiple", DeviceMode::Multiple, &Bus::CommInit, 11},
        {"full single", DeviceMode::Single, &Bus::FullSelection, 3},
        {"full multiple", DeviceMode::Multiple, &Bus::FullSelection, 11},
    };
    for (const auto& c : cases) {
        device.mode = c.mode;
        clock.clearRecord();
        (bus.get()->*c.select)(device);
        EXPECT_EQ(clock.waits().size(), c.waits) << c.name;
        for (double w : clock.waits()) {
            EXPECT_DOUBLE_EQ(w, static_cast<double>(f)) << c.name;
        }
    }
    device.mode = DeviceMode::Single;
    clock.clearRecord();
    trace->clear();
    bus->ShortSelection(device);
    // In single mode, ShortSelection sends a reset and the single-device byte, with one wait.
    EXPECT_EQ(trace->ops(), (std::vector<std::string>{"reset 1", "write CC"}));
    EXPECT_EQ(clock.waits().size(), 1u);
    device.mode = DeviceMode::Multiple;
    clock.clearRecord();
    bus->ShortSelection(device, 0.0005f);
    ASSERT_EQ(clock.waits().size(), 11u);
    // The second argument sets the first of the eleven waits in multiple mode.
    EXPECT_DOUBLE_EQ(clock.waits()[0], static_cast<double>(0.0005f));
}

TEST_F(RomCommands, ReadProfileUsesSkipRomEvenInMultipleDeviceMode) {
    DeviceConfig inhibited = DeviceConfig::factory();
    // The profile value 0x55 equals the Match ROM byte, so "read 55" in the trace is the profile
    // coming back, not a command.
    inhibited.memory.profile = 0x55;
    makeBench({inhibited});
    // The profile read takes no device state: it addresses the lone device whatever the mode.
    EXPECT_EQ(bus->ReadProfile(), 0x55);
    EXPECT_EQ(trace->ops(), (std::vector<std::string>{"reset 1", "write CC", "write 99", "read 55"}));
    makeBench({DeviceConfig::factory()});
    // The factory device reads profile 0.
    EXPECT_EQ(bus->ReadProfile(), 0);
}

TEST_F(RomCommands, TestOriginSendsOnlyAResetWithoutADevice) {
    makeBench({});
    EXPECT_FALSE(bus->TestOrigin(device));
    // Without presence, TestOrigin stops after the reset and returns false.
    EXPECT_EQ(trace->ops(), (std::vector<std::string>{"reset 0"}));
    makeBench({DeviceConfig::factory()});
    EXPECT_TRUE(bus->TestOrigin(device));
    EXPECT_EQ(trace->ops(),
              (std::vector<std::string>{"reset 1", "reset 1", "write CC", "write 99", "read 00"}));
}

TEST(TraceFormat, ShortedBusIsNamedInTheTrace) {
    // kShorted appears as "shorted"; any other reset value appears as the presence number.
    EXPECT_EQ(formatTraceOp({0.0, TraceEntry::Op::Reset, TraceEntry::kShorted}), "reset shorted");
    EXPECT_EQ(formatTraceOp({0.0, TraceEntry::Op::Reset, 0}), "reset 0");
    EXPECT_EQ(formatTraceOp({0.0, TraceEntry::Op::Reset, 1}), "reset 1");
}

TEST_F(RomCommands, TraceLinesCarryTheBenchTime) {
    makeBench({DeviceConfig::factory()});
    bus->ResetAndSkipRom();
    ASSERT_EQ(trace->entries().size(), 2u);
    // Each entry shows the clock time with six decimals before the operation. The write follows
    // the 0.07 s wait after the reset.
    EXPECT_EQ(formatTraceEntry(trace->entries()[0]), "0.000000 reset 1");
    EXPECT_EQ(formatTraceEntry(trace->entries()[1]), "0.070000 write CC");
    bus->ProgramPulse();
    // The pulse's on and off entries are stamped 0.142 and 0.212, 0.07 s apart.
    EXPECT_EQ(formatTraceEntry(trace->entries()[2]), "0.142000 vpp on");
    EXPECT_EQ(formatTraceEntry(trace->entries()[3]), "0.212000 vpp off");
}

} // namespace
} // namespace palisade
