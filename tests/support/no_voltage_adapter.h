#pragma once

#include "device/adapter.h"

#include <string>

namespace palisade::testing_support {

// The adapter it wraps, less the programming-voltage switch: what a converter without one looks
// like to the pages, so that every programming action can be shown to stop before sending anything.
class NoVoltageAdapter final : public Adapter {
public:
    explicit NoVoltageAdapter(Adapter& inner) : m_inner(inner) {}
    void AdapterListFree(std::int32_t selector, std::int32_t& count, std::string& names) override {
        m_inner.AdapterListFree(selector, count, names);
    }
    std::int16_t AdapterOpen(const std::string& name) override { return m_inner.AdapterOpen(name); }
    std::int16_t AdapterRead(std::int32_t protocol, std::int16_t mode, std::int16_t& value) override {
        return m_inner.AdapterRead(protocol, mode, value);
    }
    std::int16_t AdapterWrite(std::int32_t protocol, std::int16_t mode, std::int16_t value) override {
        return m_inner.AdapterWrite(protocol, mode, value);
    }
    std::int16_t AdapterPulse(std::int32_t zero, std::int16_t level, std::int16_t& word1,
                              std::int16_t& word2) override {
        return m_inner.AdapterPulse(zero, level, word1, word2);
    }
    void AdapterClose() override { m_inner.AdapterClose(); }
    std::string displayName() const override { return m_inner.displayName(); }
    bool canProgram() const override { return false; }

private:
    Adapter& m_inner;
};

} // namespace palisade::testing_support
