#pragma once

#include "device/clock.h"
#include "sim/device_task.h"

#include <array>
#include <coroutine>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace palisade::sim {

using IdBytes = std::array<std::uint8_t, 8>;

inline constexpr std::size_t kEpromSize = 192;
inline constexpr std::size_t kPageSize = 32;
inline constexpr std::size_t kPageCount = kEpromSize / kPageSize;
inline constexpr std::size_t kBlockSize = 8;
inline constexpr std::size_t kStatusSize = 8;
inline constexpr std::size_t kKeySize = 16;
inline constexpr std::size_t kMessageSize = 20;
inline constexpr std::size_t kDigestSize = 20;

// CONTROL register bits.
inline constexpr std::uint8_t kControlProgK1 = 0x80;
inline constexpr std::uint8_t kControlProgK0 = 0x40;
inline constexpr std::uint8_t kControlClear = 0x10;
inline constexpr std::uint8_t kControlPor = 0x04;
inline constexpr std::uint8_t kControlDone = 0x02;
inline constexpr std::uint8_t kControlAuth = 0x01;

// The voltage must stay on this long for a pulse to program; the microsecond allows for a clock
// that lands a hair short of a 0.07 s wait through float rounding.
inline constexpr double kProgrammingPulseSeconds = 0.07;
inline constexpr double kPulseTolerance = 1e-6;
// A pulse held longer than this still programs, but stresses the chip beyond what it is made for.
inline constexpr double kOverstressPulseSeconds = 0.5;

// ID in bus order (family code first, CRC last) of the factory device: shown FB 00 00 00 00 00 01 09.
inline constexpr IdBytes kFactoryId = {0x09, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFB};
inline constexpr IdBytes kBlankId = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// What a chip keeps without power: the one-time-programmed memories a bench file holds.
struct DeviceMemory {
    IdBytes idRom = kFactoryId; // bus order; the chip answers with it from the next reset on
    std::array<std::uint8_t, kEpromSize> eprom;
    // 0x00: write protection (bit p = 0 protects page p); 0x07: 0x00 once the factory programmed it.
    std::array<std::uint8_t, kStatusSize> status;
    std::array<std::uint8_t, kKeySize> key{};
    std::uint8_t profile = 0x00;
    bool idRomInhibited = false;

    DeviceMemory() {
        eprom.fill(0xFF);
        status.fill(0xFF);
        status[7] = 0x00;
    }
    bool operator==(const DeviceMemory&) const = default;
};

// Faults a test injects into one device, so that every failure the tool reports can be provoked.
struct DeviceFaults {
    // Answers the reset with a presence pulse and then drives nothing: every read gives 0xFF.
    bool presenceOnly = false;
    // Leaves the bus after this many host byte operations (reads and writes) from when the device
    // joins the bench; 0 means it is not on the bus at all.
    std::optional<std::uint64_t> leaveAfterBytes;
    // How many of the next CRCs over a command (and its address and data) come out wrong.
    int corruptCommandCrcs = 0;
    // How many of the next CRCs over data alone come out wrong.
    int corruptDataCrcs = 0;
    // The CRCs that come out wrong by their number, counted apart for command and data CRCs from
    // when the device joins the bench (its power-up): 1 is the first CRC of that kind it sends.
    // Ascending, without repeats. Unlike the counts above they can hit one CRC in the middle of a
    // run ("only page 4 fails"), and the numbers stay, so every chip made from one configuration
    // fails at the same place.
    std::vector<std::uint64_t> corruptCommandCrcAt;
    std::vector<std::uint64_t> corruptDataCrcAt;
    // The authentication engine never finishes: DONE stays 0 and the digest keeps its old bytes.
    bool neverDone = false;
    // Programming pulses program nothing, armed or not.
    bool ignorePulses = false;

    bool operator==(const DeviceFaults&) const = default;
    bool any() const { return *this != DeviceFaults{}; }
};

struct DeviceConfig {
    DeviceMemory memory;
    DeviceFaults faults;
    // Bench time from AUTH to DONE.
    double authSeconds = 0.002;

    static DeviceConfig factory(const IdBytes& id = kFactoryId);
    // All-FF ID and status byte 0x07 still 0xFF: what the ID ROM programming starts from.
    static DeviceConfig blank();
};

// What the devices of one bench share: the bench clock, and the count of host byte operations by
// which a device told to leave after N bytes knows when it is gone.
struct BusContext {
    explicit BusContext(Clock& clockRef) : clock(clockRef) {}
    Clock& clock;
    std::uint64_t hostBytes = 0;
    // Goes up whenever a device's ID, memories or place on the bus may have changed from outside
    // the bus (a test, a programming pulse), so the bench knows its search index is stale.
    std::uint64_t changes = 0;
};

// How the host uses a slot. The line alone cannot tell a read slot from a write-1 slot; the chip
// tells them apart by the slot's timing, and one command (0x88) depends on it.
enum class SlotKind : std::uint8_t { Write, Read };

