#include "device/adapter.h"

#include <algorithm>
#include <cmath>

namespace palisade {

int slotValueBit(std::int16_t value) {
    const double rounded = std::nearbyint(static_cast<double>(value) / 128.0);
    return std::clamp(static_cast<int>(rounded), 0, 1);
}

std::int16_t statusCode(DriverStatus status) {
    switch (status) {
    case DriverStatus::Ok:
        return Adapter::kStatusOk;
    case DriverStatus::NotOpen:
        return 1;
    case DriverStatus::Refused:
        return -1;
    case DriverStatus::TransportError:
        return 2;
    }
    return -1;
}

DriverStatus Adapter::searchPass(SearchPass& pass) {
    pass.positions = 0;
    pass.reset = reset();
    if (pass.reset != ResetResult::Presence) {
        return pass.reset == ResetResult::TransportError ? DriverStatus::TransportError : DriverStatus::Ok;
    }
    BusByte command = BusByte::write(SearchPass::kSearchRom);
    if (const auto status = exchangeBytes(std::span(&command, 1)); status != DriverStatus::Ok) {
        return status;
    }
    for (int i = 0; i < SearchPass::kPositions; ++i) {
        const auto at = static_cast<std::size_t>(i);
        BusBit bit = BusBit::read();
        BusBit complement = BusBit::read();
        if (const auto status = exchangeBits(std::span(&bit, 1)); status != DriverStatus::Ok) {
            return status;
        }
        if (const auto status = exchangeBits(std::span(&complement, 1)); status != DriverStatus::Ok) {
            return status;
        }
        if (bit.value == 1 && complement.value == 1) {
            return DriverStatus::Ok;
        }
        pass.conflict[at] = bit.value == 0 && complement.value == 0;
        pass.taken[at] = pass.conflict[at] ? pass.preferred[at] : bit.value;
        BusBit direction = BusBit::write(pass.taken[at]);
        if (const auto status = exchangeBits(std::span(&direction, 1)); status != DriverStatus::Ok) {
            return status;
        }
        pass.positions = i + 1;
    }
    return DriverStatus::Ok;
}

void Adapter::AdapterListFree(std::int32_t, std::int32_t& count, std::string& names) {
    const auto free = listFree();
    names.clear();
    for (const auto& name : free) {
        names += (names.empty() ? "" : ",") + name;
    }
    count = static_cast<std::int32_t>(free.size());
}

std::int16_t Adapter::AdapterOpen(const std::string& name) {
    return statusCode(open(name));
}

std::int16_t Adapter::AdapterRead(std::int32_t protocol, std::int16_t mode, std::int16_t& value) {
    // A refused call leaves the value alone; one that ran and failed gives the idle line's answer.
    if (protocol != kProtocolSingleWire || mode < kModeBit || mode > kModeReset) {
        return statusCode(DriverStatus::Refused);
    }
    value = mode == kModeReset ? 0 : (mode == kModeByte ? 0xFF : kBitOne);
    switch (mode) {
    case kModeReset:
        switch (reset()) {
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
        const auto status = exchangeBytes(std::span(&byte, 1));
        if (status == DriverStatus::Ok) {
            value = byte.value;
        }
        return statusCode(status);
    }
    case kModeBit: {
        BusBit bit = BusBit::read();
        const auto status = exchangeBits(std::span(&bit, 1));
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

std::int16_t Adapter::AdapterWrite(std::int32_t protocol, std::int16_t mode, std::int16_t value) {
    if (protocol != kProtocolSingleWire) {
        return statusCode(DriverStatus::Refused);
    }
    if (mode == kModeByte) {
        BusByte byte = BusByte::write(static_cast<std::uint8_t>(value & 0xFF));
        return statusCode(exchangeBytes(std::span(&byte, 1)));
    }
    if (mode == kModeBit) {
        BusBit bit = BusBit::write(value);
        return statusCode(exchangeBits(std::span(&bit, 1)));
    }
    return statusCode(DriverStatus::Refused);
}

std::int16_t Adapter::AdapterPulse(std::int32_t, std::int16_t level, std::int16_t&, std::int16_t&) {
    return statusCode(setProgrammingVoltage(level != 0));
}

void Adapter::AdapterClose() {
    close();
}

} // namespace palisade
