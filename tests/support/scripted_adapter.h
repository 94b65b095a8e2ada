#pragma once

#include "device/adapter.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace palisade::testing_support {

// An adapter whose answers a test scripts in advance; it records what the tool asked for.
class ScriptedAdapter final : public Adapter {
public:
    std::int32_t freeCount = 1;
    std::string freeNames = "Scripted adapter";
    std::int16_t openResult = 0;
    std::vector<std::string> opened;
    std::deque<std::int16_t> answers;        // consumed by every read, in order; 0xFF when empty
    std::vector<std::pair<int, int>> writes; // (mode, value)
    std::vector<int> pulses;

    void AdapterListFree(std::int32_t, std::int32_t& count, std::string& names) override {
        count = freeCount;
        names = freeNames;
    }
    std::int16_t AdapterOpen(const std::string& name) override {
        opened.push_back(name);
        return openResult;
    }
    std::int16_t AdapterRead(std::int32_t, std::int16_t, std::int16_t& value) override {
        value = 0xFF;
        if (!answers.empty()) {
            value = answers.front();
            answers.pop_front();
        }
        return 0;
    }
    std::int16_t AdapterWrite(std::int32_t, std::int16_t mode, std::int16_t value) override {
        writes.emplace_back(mode, value);
        return 0;
    }
    std::int16_t AdapterPulse(std::int32_t, std::int16_t level, std::int16_t&, std::int16_t&) override {
        pulses.push_back(level);
        return 0;
    }
    void AdapterClose() override {}
    std::string displayName() const override { return freeNames; }
};

} // namespace palisade::testing_support
