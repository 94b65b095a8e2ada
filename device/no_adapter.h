#pragma once

#include "device/adapter.h"

namespace palisade {

// Stands in when the adapter choice could not be honoured: it offers no adapter, so start-up
// reports the USB error and the window runs without a bus, as with nothing plugged in.
class NoAdapter final : public Adapter {
public:
    // An idle line: no presence, every slot reads 1, nothing can be switched.
    ResetResult reset() override { return ResetResult::NoPresence; }
    DriverStatus exchangeBytes(std::span<BusByte> run) override;
    DriverStatus exchangeBits(std::span<BusBit> run) override;
    DriverStatus setProgrammingVoltage(bool on) override {
        return on ? DriverStatus::NotOpen : DriverStatus::Ok;
    }
    std::string displayName() const override { return {}; }
    bool canProgram() const override { return false; }
};

} // namespace palisade
