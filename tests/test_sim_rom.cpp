#include "device/hex_digits.h"
#include "device/rom_search.h"
#include "test_sim_fixture.h"

#include <algorithm>
#include <random>
#include <set>

namespace palisade::sim {
namespace {

using testing_sim::SimBenchTest;

// ---------------------------------------------------------------- one factory device

using SimRom = SimBenchTest;

TEST_F(SimRom, ReadRomGivesTheFactoryIdWithItsCrc) {
    const RomId id = bus.ReadRomId();
    ASSERT_TRUE(id.crcMatches());
    EXPECT_EQ(id.listedText(), "FB 00 00 00 00 00 01 09 ");
}

TEST_F(SimRom, RomCommandsThatDoNotSelectLeaveTheDeviceDeafToFunctionCommands) {
    struct Case {
        const char* name;
        std::vector<int> rom; // bytes written after the reset
        std::size_t reads;    // bytes the ROM command itself answers
    };
    const std::vector<Case> cases = {
        {"unknown ROM command", {0x42}, 0},
        {"Read ROM", {0x33}, 8},
        {"Match ROM, wrong ID", {0x55, 0x09, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFA}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bus.BusReset();
        for (const int b : c.rom) {
            bus.WriteByte(b);
        }
        read(c.reads);
        // A Skip ROM and a page read now must find nobody listening.
        write({0xCC, 0xC3, 0x00, 0x00});
        EXPECT_EQ(read(4), (std::vector<int>{0xFF, 0xFF, 0xFF, 0xFF}));
        // Until the next reset.
        selectOnly();
        write({0xC3, 0x00, 0x00});
        EXPECT_EQ(read(), 0xB7);
    }
}

TEST_F(SimRom, ResetBreaksOffATransactionAndTheDeviceKeepsItsMemory) {
    device().memory().eprom[0] = 0x12;
    selectOnly();
    write({0xC3, 0x00, 0x00});
    EXPECT_EQ(read(3), (std::vector<int>{0xB7, 0x12, 0xFF}));
    ASSERT_TRUE(selectOnly());
    write({0xC3, 0x00, 0x00});
    EXPECT_EQ(read(2), (std::vector<int>{0xB7, 0x12}));
}

TEST_F(SimRom, AnIdRomChangeIsAnsweredFromTheNextResetOn) {
    const IdBytes newId = idWithCrc(0x09, 0x42);
    bus.BusReset();
    write({0x33});
    const auto firstHalf = read(4);
    device().memory().idRom = newId;
    const auto secondHalf = read(4);
    EXPECT_EQ(firstHalf, (std::vector<int>{0x09, 0x01, 0x00, 0x00}));
    EXPECT_EQ(secondHalf, (std::vector<int>{0x00, 0x00, 0x00, 0xFB}));
    EXPECT_EQ(device().busId(), kFactoryId);

    const RomId id = bus.ReadRomId();
    ASSERT_TRUE(id.crcMatches());
    EXPECT_EQ(device().busId(), newId);
    EXPECT_EQ(id.listedText(), HexByteText(newId[7]) + " 00 00 00 00 00 42 09 ");
}

// ---------------------------------------------------------------- no device

class SimEmptyBench : public SimBenchTest {
protected:
    SimEmptyBench() : SimBenchTest({}) {}
};

TEST_F(SimEmptyBench, NobodyAnswersAndTheLineReadsHigh) {
    EXPECT_FALSE(bus.BusReset().PresenceFlag);
    write({0x33});
    EXPECT_EQ(read(), 0xFF);
    EXPECT_EQ(bus.ReadBit(), 1);
    EXPECT_FALSE(bus.ReadRomId().crcMatches());
}

// ---------------------------------------------------------------- two devices

// IDs chosen so that their AND differs from both in every byte but the CRC-driven last one.
const IdBytes kIdA = {0x09, 0x0F, 0x33, 0x55, 0xF0, 0x00, 0xFF, 0x00};
const IdBytes kIdB = {0x0A, 0xF0, 0x3C, 0x5A, 0x0F, 0xFF, 0x00, 0x00};

DeviceConfig withEprom0(const IdBytes& id, std::uint8_t value) {
    auto config = DeviceConfig::factory(id);
    config.memory.eprom[0] = value;
    return config;
}

class SimTwoDevices : public SimBenchTest {
protected:
    SimTwoDevices() : SimBenchTest({withEprom0(kIdA, 0xA5), withEprom0(kIdB, 0x5A)}) {}
};

TEST_F(SimTwoDevices, ReadRomGivesTheAndOfBothIds) {
    EXPECT_TRUE(bus.BusReset().PresenceFlag);
    write({0x33});
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(read(), kIdA[i] & kIdB[i]) << "byte " << i;
    }
}

TEST_F(SimTwoDevices, SkipRomMakesBothAnswerAtOnce) {
    selectOnly();
    write({0xC3, 0x00, 0x00});
    EXPECT_EQ(read(), 0xB7);
    EXPECT_EQ(read(), 0xA5 & 0x5A);
}

TEST_F(SimTwoDevices, MatchRomSelectsOnlyTheNamedDeviceWhetherSentAsBytesOrBits) {
    for (const bool asBits : {false, true}) {
        for (const auto& [id, eprom0] : {std::pair{kIdA, 0xA5}, std::pair{kIdB, 0x5A}}) {
            SCOPED_TRACE(::testing::Message()
                         << (asBits ? "bits" : "bytes") << ", device " << std::hex << eprom0);
            bus.BusReset();
            bus.WriteByte(0x55);
            for (const auto b : id) {
                if (asBits) {
                    for (int i = 0; i < 8; ++i) {
                        bus.WriteBit(b >> i & 1);
                    }
                } else {
                    bus.WriteByte(b);
                }
            }
            write({0xC3, 0x00, 0x00});
            EXPECT_EQ(read(2), (std::vector<int>{0xB7, eprom0}));
        }
    }
}

TEST_F(SimTwoDevices, MatchRomDropsADeviceThatDiffersOnlyInTheLastBit) {
    IdBytes nearlyA = kIdA;
    nearlyA[7] ^= 0x80;
    matchRom(nearlyA);
    write({0xC3, 0x00, 0x00});
    EXPECT_EQ(read(2), (std::vector<int>{0xFF, 0xFF}));
}

// Slot by slot: the two IDs agree up to bit 0 of byte 0 (0x09 vs 0x0A: bit 0 is 1 vs 0).
TEST_F(SimTwoDevices, SearchShowsBitAndComplementAndDropsTheDeviceThatDisagrees) {
    bus.BusReset();
    write({0xF0});
    // Position 1: A has 1, B has 0: both bits read 0.
    EXPECT_EQ(bus.ReadBit(), 0);
    EXPECT_EQ(bus.ReadBit(), 0);
    bus.WriteBit(1); // B drops out
    // Now A alone: every position shows its bit and then the complement.
    for (int position = 1; position < 64; ++position) {
        const int bit = kIdA[static_cast<std::size_t>(position / 8)] >> (position % 8) & 1;
        const int first = bus.ReadBit();
        const int second = bus.ReadBit();
        ASSERT_EQ(first, bit) << "position " << position + 1;
        ASSERT_EQ(second, bit ^ 1) << "position " << position + 1;
        bus.WriteBit(bit);
    }
    // A device that survives the search is not selected: function commands find nobody.
    write({0xC3, 0x00, 0x00});
    EXPECT_EQ(read(), 0xFF);
}

TEST_F(SimTwoDevices, SearchWithTheWrongDirectionLeavesNobodyAndTheLineHigh) {
    bus.BusReset();
    write({0xF0});
    bus.ReadBit();
    bus.ReadBit();
    bus.WriteBit(1);
    // Position 2: A's bit 1 is 0; steering 1 drops A as well.
    EXPECT_EQ(bus.ReadBit(), 0);
    EXPECT_EQ(bus.ReadBit(), 1);
    bus.WriteBit(1);
    EXPECT_EQ(bus.ReadBit(), 1);
    EXPECT_EQ(bus.ReadBit(), 1);
}

// ---------------------------------------------------------------- the full search

class SimSearch : public SimBenchTest {
protected:
    SimSearch() : SimBenchTest({}) {}

