#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace palisade {

// What one driver operation came to.
enum class DriverStatus {
    Ok,
    // Nothing is open: nothing went over the bus, the answers are those of an idle line.
    NotOpen,
    // The driver cannot do this at all (an unknown adapter name, no programming-voltage switch).
    Refused,
    // The link to the bus failed (port unplugged, no echo): the transaction must stop at once.
    TransportError,
};

// What a bus reset found.
enum class ResetResult {
    Presence,
    NoPresence,
    // The line stayed low through the whole reset: nobody can answer, and the transaction stops.
    Shorted,
    TransportError,
};

// One byte of a run: sent as it stands, or read (eight read slots, the line's answer kept).
struct BusByte {
    enum class Kind : std::uint8_t { Write, Read };
    Kind kind = Kind::Write;
    std::uint8_t value = 0xFF; // the byte to send; for a read, the byte read

    static BusByte write(std::uint8_t value) { return {Kind::Write, value}; }
    static BusByte read() { return {Kind::Read, 0xFF}; }
    bool operator==(const BusByte&) const = default;
};

// One time slot of a run: a write slot carrying `value`, or a read slot whose bit lands in it.
struct BusBit {
    enum class Kind : std::uint8_t { Write, Read };
    Kind kind = Kind::Write;
    std::uint8_t value = 1;

    static BusBit write(int bit) { return {Kind::Write, static_cast<std::uint8_t>(bit != 0 ? 1 : 0)}; }
    static BusBit read() { return {Kind::Read, 1}; }
    bool operator==(const BusBit&) const = default;
};

// One pass of the ROM search as the bus hands it to a driver: the reset, the Search ROM command
// and the 64 positions of the ID, each two read slots (the bit and its complement) and the write
// slot that chooses the branch. Where the devices disagree (both read slots 0), the branch in
// `preferred` is taken; elsewhere the one the devices left.
struct SearchPass {
    static constexpr int kPositions = 64;
    static constexpr std::uint8_t kSearchRom = 0xF0;

    // In: the branch to take at each position where the devices disagree (0 or 1), bus order.
    std::array<std::uint8_t, kPositions> preferred{};
    // Out: what the reset found. Only after a presence do the other answers mean anything.
    ResetResult reset = ResetResult::NoPresence;
    // Out: the bit written at each position: the ID of the device the pass ended on.
    std::array<std::uint8_t, kPositions> taken{};
    // Out: the positions where both read slots gave 0.
    std::array<bool, kPositions> conflict{};
    // Out: the positions gone through; less than 64 when no device answered the next one (both
    // read slots 1), where the pass broke off.
    int positions = 0;
};

// A driver of the single-wire bus: the simulated bench, a serial bus master, or a decorator
// around one. The bus layer talks to these typed operations; the six calls of the adapter
// component the tool was first written for are a form of their own over them (vorlink/).
//
// The contract every driver keeps: until a name it offers is opened, and after a failure, the
// answers are those of an idle line (no presence, 0xFF bytes, 1 bits); an unknown name is
// refused; the programming voltage is off after every failure and on close.
class Adapter {
public:
    virtual ~Adapter() = default;

    // The adapters that are free to open, by name.
    virtual std::vector<std::string> listFree() { return {}; }
    virtual DriverStatus open(const std::string& /*name*/) { return DriverStatus::Refused; }
    // Takes the programming voltage off and lets the bus go.
    virtual void close() {}
    virtual ResetResult reset() = 0;
    // Moves the run over the bus with no wait between its bytes; each read's value is filled in.
    // On a failure the reads not yet made read 0xFF.
    virtual DriverStatus exchangeBytes(std::span<BusByte> run) = 0;
    virtual DriverStatus exchangeBits(std::span<BusBit> run) = 0;
    virtual DriverStatus setProgrammingVoltage(bool on) = 0;
    // A whole search pass. By default one slot at a time through reset(), exchangeBytes() and
    // exchangeBits(), breaking off where no device answers; a driver whose bus master searches
    // by itself does the pass in one exchange. A transport failure ends the pass there.
    virtual DriverStatus searchPass(SearchPass& pass);
    // True when searchPass() is the driver's own, so that a decorator hands the pass on whole
    // instead of slot by slot.
    virtual bool searchesByItself() const { return false; }

    // What the status bar shows, so that nobody mistakes a simulated chip for a real one.
    virtual std::string displayName() const = 0;
    // False when the adapter cannot switch the programming voltage at all; actions that program
    // must then stop before sending anything.
    virtual bool canProgram() const { return true; }
    // The last transport failure (unplugged port and the like), empty when there was none.
    // Protocol failures are found by the callers' CRC checks, not here.
    virtual std::string lastError() const { return {}; }
    // What the adapter knows went wrong, or must be said, that no transaction result carries: a
    // bench file not written back, a bench file's warnings at load, a port unplugged, a trace that
    // stopped being written. Each notice is handed out once, in full sentences for the user; the
    // one place where every device action ends shows them.
    virtual std::vector<std::string> takeNotices() { return {}; }
};

} // namespace palisade
