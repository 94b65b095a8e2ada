#include "device/no_adapter.h"

namespace palisade {

DriverStatus NoAdapter::exchangeBytes(std::span<BusByte> run) {
    for (auto& byte : run) {
        if (byte.kind == BusByte::Kind::Read) {
            byte.value = 0xFF;
        }
    }
    return DriverStatus::NotOpen;
}

DriverStatus NoAdapter::exchangeBits(std::span<BusBit> run) {
    for (auto& bit : run) {
        if (bit.kind == BusBit::Kind::Read) {
            bit.value = 1;
        }
    }
    return DriverStatus::NotOpen;
}

} // namespace palisade