    std::vector<IdBytes> searchAll(std::size_t maxPasses) {
        SearchOptions options;
        options.maxPasses = maxPasses;
        const SearchResult result = searchBus(bus, options);
        EXPECT_EQ(result.outcome, SearchOutcome::Done);
        std::vector<IdBytes> found;
        for (const auto& entry : result.entries) {
            found.push_back(entry.id.bytes());
        }
        return found;
    }
};

// The ID with a 0 at the first position where two IDs differ (LSB of the family code first) is
// found first: that is ascending order of the IDs read as bit strings from that end.
bool searchOrder(const IdBytes& a, const IdBytes& b) {
    for (int position = 0; position < 64; ++position) {
        const int bitA = a[static_cast<std::size_t>(position / 8)] >> (position % 8) & 1;
        const int bitB = b[static_cast<std::size_t>(position / 8)] >> (position % 8) & 1;
        if (bitA != bitB) {
            return bitA < bitB;
        }
    }
    return false;
}

TEST_F(SimSearch, FindsEveryDeviceExactlyOnceInSearchOrder) {
    std::mt19937_64 random(20240601);
    std::vector<IdBytes> ids = {
        idWithCrc(0x09, 1), idWithCrc(0x09, 2), idWithCrc(0x09, 3), // neighbours
        idWithCrc(0x89, 1),                                         // differ in the family's top bit
    };
    for (int i = 0; i < 20; ++i) {
        ids.push_back(idWithCrc(0x09, random() & 0xFFFFFFFFFFFFull));
    }
    for (const auto& id : ids) {
        bench.addDevice(DeviceConfig::factory(id));
    }
    const auto found = searchAll(100);
    auto expected = ids;
    std::sort(expected.begin(), expected.end(), searchOrder);
    EXPECT_EQ(found, expected);
    EXPECT_EQ(std::set<IdBytes>(found.begin(), found.end()).size(), ids.size());
}

TEST_F(SimSearch, ALoneDeviceIsFoundInOnePass) {
    bench.addDevice(DeviceConfig::factory());
    const auto found = searchAll(2);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], kFactoryId);
    EXPECT_EQ(RomId(found[0]).listedText(), "FB 00 00 00 00 00 01 09 ");
}

} // namespace
} // namespace palisade::sim
