#pragma once

#include "device/adapter.h"
#include "vorlink/vorlink.h"

#include <cstdint>
#include <deque>
#include <sstream>
#include <string>
#include <vector>

namespace palisade::testing_support {

// An adapter whose answers a test scripts in advance, as the adapter component would report them;
// it records what the tool asked for.
class ScriptedAdapter final : public Adapter {
public:
    std::int32_t freeCount = 1;
    std::string freeNames = "Scripted adapter";
    std::int16_t openResult = 0;
    std::vector<std::string> opened;
    // Consumed by every read, in order, as component values: a reset's 1 is presence and -1 a
    // shorted bus, a slot's value is rounded as the component's would be. 0xFF when empty.
    std::deque<std::int16_t> answers;
    std::vector<std::pair<int, int>> writes; // (mode, value)
    std::vector<int> pulses;

    std::vector<std::string> listFree() override {
        std::vector<std::string> names;
        std::istringstream list(freeNames);
        for (std::string name; std::getline(list, name, ',');) {
            names.push_back(name);
        }
        names.resize(static_cast<std::size_t>(freeCount < 0 ? 0 : freeCount));
        return names;
    }
    DriverStatus open(const std::string& name) override {
        opened.push_back(name);
        return openResult == 0 ? DriverStatus::Ok : DriverStatus::Refused;
    }
    ResetResult reset() override {
        const auto value = next();
        return value == Vorlink::kPresence       ? ResetResult::Presence
               : value == Vorlink::kResetShorted ? ResetResult::Shorted
                                                 : ResetResult::NoPresence;
    }
    DriverStatus exchangeBytes(std::span<BusByte> run) override {
        for (auto& byte : run) {
            if (byte.kind == BusByte::Kind::Read) {
                byte.value = static_cast<std::uint8_t>(next() & 0xFF);
            } else {
                writes.emplace_back(Vorlink::kModeByte, byte.value);
            }
        }
        return DriverStatus::Ok;
    }
    DriverStatus exchangeBits(std::span<BusBit> run) override {
        for (auto& bit : run) {
            if (bit.kind == BusBit::Kind::Read) {
                bit.value = static_cast<std::uint8_t>(Vorlink::slotValueBit(next()));
            } else {
                writes.emplace_back(Vorlink::kModeBit, bit.value);
            }
        }
        return DriverStatus::Ok;
    }
    // What switching the voltage on reports; a failure leaves it on, as a driver that lost its link
    // halfway through the switch may.
    DriverStatus voltageOnStatus = DriverStatus::Ok;
    DriverStatus setProgrammingVoltage(bool on) override {
        pulses.push_back(on ? 1 : 0);
        return on ? voltageOnStatus : DriverStatus::Ok;
    }
    std::string displayName() const override { return freeNames; }

private:
    std::int16_t next() {
        std::int16_t value = 0xFF;
        if (!answers.empty()) {
            value = answers.front();
            answers.pop_front();
        }
        return value;
    }
};

} // namespace palisade::testing_support
