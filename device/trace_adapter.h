#pragma once

#include "device/adapter.h"
#include "device/clock.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace palisade {

// One adapter operation as it went over the bus.
struct TraceEntry {
    enum class Op { Reset, Write, Read, WriteBit, ReadBit, Vpp };
    double time = 0.0; // seconds since the trace started
    Op op = Op::Reset;
    int value = 0; // presence 1/0, byte, bit, or voltage 1 on / 0 off

    bool operator==(const TraceEntry&) const = default;
};

// "<seconds, 6 decimals> <op> [value]", e.g. "0.140000 write CC" or "0.210000 vpp on".
std::string formatTraceEntry(const TraceEntry& entry);
// The operation part alone ("write CC"), for comparing byte sequences without times.
std::string formatTraceOp(const TraceEntry& entry);

// Records every operation of the adapter it wraps, with the bus clock's time, and optionally
// writes each as a line to a stream (PALISADE_TRACE).
class TraceAdapter final : public Adapter {
public:
    TraceAdapter(Adapter& inner, Clock& clock, std::ostream* sink = nullptr);

    void AdapterListFree(std::int32_t selector, std::int32_t& count, std::string& names) override;
    std::int16_t AdapterOpen(const std::string& name) override;
    std::int16_t AdapterRead(std::int32_t protocol, std::int16_t mode, std::int16_t& value) override;
    std::int16_t AdapterWrite(std::int32_t protocol, std::int16_t mode, std::int16_t value) override;
    std::int16_t AdapterPulse(std::int32_t zero, std::int16_t level, std::int16_t& word1,
                              std::int16_t& word2) override;
    void AdapterClose() override;
    std::string displayName() const override { return m_inner.displayName(); }
    bool canProgram() const override { return m_inner.canProgram(); }
    std::string lastError() const override { return m_inner.lastError(); }
    std::vector<std::string> takeNotices() override { return m_inner.takeNotices(); }

    const std::vector<TraceEntry>& entries() const { return m_entries; }
    void clear() { m_entries.clear(); }
    // Operations only, one per entry ("reset 1", "write 33", ...).
    std::vector<std::string> ops() const;
    // Writes (bytes only) in order, for comparing what the tool sent.
    std::vector<int> writtenBytes() const;
    Adapter& inner() { return m_inner; }

private:
    void record(TraceEntry::Op op, int value);

    Adapter& m_inner;
    Clock& m_clock;
    std::ostream* m_sink;
    double m_start;
    std::vector<TraceEntry> m_entries;
};

} // namespace palisade
