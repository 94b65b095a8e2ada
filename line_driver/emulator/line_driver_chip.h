#pragma once

#include "sim/sim_bench.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace palisade::line_driver {

// What the chip has done, for tests and the figures.
struct ChipCounts {
    std::size_t masterResets = 0;
    std::size_t resets = 0;
    std::size_t dataBytes = 0;
    std::size_t bitSlots = 0;
    std::size_t searchBytes = 0;
    std::size_t pulses = 0;
    std::size_t lostBytes = 0;    // came in while the one-byte input still held the byte before
    std::size_t garbledBytes = 0; // came in at a rate other than the chip's
    std::size_t baudChanges = 0;
    // Each 12 V pulse from the pulse command's arrival to the terminate byte's, on the chip's time.
    std::vector<double> pulseWidths;
};

// One byte out of the chip: when it has left (its stop bit done), and at which rate.
struct ChipAnswer {
    std::uint8_t byte = 0;
    double at = 0.0;
    int baud = 9600;
};

// The serial 1-Wire line driver as its datasheet describes it, in front of a simulated
// bench: master reset and the timing byte, command and data modes with the escaped E3, the
// configuration parameters and their answers, resets with presence, shorted bus and the
// programming supply in the answer, single bits, the search accelerator, the pulse command and its
// terminate byte, and the change of baud rate.
//
// Time is the chip's own: each byte arrives at a time the caller works out from the wire, takes
// the chip as long as its slots take on the bus, and answers when it is done and sent. The chip
// holds one byte while it works on another; a byte that comes while that one is still held is
// lost, as on the chip.
class LineDriverChip {
public:
    // Time slots and resets at regular speed, as the chip makes them.
    static constexpr double kSlotSeconds = 65e-6;
    static constexpr double kResetSeconds = 1096e-6;
    static constexpr int kRevision = 3;

    explicit LineDriverChip(sim::SimBench& bench);

    // One byte from the host, sent at `hostBaud`, all of it in by `arrival` (seconds). Appends
    // what the chip sends back.
    void receive(std::uint8_t byte, int hostBaud, double arrival, std::vector<ChipAnswer>& answers);
    // Power-up, or a break: default settings, 9600 baud, command mode, waiting for the timing
    // byte; a pulse that was on ends.
    void masterReset(double now);

    void setSupplyPresent(bool present) { m_supplyPresent = present; }
    bool supplyPresent() const { return m_supplyPresent; }
    void setShorted(bool shorted) { m_shorted = shorted; }
    bool shorted() const { return m_shorted; }
    // The chip keeps its rate whatever the host asks (it still answers the command).
    void setIgnoreBaudChange(bool ignore) { m_ignoreBaudChange = ignore; }

    int baud() const { return m_baud; }
    bool pulseOn() const { return m_pulseOn; }
    bool calibrated() const { return m_calibrated; }
    bool dataMode() const { return m_dataMode; }
    int parameter(int code) const { return m_parameters.at(static_cast<std::size_t>(code)); }
    const ChipCounts& counts() const { return m_counts; }
    // The last pulse command's arrival, for measuring the time to its end.
    double pulseStart() const { return m_pulseStart; }

private:
    double byteTime(int baud) const { return 10.0 / baud; }
    void answer(std::uint8_t byte, std::vector<ChipAnswer>& answers);
    void command(std::uint8_t byte, std::vector<ChipAnswer>& answers);
    void dataByte(std::uint8_t byte, std::vector<ChipAnswer>& answers);
    void searchByte(std::uint8_t byte, std::vector<ChipAnswer>& answers);
    int slot(int hostBit);
    void endPulse(double at, std::vector<ChipAnswer>& answers);

    sim::SimBench& m_bench;
    bool m_supplyPresent = true;
    bool m_shorted = false;
    bool m_ignoreBaudChange = false;

    int m_baud = 9600;
    bool m_calibrated = false;
    bool m_dataMode = false;
    bool m_escapePending = false;
    bool m_accelerator = false;
    std::array<int, 8> m_parameters{};
    bool m_pulseOn = false;
    bool m_pulse12V = false;
    std::uint8_t m_pulseCommand = 0;
    double m_pulseStart = 0.0;

    double m_busyUntil = 0.0;  // the chip works on a byte until then
    double m_lastStart = 0.0;  // when it took the last byte out of its input
    double m_lastAnswer = 0.0; // when its last answer had left
    double m_now = 0.0;        // the byte being worked on started then
    ChipCounts m_counts;
};

} // namespace palisade::line_driver
