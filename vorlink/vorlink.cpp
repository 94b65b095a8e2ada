#include "vorlink/vorlink.h"

#include <algorithm>
#include <cmath>
#include <span>

namespace palisade {

int Vorlink::slotValueBit(std::int16_t value) {
    const double rounded = std::nearbyint(static_cast<double>(value) / 128.0);
    return std::clamp(static_cast<int>(rounded), 0, 1);
}

std::int16_t Vorlink::statusCode(DriverStatus status) {
    switch (status) {
    case DriverStatus::Ok:
        return kStatusOk;
    case DriverStatus::NotOpen:
        return 1;
    case DriverStatus::Refused:
        return -1;
    case DriverStatus::TransportError:
        return 2;
    }
    return -1;
}

void Vorlink::AdapterListFree(std::int32_t, std::int32_t& count, std::string& names) {
    const auto free = m_driver.listFree();
    names.clear();
    for (const auto& name : free) {
        names += (names.empty() ? "" : ",") + name;
    }
    count = static_cast<std::int32_t>(free.size());
}

std::int16_t Vorlink::AdapterOpen(const std::string& name) {
    return statusCode(m_driver.open(name));
}

std::int16_t Vorlink::AdapterRead(std::int32_t protocol, std::int16_t mode, std::int16_t& value) {
    // A refused call leaves the value alone; one that ran and failed gives the idle line's answer.
    if (protocol != kProtocolSingleWire || mode < kModeBit || mode > kModeReset) {
        return statusCode(DriverStatus::Refused);
    }
    value = mode == kModeReset ? 0 : (mode == kModeByte ? 0xFF : kBitOne);
    switch (mode) {
    case kModeReset:
        switch (m_driver.reset()) {
        case ResetResult::Presence:
            value = kPresence;
            return kStatusOk;
        case ResetResult::NoPresence:
            return kStatusOk;
        case ResetResult::Shorted:
            value = kResetShorted;
            return kStatusOk;
        case ResetResult::TransportError:
            return statusCode(DriverStatus::TransportError);
        }
        break;
    case kModeByte: {
        BusByte byte = BusByte::read();
        const auto status = m_driver.exchangeBytes(std::span(&byte, 1));
        if (status == DriverStatus::Ok) {
            value = byte.value;
        }
        return statusCode(status);
    }
    case kModeBit: {
        BusBit bit = BusBit::read();
        const auto status = m_driver.exchangeBits(std::span(&bit, 1));
        if (status == DriverStatus::Ok) {
            value = bit.value != 0 ? kBitOne : 0;
        }
        return statusCode(status);
    }
    default:
        break;
    }
    return statusCode(DriverStatus::Refused);
}

std::int16_t Vorlink::AdapterWrite(std::int32_t protocol, std::int16_t mode, std::int16_t value) {
    if (protocol != kProtocolSingleWire) {
        return statusCode(DriverStatus::Refused);
    }
    if (mode == kModeByte) {
        BusByte byte = BusByte::write(static_cast<std::uint8_t>(value & 0xFF));
        return statusCode(m_driver.exchangeBytes(std::span(&byte, 1)));
    }
    if (mode == kModeBit) {
        BusBit bit = BusBit::write(value);
        return statusCode(m_driver.exchangeBits(std::span(&bit, 1)));
    }
    return statusCode(DriverStatus::Refused);
}

std::int16_t Vorlink::AdapterPulse(std::int32_t, std::int16_t level, std::int16_t&, std::int16_t&) {
    return statusCode(m_driver.setProgrammingVoltage(level != 0));
}

void Vorlink::AdapterClose() {
    m_driver.close();
}

} // namespace palisade
