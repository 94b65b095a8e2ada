#include "line_driver/emulator/line_driver_chip.h"

#include "line_driver/line_driver_protocol.h"

#include <algorithm>
#include <limits>

namespace palisade::line_driver {

namespace {
// Power-up values: 512 us pulses, 524 ms strong pull-up, everything else its first value.
constexpr std::array<int, 8> kDefaults = {0, 0, 4, 4, 0, 0, 0, 0};
} // namespace

LineDriverChip::LineDriverChip(sim::SimBench& bench) : m_bench(bench), m_parameters(kDefaults) {}

void LineDriverChip::masterReset(double now) {
    if (m_pulseOn) {
        m_pulseOn = false;
        if (m_pulse12V) {
            // A pulse a reset ends is a pulse all the same, and its width counts like any other.
            m_bench.setVpp(false);
            m_counts.pulseWidths.push_back(now - m_pulseStart);
        }
    }
    ++m_counts.masterResets;
    m_parameters = kDefaults;
    m_baud = 9600;
    m_calibrated = false;
    m_dataMode = false;
    m_escapePending = false;
    m_accelerator = false;
    m_busyUntil = now;
    m_lastStart = now;
}

void LineDriverChip::answer(std::uint8_t byte, std::vector<ChipAnswer>& answers) {
    const double out = std::max(m_busyUntil, m_lastAnswer) + byteTime(m_baud);
    m_lastAnswer = out;
    answers.push_back({byte, out, m_baud});
}

int LineDriverChip::slot(int hostBit) {
    ++m_counts.bitSlots;
    m_busyUntil += kSlotSeconds;
    if (m_shorted) {
        return 0;
    }
    // A write-1 slot and a read slot are the same on the line.
    return m_bench.exchangeBit(hostBit != 0 ? sim::SlotKind::Read : sim::SlotKind::Write, hostBit);
}

void LineDriverChip::endPulse(double at, std::vector<ChipAnswer>& answers) {
    m_pulseOn = false;
    if (m_pulse12V) {
        m_bench.setVpp(false);
        m_counts.pulseWidths.push_back(at - m_pulseStart);
    }
    m_busyUntil = at;
    answer(pulseAnswer(m_pulseCommand), answers);
}

void LineDriverChip::receive(std::uint8_t byte, int hostBaud, double arrival,
                             std::vector<ChipAnswer>& answers) {
    if (hostBaud != m_baud) {
        // A NUL sent at half the rate or less holds the line low where the chip looks for the stop
        // bit: the master reset. Anything else at the wrong rate is noise.
        if (byte == 0x00 && hostBaud <= m_baud / 2) {
            masterReset(arrival);
        } else {
            ++m_counts.garbledBytes;
        }
        return;
    }
    if (m_pulseOn) {
        // The terminate byte's start bit ends the pulse; any other byte does too, and is then taken
        // as it stands.
        endPulse(arrival, answers);
        if (byte == kTerminatePulse) {
            return;
        }
    }
    if (arrival < m_lastStart) {
        ++m_counts.lostBytes;
        return;
    }
    m_now = std::max(arrival, m_busyUntil);
    m_lastStart = m_now;
    m_busyUntil = m_now;
    if (!m_calibrated) {
        // The first byte after a master reset times the chip's baud-rate generator; only a reset
        // command has the edges it needs.
        m_calibrated = (byte & 0xE3) == kReset;
        return;
    }
    if (m_dataMode) {
        if (m_escapePending) {
            m_escapePending = false;
            if (byte == kCommandMode) {
                dataByte(byte, answers);
                return;
            }
            m_dataMode = false;
            command(byte, answers);
            return;
        }
        if (byte == kCommandMode) {
            m_escapePending = true;
            return;
        }
        dataByte(byte, answers);
        return;
    }
    command(byte, answers);
}

void LineDriverChip::dataByte(std::uint8_t byte, std::vector<ChipAnswer>& answers) {
    if (m_accelerator) {
        searchByte(byte, answers);
        return;
    }
    ++m_counts.dataBytes;
    m_busyUntil += 8 * kSlotSeconds;
    if (m_shorted) {
        answer(0x00, answers);
        return;
    }
    answer(m_bench.exchangeByte(byte == 0xFF ? sim::SlotKind::Read : sim::SlotKind::Write, byte), answers);
}

void LineDriverChip::searchByte(std::uint8_t byte, std::vector<ChipAnswer>& answers) {
    ++m_counts.searchBytes;
    int reply = 0;
    for (int position = 0; position < 4; ++position) {
        const int preferred = (byte >> (2 * position + 1)) & 1;
        const int bit = slot(1);
        const int complement = slot(1);
        int taken = bit;
        int discrepancy = 0;
        if (bit == complement) {
            // Both 0: the devices disagree, the host chooses. Both 1: nobody answered.
            discrepancy = 1;
            taken = bit == 0 ? preferred : 1;
        }
        slot(taken);
        reply |= (taken << 1 | discrepancy) << (2 * position);
    }
    answer(static_cast<std::uint8_t>(reply), answers);
}

void LineDriverChip::command(std::uint8_t byte, std::vector<ChipAnswer>& answers) {
    if ((byte & 0x80) == 0) {
        if ((byte & 1) == 0) {
            ++m_counts.garbledBytes;
            return;
        }
        const int code = (byte >> 4) & 7;
        if (code == 0) {
            answer(readAnswer(m_parameters[static_cast<std::size_t>((byte >> 1) & 7)]), answers);
            return;
        }
        m_parameters[static_cast<std::size_t>(code)] = (byte >> 1) & 7;
        if (code == static_cast<int>(Parameter::BaudRate) && !m_ignoreBaudChange) {
            // The answer already goes out at the new rate.
            m_baud = kBaudRates[(byte >> 1) & 3];
            ++m_counts.baudChanges;
        }
        answer(writeAnswer(byte), answers);
        return;
    }
    const int function = (byte >> 5) & 3;
    const int speed = (byte >> 2) & 3;
    switch (function) {
    case 0: { // single bit
        const int line = slot((byte >> 4) & 1);
        answer(bitAnswer(byte, line), answers);
        return;
    }
    case 1: // search accelerator on or off
        m_accelerator = ((byte >> 4) & 1) != 0;
        return;
    case 2: { // reset
        ++m_counts.resets;
        m_busyUntil += kResetSeconds;
        ResetAnswer reset;
        reset.supplyPresent = m_supplyPresent;
        reset.revision = kRevision;
        if (m_shorted) {
            reset.result = ResetResult::Shorted;
        } else {
            reset.result = m_bench.resetLine() ? ResetResult::Presence : ResetResult::NoPresence;
        }
        answer(encodeResetAnswer(reset), answers);
        return;
    }
    default:
        break;
    }
    if (speed == 3) {
        // The pulse: 12 V from VPP (when a supply is there) or the 5 V pull-up.
        m_pulseCommand = byte;
        m_pulse12V = ((byte >> 4) & 1) != 0;
        ++m_counts.pulses;
        const int duration = m_parameters[static_cast<std::size_t>(
            m_pulse12V ? Parameter::ProgrammingPulseDuration : Parameter::StrongPullupDuration)];
        m_pulse12V = m_pulse12V && m_supplyPresent && !m_shorted;
        m_pulseStart = m_now;
        m_pulseOn = true;
        if (m_pulse12V) {
            m_bench.setVpp(true);
        }
        if (duration != kUnlimitedDuration) {
            // A timed pulse is over before anything else is taken in (32 us to 2 ms for 12 V).
            endPulse(m_now + (32e-6 * (1 << duration)), answers);
        } else {
            m_busyUntil = std::numeric_limits<double>::infinity();
        }
        return;
    }
    if (byte == kTerminatePulse || byte == kCommandMode) {
        return; // nothing to end, already in command mode
    }
    m_dataMode = true;
}

} // namespace palisade::line_driver
