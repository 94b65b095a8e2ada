#include "device/adapter.h"

namespace palisade {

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

} // namespace palisade