// One Vantor chip on the simulated line. The bench drives it slot by slot: in each slot the device
// either drives a bit (sending) or releases the line and samples it (receiving). ROM-level
// commands run as a small state machine, since they are the hot path of a search over a full
// bench; function-level commands run as coroutines that read like the device's transaction.
class alignas(64) SimDevice {
public:
    SimDevice(const DeviceConfig& config, BusContext& context);
    SimDevice(const SimDevice&) = delete;
    SimDevice& operator=(const SimDevice&) = delete;

    // ---- memories, readable and settable by tests ----
    DeviceMemory& memory() {
        ++m_context.changes;
        return m_memory;
    }
    const DeviceMemory& memory() const { return m_memory; }
    // The ID the device answers with until the next reset.
    const IdBytes& busId() const { return m_busId; }
    // The volatile registers. Reading them lets a finished authentication land first.
    std::uint8_t control();
    void setControl(std::uint8_t value) { m_control = value; }
    std::array<std::uint8_t, kMessageSize>& message() { return m_message; }
    std::array<std::uint8_t, kDigestSize>& digest();
    double authSeconds() const { return m_authSeconds; }
    void setAuthSeconds(double seconds) { m_authSeconds = seconds; }

    // ---- faults ----
    const DeviceFaults& faults() const { return m_faults; }
    void leaveBus();
    void leaveBusAfterBytes(std::uint64_t count);
    void rejoinBus();
    void setPresenceOnly(bool on) {
        ++m_context.changes;
        m_faults.presenceOnly = on;
    }
    void corruptNextCommandCrc(int count = 1) { m_faults.corruptCommandCrcs = count; }
    void corruptNextDataCrc(int count = 1) { m_faults.corruptDataCrcs = count; }
    // The CRCs to corrupt by number from power-up (see DeviceFaults); any order, repeats allowed.
    void corruptCommandCrcAt(std::vector<std::uint64_t> numbers);
    void corruptDataCrcAt(std::vector<std::uint64_t> numbers);
    // How many CRCs of each kind the device has sent since power-up: the number of the next one is
    // one more.
    std::uint64_t commandCrcsSent() const { return m_commandCrcsSent; }
    std::uint64_t dataCrcsSent() const { return m_dataCrcsSent; }
    void setNeverDone(bool on) { m_faults.neverDone = on; }
    void setIgnorePulses(bool on) { m_faults.ignorePulses = on; }

    // ---- the line, used by the bench ----
    bool attached() const { return attachedAt(m_context.hostBytes); }
    bool attachedAt(std::uint64_t hostBytes) const { return hostBytes < m_leaveAt; }
    // Bus reset: breaks off the transaction and waits for a ROM command. False when the device then
    // takes no part in the slots (it answered presence only).
    bool reset();
    bool idle() const { return m_phase == Phase::Idle; }
    // On the bus for good and answering every reset: the bench may run its part in a search
    // together with all such devices, and hands it back here, at `slot` (0-2) of ID bit `position`,
    // when it has to take part on its own.
    bool plain() const {
        return m_leaveAt == std::numeric_limits<std::uint64_t>::max() && !m_faults.presenceOnly;
    }
    void continueSearch(int position, int slot);
    // Called as a slot (or a byte of slots) starts, before anything is driven, for a device that
    // was taking part: ends the arming of a programming step and lets a transaction that waited
    // for this moment go on. False when the device has left the bus or has nothing more to do
    // until the next reset.
    bool startSlot(SlotKind kind, std::uint64_t hostBytes) {
        if (!attachedAt(hostBytes)) [[unlikely]] {
            return false;
        }
        m_armed = false;
        if (m_op == Op::AwaitSlot) [[unlikely]] {
            resumeAtSlot(kind);
            return m_phase != Phase::Idle;
        }
        return true;
    }
    bool atByteBoundary() const { return m_opBits == 8 && m_opBit == 0; }
    int driveBit() const {
        switch (m_op) {
        case Op::Send:
            return (m_opValue >> m_opBit) & 1;
        case Op::Search:
            return m_opBit == 2 ? 1 : (m_opValue ^ m_opBit) & 1;
        default:
            return 1;
        }
    }
    // Both return false when the device has nothing more to do until the next reset.
    bool observeBit(int line) {
        if (m_op == Op::Search) {
            if (m_opBit++ == 2) {
                searchDirection(line);
            }
        } else {
            if (m_op == Op::Receive) {
                m_opValue = static_cast<std::uint8_t>(m_opValue | (line & 1) << m_opBit);
            }
            if (++m_opBit == m_opBits) {
                completeOp();
            }
        }
        return m_phase != Phase::Idle;
    }
    // Only at a byte boundary: eight slots at once, the same result as driveBit/observeBit.
    std::uint8_t driveByte() const { return m_op == Op::Send ? m_opValue : 0xFF; }
    bool observeByte(std::uint8_t line);
    // The programming voltage went off after `seconds`; true when the device programmed something.
    // Every pulse counts towards the longest one, armed or not: the voltage is a stress either way.
    bool programmingPulse(double seconds);
    // The longest time the programming voltage has been on while this device was on the bus, and
    // how many of those pulses went past kOverstressPulseSeconds.
    double longestPulse() const { return m_longestPulse; }
    int overstressedPulses() const { return m_overstressedPulses; }
    // What the chip saw in earlier runs, as a bench file keeps it for the chips of a line.
    void setPulseRecord(double longest, int overstressed) {
        m_longestPulse = longest;
        m_overstressedPulses = overstressed;
    }

private:
    enum class Phase : std::uint8_t {
        Idle,
        RomCommand,
        ReadRom,
        MatchRom,
        SearchRom,
        FunctionCommand,
        Transaction
    };
    // Search covers the three slots of one ID bit position (the bit, its complement, the host's
    // direction), counted by m_opBit, with the bit in m_opValue: the search is the hot path.
    enum class Op : std::uint8_t { None, Receive, Send, AwaitSlot, Search };

