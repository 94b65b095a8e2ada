#pragma once

#include "device/adapter.h"
#include "device/clock.h"

#include <array>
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

// Which waits a bus keeps. The window keeps every wait of the protocol as the pages were written
// (they pace its display as well); the command line keeps only the waits the chip itself needs:
// the programming pulse's width and the time a computation takes.
enum class Pacing { Protocol, ChipOnly };

enum class DeviceMode {
    Single,  // devices are addressed with Skip ROM
    Multiple // devices are addressed with Match ROM and SelectedRomId
};

// The one bus of the tool: the adapter, the clock every wait goes through, and the device state
// that the pages share between transactions, under the names the pages know them by.
class Bus {
public:
    Bus(Adapter& adapter, Clock& clock);

    Adapter& adapter() { return m_adapter; }
    Clock& clock() { return m_clock; }

    // Adapter link. Until an adapter is open, resets see no presence and reads see an idle line.
    bool isOpen() const { return m_open; }
    void setOpen(bool open) { m_open = open; }

    // ---- shared device state ----
    std::int16_t PresenceFlag = 0;
    std::int16_t LastReadByte = 0;
    // Entries 1..8 in display order: entry 1 the CRC, entry 8 the family code; entry 0 unused.
    std::array<std::int16_t, 9> SelectedRomId{};
    // A search pass assembles the ID in entries 5..12, bus order.
    std::array<std::int16_t, 16> SearchIdBuffer{};
    std::int16_t ProfileFlag = 0;
    std::string RomIdText;
    std::array<std::int16_t, 48> PageBuffer{};
    std::int16_t ControlValue = 0;
    // Set by the ROM CMD page's option buttons; every selection reads it afresh.
    DeviceMode deviceMode = DeviceMode::Single;

    // ---- primitives ----
    // Each throws TransportFailure when the driver reports a transport error or a shorted bus.
    void BusReset();
    void WriteByte(int value);
    void ReadByte();
    int ReadBit();
    void WriteBit(int bit);
    // A run of bytes with no wait between them (a page read's command, address and data), handed
    // to the driver in one call; LastReadByte ends as the last byte read.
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
    void ResetAndSkipRom();
    void SendMatchRom(const std::array<std::int16_t, 8>& bytes);
    void ResetAndMatchRom(const std::array<std::int16_t, 8>& bytes);
    // SelectedRomId entries 8, 7, ..., 1: the ID in bus order.
    std::array<std::int16_t, 8> selectedRomIdBusOrder() const;
    void CommInit();
    void FullSelection();
    // `matchLeadIn` is the wait between the reset and Match ROM in multiple-device mode.
    void ShortSelection(float matchLeadIn = 0.07f);

    // Reads the ID of a lone device into RomIdText; false when its CRC does not match.
    bool ReadRomId();
    void ReadProfile();
    // Presence test before a programming transaction (bIcPresent).
    bool TestOrigin();
    // One pass of the ROM search; the caller keeps both values between passes.
    void SearchRom(std::int16_t& iDoneSearch, std::int16_t& iLastDiscrepancy);
    // The ID of the last search pass as shown to the user: CRC first, each pair followed by a blank.
    std::string searchIdText() const;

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
    // PresenceFlag from a reset's result; stops the transaction on a shorted bus or a failure.
    void takeReset(ResetResult result);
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
