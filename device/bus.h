#pragma once

#include "device/adapter.h"
#include "device/clock.h"
#include "device/device_state.h"
#include "device/rom_id.h"

#include <cstdint>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>

namespace palisade {

// The link to the bus failed in the middle of a transaction (port unplugged, no echo from the bus
// master, a shorted bus). The bus stops there: nothing more is sent, no idle line is read, and the
// programming voltage is off. The driver says what happened through takeNotices(); what() names
// it as well, for callers without a window.
class TransportFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Thrown out of a bus operation once the running action was told to stop (the window is closing):
// the action ends at its next bus operation. Deliberately not a std::exception, so that nothing
// that handles failures of an action mistakes it for one and reports it.
struct ActionStopped {};

// Thrown by a wait of the bus (Delay, ChipWait) when a wait is asked for while another wait of the bus is
// running. The window stays live during a wait, so a handler could otherwise start a wait of its own inside
// it, and the outer wait (with a programming pulse under way) could not return before the inner one. Handlers
// run through the window's one entry for device actions, which turns this into the beep.
class WaitRefused : public std::logic_error {
public:
    WaitRefused() : std::logic_error("a wait was asked for inside another wait of the bus") {}
};

// Which waits a bus keeps. The window keeps every wait of the protocol (they pace its display as
// well); the command line keeps only the waits the chip itself needs:
// the programming pulse's width and the time a computation takes.
enum class Pacing { Protocol, ChipOnly };

// What a bus reset found. A shorted bus or a failed link stops the transaction there
// (TransportFailure), so a reset that returns either saw a presence pulse or saw none.
struct BusResetResult {
    // A device answered the reset with its presence pulse.
    bool PresenceFlag = false;
};

// What a search keeps between its passes.
struct SearchState {
    // 1 once a pass has found the last device; the next pass then only starts the search afresh.
    int iDoneSearch = 0;
    // The position (1..64) at which the next pass takes the 1 branch, 0 for none.
    int iLastDiscrepancy = 0;
    // The ID the last pass assembled: a pass that broke off completed only its first bytes, and
    // the rest are the pass's before. Below iLastDiscrepancy the next pass follows it.
    RomId SearchIdBuffer;
};

// The one bus of the tool: the adapter and the clock every wait goes through. Each operation
// returns what it read; what transactions share about the device is theirs (DeviceState).
class Bus {
public:
    Bus(Adapter& adapter, Clock& clock);

    Adapter& adapter() { return m_adapter; }
    Clock& clock() { return m_clock; }

    // Adapter link. Until an adapter is open, resets see no presence and reads see an idle line.
    bool isOpen() const { return m_open; }
    void setOpen(bool open) { m_open = open; }

    // ---- primitives ----
    // Each throws TransportFailure when the driver reports a transport error or a shorted bus.
    BusResetResult BusReset();
    void WriteByte(int value);
    // The byte read.
    std::uint8_t ReadByte();
    int ReadBit();
    void WriteBit(int bit);
    // A run of bytes with no wait between them (a page read's command, address and data), handed
    // to the driver in one call; each read's byte lands in the run.
    void ExchangeRun(std::span<BusByte> run);
    // The common run: `writes`, then `into.size()` bytes read into `into`.
    void WriteThenRead(std::initializer_list<std::uint8_t> writes, std::span<std::uint8_t> into);
    // A wait of the protocol: at least `seconds` on the bus clock; none under Pacing::ChipOnly.
    // Delay(0) looks at the clock once.
    void Delay(float seconds);
    // A wait the chip needs (a pulse's width, a computation): kept whatever the pacing. Every wait
    // goes through here: it throws WaitRefused inside another wait; once a stop is asked for it
    // ends early with ActionStopped, unless the programming voltage is on: a pulse is never cut
    // short.
    void ChipWait(float seconds);
    // Programming voltage on (1) or off (0). Switching it off is never refused.
    void AdapterPulse(int level);
    // Voltage on, `width` seconds, voltage off.
    void Pulse(float width);
    // 0.002 s, voltage on, 0.07 s, voltage off.
    void ProgramPulse();

    Pacing pacing() const { return m_pacing; }
    void setPacing(Pacing pacing) { m_pacing = pacing; }

    // ---- ROM commands and selection ----
    void SendSkipRom();
    BusResetResult ResetAndSkipRom();
    // Match ROM with the ID's eight bytes in bus order.
    void SendMatchRom(const RomId& id);
    BusResetResult ResetAndMatchRom(const RomId& id);
    // The selection sequences: Skip ROM in single-device mode, Match ROM with the device's
    // SelectedRomId in multiple-device mode. Each returns what its reset found.
    BusResetResult CommInit(const DeviceState& device);
    BusResetResult FullSelection(const DeviceState& device);
    // `matchLeadIn` is the wait between the reset and Match ROM in multiple-device mode.
    BusResetResult ShortSelection(const DeviceState& device, float matchLeadIn = 0.07f);

    // Read ROM: the ID of a lone device as it came, whether or not its CRC matches.
    RomId ReadRomId();
    // The ProfileFlag the profile read gives: 0x55 when the device answered 0x55, else 0.
    std::uint8_t ReadProfile();
    // Presence test before a programming transaction (bIcPresent).
    bool TestOrigin(const DeviceState& device);
    // One pass of the ROM search, from and into the state the caller keeps between passes;
    // returns what the pass's reset found.
    BusResetResult SearchRom(SearchState& search);

    // One transaction at a time: the window stays live during waits, so a second action could
    // otherwise start in the middle of one and interleave its bytes.
    bool busy() const { return m_busy; }
    // True while a wait runs.
    bool waiting() const { return m_waiting; }
    // Counts the actions that held the bus: each BusGuard that acquired it gets the next number,
    // so a trace can tell one action's bytes from the next one's.
    std::uint64_t actionNumber() const { return m_actionNumber; }
    bool vppOn() const { return m_vppOn; }

    // Ends the running action at its next bus operation (each then throws ActionStopped), for
    // good: the tool is ending. A running wait is woken, unless a programming pulse is on; that
    // one completes and is switched off, since an unfinished pulse may leave a chip half-written.
    void requestStop();
    bool stopRequested() const { return m_stopRequested; }
    // Switches a programming voltage left on off, no earlier than a full pulse after it came on.
    // For an action that ended by an exception in the middle of a pulse.
    void finishPulse();

private:
    friend class BusGuard;
    void check(DriverStatus status);
    // What a reset's result means; stops the transaction on a shorted bus or a failure.
    BusResetResult takeReset(ResetResult result);
    [[noreturn]] void stop();

    Adapter& m_adapter;
    Clock& m_clock;
    void checkStop() const {
        if (m_stopRequested) {
            throw ActionStopped{};
        }
    }

    bool m_open = false;
    bool m_busy = false;
    bool m_waiting = false;
    bool m_vppOn = false;
    bool m_stopRequested = false;
    double m_vppOnSince = 0.0;
    std::uint64_t m_actionNumber = 0;
    Pacing m_pacing = Pacing::Protocol;
};

// Holds the bus for one device action; acquired() is false when another action already holds it.
class BusGuard {
public:
    explicit BusGuard(Bus& bus);
    ~BusGuard();
    BusGuard(const BusGuard&) = delete;
    BusGuard& operator=(const BusGuard&) = delete;
    bool acquired() const { return m_acquired; }
    explicit operator bool() const { return m_acquired; }

private:
    Bus& m_bus;
    bool m_acquired;
};

// Lists the free adapters, keeps the first name, opens it; true exactly when it opened.
bool OpenFirstFreeDevice(Bus& bus);

} // namespace palisade
