/*
 * Checks Bus against a ScriptedAdapter and a sim::VirtualClock. The ScriptedAdapter hands back
 * queued answers and records writes, voltage switches and open requests. The VirtualClock records
 * each time it is read and each wait. Reads take adapter.answers in call order, writes land in
 * adapter.writes as (mode, value) pairs, and Delay's waits show up in clock.waits(). A bus that
 * was never opened must consume no answer and send nothing. OpenFirstFreeDevice must try only the
 * first listed adapter, and BusGuard must admit one holder at a time.
 */
#include "device/bus.h"
#include "sim/virtual_clock.h"
#include "support/scripted_adapter.h"

#include <gtest/gtest.h>
#include <vector>

namespace palisade {
namespace {

using testing_support::ScriptedAdapter;

// The bus takes the adapter and clock in its constructor, so they are declared above it and are
// therefore constructed first. SetUp opens the bus because an unopened bus reads an idle line and
// sends nothing, as BusWithoutAdapter shows.
class BusPrimitives : public testing::Test {
protected:
    ScriptedAdapter adapter;
    sim::VirtualClock clock;
    Bus bus{adapter, clock};

    void SetUp() override { bus.setOpen(true); }
};

TEST_F(BusPrimitives, ReadBitRoundsHalfToEvenAndNeverExceedsOne) {
    // Each pair is (adapter sample, expected bit). The table pins the threshold: 0x40 still reads
    // 0, 0x41 reads 1, and every larger sample up to 0xFF reads 1, never a wider value.
    const std::vector<std::pair<std::int16_t, int>> cases = {{0x00, 0}, {0x3F, 0}, {0x40, 0}, {0x41, 1},
                                                             {0x80, 1}, {0xBF, 1}, {0xC0, 1}, {0xFF, 1}};
    for (const auto& [value, bit] : cases) {
        // One answer per case, so each ReadBit consumes exactly the sample queued for it.
        adapter.answers = {value};
        EXPECT_EQ(bus.ReadBit(), bit) << "adapter value " << value;
    }
}

TEST_F(BusPrimitives, ResetAndByteReadReturnWhatTheyFound) {
    // Answers are consumed in call order: 1 for the first reset (presence), 0x5A for the byte,
    // then 0 for the second reset (no presence).
    adapter.answers = {1, 0x5A, 0};
    EXPECT_TRUE(bus.BusReset().PresenceFlag);
    EXPECT_EQ(bus.ReadByte(), 0x5A);
    EXPECT_FALSE(bus.BusReset().PresenceFlag);
}

TEST_F(BusPrimitives, WritesGoOutAsBytesAndBitSlots) {
    bus.WriteByte(0xCC);
    bus.WriteBit(1);
    bus.WriteBit(0);
    // Vorlink's mode constants tell a whole byte from a single bit slot in the recorded writes.
    const std::vector<std::pair<int, int>> expected = {
        {Vorlink::kModeByte, 0xCC}, {Vorlink::kModeBit, 1}, {Vorlink::kModeBit, 0}};
    EXPECT_EQ(adapter.writes, expected);
}

TEST_F(BusPrimitives, DelayOfZeroLooksAtTheClockOnce) {
    clock.clearRecord();
    // Even a zero delay must read the clock exactly once, and it must not wait at all.
    bus.Delay(0.0f);
    EXPECT_EQ(clock.looks(), 1u);
    EXPECT_TRUE(clock.waits().empty());
}

TEST_F(BusPrimitives, EveryWaitIsRecordedAtItsLength) {
    clock.clearRecord();
    bus.Delay(0.07f);
    bus.Delay(0.002f);
    bus.Delay(0.5f);
    ASSERT_EQ(clock.waits().size(), 3u);
    // Delay takes a float, and 0.07f is not exactly 0.07, so each expected length is the float
    // widened to double.
    EXPECT_DOUBLE_EQ(clock.waits()[0], static_cast<double>(0.07f));
    EXPECT_DOUBLE_EQ(clock.waits()[1], static_cast<double>(0.002f));
    EXPECT_DOUBLE_EQ(clock.waits()[2], static_cast<double>(0.5f));
}

// A clock that wakes early, as a coarse timer may: Delay must keep waiting.
class EarlyClock final : public Clock {
public:
    double t = 100.0;
    int wakeups = 0;
    double now() override { return t; }
    void waitUntil(double deadline) override {
        ++wakeups;
        // Each wake covers only half the remaining time plus a nanosecond. From t = 100 with
        // deadline 100.07, the first wake lands near 100.035, so Delay has to read now() again and
        // keep calling waitUntil until the deadline is reached.
        t += (deadline - t) * 0.5 + 1e-9;
    }
};

TEST(BusDelay, NeverReturnsBeforeTheTimeAskedEvenWhenTheClockWakesEarly) {
    ScriptedAdapter adapter;
    EarlyClock clock;
    Bus bus(adapter, clock);
    const double start = clock.t;
    bus.Delay(0.07f);
    EXPECT_GE(clock.t - start, static_cast<double>(0.07f));
    // More than one wakeup shows that Delay looped instead of trusting a single waitUntil.
    EXPECT_GT(clock.wakeups, 1);
}

TEST_F(BusPrimitives, ProgramPulseWaitsThenHoldsTheVoltageForSeventyMilliseconds) {
    clock.clearRecord();
    bus.ProgramPulse();
    // The voltage is switched on (1), then off (0). The two recorded waits are 0.002 s, then the
    // 0.07 s hold.
    EXPECT_EQ(adapter.pulses, (std::vector<int>{1, 0}));
    ASSERT_EQ(clock.waits().size(), 2u);
    EXPECT_DOUBLE_EQ(clock.waits()[0], static_cast<double>(0.002f));
    EXPECT_DOUBLE_EQ(clock.waits()[1], static_cast<double>(0.07f));
}

// A driver that fails while its voltage may still be on: the bus switches it off on its own, since
// the next kind of driver need not.
TEST_F(BusPrimitives, AFailureWhileTheVoltageComesOnSwitchesItOffBeforeTheTransactionStops) {
    // The switch-on call reports a transport error. ProgramPulse must still send the switch-off
    // request, so pulses reads {1, 0}, and then it must throw TransportFailure.
    adapter.voltageOnStatus = DriverStatus::TransportError;
    EXPECT_THROW(bus.ProgramPulse(), TransportFailure);
    EXPECT_EQ(adapter.pulses, (std::vector<int>{1, 0}));
    EXPECT_FALSE(bus.vppOn());
}

TEST(BusWithoutAdapter, SeesNoPresenceAnIdleLineAndSendsNothing) {
    ScriptedAdapter adapter;
    // Three answers are queued, but an unopened bus may consume none of them, so the size must
    // still be 3 at the end.
    adapter.answers = {1, 1, 1};
    sim::VirtualClock clock;
    Bus bus(adapter, clock);
    EXPECT_FALSE(bus.BusReset().PresenceFlag);
    // With no adapter open, a byte read gives 0xFF and a reset reports no presence.
    EXPECT_EQ(bus.ReadByte(), 0xFF);
    bus.WriteByte(0x33);
    bus.ProgramPulse();
    EXPECT_TRUE(adapter.writes.empty());
    EXPECT_TRUE(adapter.pulses.empty());
    EXPECT_EQ(adapter.answers.size(), 3u);
}

TEST(OpenFirstFreeDevice, OpensTheFirstListedAdapter) {
    struct Case {
        std::int32_t count;
        std::string names;
        std::int16_t openResult;
        bool opened;
        std::vector<std::string> asked;
    };
    // Columns: free adapter count, their comma-separated names, the open result code, whether the
    // bus ends open, and the names the adapter was asked to open. With two names only the first is
    // tried. A count of 0 tries none. Result 3 leaves the bus closed even though the name was
    // asked for.
    const std::vector<Case> cases = {
        {1, "Bench A", 0, true, {"Bench A"}},
        {2, "Bench A,Bench B", 0, true, {"Bench A"}},
        {0, "Bench A", 0, false, {}},
        {1, "Bench A", 3, false, {"Bench A"}},
    };
    for (const auto& c : cases) {
        ScriptedAdapter adapter;
        adapter.freeCount = c.count;
        adapter.freeNames = c.names;
        adapter.openResult = c.openResult;
        sim::VirtualClock clock;
        Bus bus(adapter, clock);
        EXPECT_EQ(OpenFirstFreeDevice(bus), c.opened) << c.names;
        EXPECT_EQ(bus.isOpen(), c.opened);
        EXPECT_EQ(adapter.opened, c.asked);
    }
}

// The second guard is taken while the first still lives, and it fails instead of waiting. Leaving
// the block releases the bus, so a new guard succeeds.
TEST_F(BusPrimitives, GuardAdmitsOneActionAtATime) {
    {
        BusGuard first(bus);
        EXPECT_TRUE(first.acquired());
        BusGuard second(bus);
        EXPECT_FALSE(second.acquired());
        EXPECT_TRUE(bus.busy());
    }
    EXPECT_FALSE(bus.busy());
    BusGuard again(bus);
    EXPECT_TRUE(again.acquired());
}

} // namespace
} // namespace palisade
