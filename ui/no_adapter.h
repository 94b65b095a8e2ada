#pragma once

#include "device/adapter.h"

namespace palisade::ui {

// Stands in when the adapter choice could not be honoured: it offers no adapter, so start-up
// reports the USB error and the window runs without a bus, as with nothing plugged in.
class NoAdapter final : public Adapter {
public:
    void AdapterListFree(std::int32_t selector, std::int32_t& count, std::string& names) override;
    std::int16_t AdapterOpen(const std::string& name) override;
    std::int16_t AdapterRead(std::int32_t protocol, std::int16_t mode, std::int16_t& value) override;
    std::int16_t AdapterWrite(std::int32_t protocol, std::int16_t mode, std::int16_t value) override;
    std::int16_t AdapterPulse(std::int32_t zero, std::int16_t level, std::int16_t& word1,
                              std::int16_t& word2) override;
    void AdapterClose() override {}
    std::string displayName() const override { return {}; }
    bool canProgram() const override { return false; }
};

} // namespace palisade::ui
