#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace palisade {

// The interface adapter that moves bits and bytes on the single-wire bus. The operations and their
// argument order follow the adapter component the tool was written for; the status results are
// kept for fidelity but the bus layer never examines them.
class Adapter {
public:
    static constexpr std::int32_t kProtocolSingleWire = 8;
    enum Mode : std::int16_t { kModeBit = 0, kModeByte = 1, kModeReset = 2 };
    // Value a reset reports when a presence pulse was seen; anything else means none.
    static constexpr std::int16_t kPresence = 1;
    // Value a reset reports when the line is held low (a shorted bus): no presence either.
    static constexpr std::int16_t kResetShorted = -1;
    // Value a read slot reports for a 1 bit (0x00 for a 0 bit).
    static constexpr std::int16_t kBitOne = 0x80;

    virtual ~Adapter() = default;

    // Lists the adapters that are free: `count` of them, names separated by ",".
    virtual void AdapterListFree(std::int32_t selector, std::int32_t& count, std::string& names) = 0;
    // 0 when the named adapter was opened, anything else when it failed.
    virtual std::int16_t AdapterOpen(const std::string& name) = 0;
    // mode 2: bus reset with presence detection (value 1 = presence); mode 1: one byte (0..255);
    // mode 0: one read slot (0x80 for a 1 bit, 0x00 for a 0 bit).
    virtual std::int16_t AdapterRead(std::int32_t protocol, std::int16_t mode, std::int16_t& value) = 0;
    // mode 1: send the byte; mode 0: one write slot carrying the bit value.
    virtual std::int16_t AdapterWrite(std::int32_t protocol, std::int16_t mode, std::int16_t value) = 0;
    // level 1 puts the programming voltage on the bus, level 0 removes it.
    virtual std::int16_t AdapterPulse(std::int32_t zero, std::int16_t level, std::int16_t& word1,
                                      std::int16_t& word2) = 0;
    virtual void AdapterClose() = 0;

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