    // ---- awaitables for the transactions ----
    struct ByteAwaiter {
        SimDevice& device;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<>) const noexcept {}
        std::uint8_t await_resume() const noexcept { return device.m_opValue; }
    };
    struct SlotAwaiter {
        SimDevice& device;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<>) const noexcept {}
        SlotKind await_resume() const noexcept { return device.m_slotKind; }
    };
    ByteAwaiter receiveByte();
    ByteAwaiter sendByte(std::uint8_t value);
    // Resumes when the host starts the next slot, without taking it: what the device sends next is
    // decided then, after any programming pulse, and from the kind of slot the host chose.
    SlotAwaiter nextSlot();

    void expect(Op op, int bits, std::uint8_t value = 0) {
        m_op = op;
        m_opBits = static_cast<std::uint8_t>(bits);
        m_opBit = 0;
        m_opValue = op == Op::Receive ? 0 : value;
    }
    void resumeAtSlot(SlotKind kind);
    void completeOp();
    void becomeIdle();
    void romCommand(std::uint8_t command);
    // Only Skip ROM and a matching Match ROM lead to function commands, so a device that survives
    // all 64 positions goes idle too.
    void searchDirection(int line) {
        if (line != m_opValue || ++m_romIndex == 64) {
            becomeIdle();
            return;
        }
        m_opBit = 0;
        m_opValue = searchBit();
    }
    std::uint8_t searchBit() const { return (m_busId[m_romIndex / 8u] >> (m_romIndex % 8u)) & 1u; }
    void startTransaction(std::uint8_t command);
    void resumeTransaction();

    // The CRCs the device sends, each subject to its corruption fault.
    std::uint8_t commandCrc(std::initializer_list<std::uint8_t> bytes);
    std::uint8_t dataCrc(std::uint8_t crc);
    void arm(std::function<void()> action) {
        m_armedAction = std::move(action);
        m_armed = true;
    }

    void writeControl(std::uint8_t value);
    void settleAuth();
    void programKeyHalf(std::size_t first);

    DeviceTask readMemoryWithPageCrc();
    DeviceTask writeMemory();
    DeviceTask readStatus();
    DeviceTask writeStatus();
    DeviceTask readProfile();
    DeviceTask controlOrIdRom();
    DeviceTask inhibit();
    DeviceTask writeControlCommand();
    DeviceTask writeMessage();
    DeviceTask readDigest();

    // The state every slot touches comes first and fits one cache line: a search over a full
    // bench walks a thousand devices per slot.
    BusContext& m_context;
    // Gone once the host byte count reaches this; 0 when it left outright.
    std::uint64_t m_leaveAt = std::numeric_limits<std::uint64_t>::max();
    IdBytes m_busId;
    Phase m_phase = Phase::Idle;
    Op m_op = Op::None;
    std::uint8_t m_opBits = 0;
    std::uint8_t m_opBit = 0;
    std::uint8_t m_opValue = 0;
    SlotKind m_slotKind = SlotKind::Write;
    std::uint8_t m_romIndex = 0;
    // Armed: the next good pulse runs m_armedAction. Cleared by the next slot or reset.
    bool m_armed = false;

    DeviceTask m_task;
    std::function<void()> m_armedAction;
    DeviceMemory m_memory;
    DeviceFaults m_faults;
    double m_authSeconds;
    std::uint8_t m_control = kControlPor;
    std::array<std::uint8_t, kMessageSize> m_message{};
    std::array<std::uint8_t, kDigestSize> m_digest{};
    // A computation under way: the digest it will give and when it finishes.
    std::optional<std::array<std::uint8_t, kDigestSize>> m_pendingDigest;
    double m_authDoneAt = 0.0;
    double m_longestPulse = 0.0;
    int m_overstressedPulses = 0;
    std::uint64_t m_commandCrcsSent = 0;
    std::uint64_t m_dataCrcsSent = 0;
};

} // namespace palisade::sim
