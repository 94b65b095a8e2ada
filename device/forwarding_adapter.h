#pragma once

#include "device/adapter.h"

#include <string>
#include <vector>

namespace palisade {

// An adapter that passes every operation to the one it wraps: the base of decorators (the bus
// trace, and adapters in tests that act between operations).
class ForwardingAdapter : public Adapter {
public:
    explicit ForwardingAdapter(Adapter& inner) : m_inner(inner) {}

    std::vector<std::string> listFree() override { return m_inner.listFree(); }
    DriverStatus open(const std::string& name) override { return m_inner.open(name); }
    void close() override { m_inner.close(); }
    ResetResult reset() override { return m_inner.reset(); }
    DriverStatus exchangeBytes(std::span<BusByte> run) override { return m_inner.exchangeBytes(run); }
    DriverStatus exchangeBits(std::span<BusBit> run) override { return m_inner.exchangeBits(run); }
    DriverStatus setProgrammingVoltage(bool on) override { return m_inner.setProgrammingVoltage(on); }
    std::string displayName() const override { return m_inner.displayName(); }
    bool canProgram() const override { return m_inner.canProgram(); }
    std::string lastError() const override { return m_inner.lastError(); }
    std::vector<std::string> takeNotices() override { return m_inner.takeNotices(); }

    Adapter& inner() { return m_inner; }

private:
    Adapter& m_inner;
};

} // namespace palisade
