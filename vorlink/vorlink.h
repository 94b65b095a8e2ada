#pragma once

#include "device/adapter.h"

#include <cstdint>
#include <string>

namespace palisade {

// The six calls of the adapter component the tool was first written for (AdapterListFree ...
// AdapterClose), in its own form: 16-bit values, status results, presence and bits as the
// component reports them. Any driver can be driven through them; the tool itself talks to the
// typed driver interface (Adapter), and this form serves what still speaks the component's calls.
class Vorlink {
public:
    static constexpr std::int32_t kProtocolSingleWire = 8;
    enum Mode : std::int16_t { kModeBit = 0, kModeByte = 1, kModeReset = 2 };
    // Value a reset reports when a presence pulse was seen; anything else means none.
    static constexpr std::int16_t kPresence = 1;
    // Value a reset reports when the line is held low (a shorted bus): no presence either.
    static constexpr std::int16_t kResetShorted = -1;
    // Value a read slot reports for a 1 bit (0x00 for a 0 bit).
    static constexpr std::int16_t kBitOne = 0x80;
    // Status results: 0 done, anything else failed (see statusCode).
    static constexpr std::int16_t kStatusOk = 0;

    explicit Vorlink(Adapter& driver) : m_driver(driver) {}

    // Lists the adapters that are free: `count` of them, names separated by ",".
    void AdapterListFree(std::int32_t selector, std::int32_t& count, std::string& names);
    // 0 when the named adapter was opened, anything else when it failed.
    std::int16_t AdapterOpen(const std::string& name);
    // mode 2: bus reset with presence detection (value 1 = presence, -1 a shorted bus); mode 1:
    // one byte (0..255); mode 0: one read slot (0x80 for a 1 bit, 0x00 for a 0 bit). A failed
    // read answers as an idle line.
    std::int16_t AdapterRead(std::int32_t protocol, std::int16_t mode, std::int16_t& value);
    // mode 1: send the byte; mode 0: one write slot carrying the bit value.
    std::int16_t AdapterWrite(std::int32_t protocol, std::int16_t mode, std::int16_t value);
    // level 1 puts the programming voltage on the bus, level 0 removes it.
    std::int16_t AdapterPulse(std::int32_t zero, std::int16_t level, std::int16_t& word1, std::int16_t& word2);
    void AdapterClose();

    // The bit of a read-slot value as the component reports it (0x80 for a 1): the value / 128
    // rounded to the nearest whole number, halves to even, and never more than 1.
    static int slotValueBit(std::int16_t value);
    // The status result of the calls for a driver status: 0 for Ok, a distinct non-zero value for
    // each failure.
    static std::int16_t statusCode(DriverStatus status);

private:
    Adapter& m_driver;
};

} // namespace palisade
