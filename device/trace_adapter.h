#pragma once

#include "device/clock.h"
#include "device/forwarding_adapter.h"

#include <fstream>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

namespace palisade {

// One adapter operation as it went over the bus.
struct TraceEntry {
    enum class Op { Reset, Write, Read, WriteBit, ReadBit, Vpp };
    // What a reset found.
    static constexpr int kPresence = 1;
    static constexpr int kNoPresence = 0;
    static constexpr int kShorted = -1; // the line stayed low: nobody can answer
    double time = 0.0; // seconds since the trace started
    Op op = Op::Reset;
    int value = 0; // a reset's kPresence/kNoPresence/kShorted, byte, bit, or voltage 1 on / 0 off

    bool operator==(const TraceEntry&) const = default;
};

// "<seconds, 6 decimals> <op> [value]", e.g. "0.140000 write CC" or "0.210000 vpp on".
std::string formatTraceEntry(const TraceEntry& entry);
// The operation part alone ("write CC"), for comparing byte sequences without times.
std::string formatTraceOp(const TraceEntry& entry);

// Records every operation of the adapter it wraps, with the bus clock's time, and optionally
// writes each as a line to a stream (PALISADE_TRACE). A stream that fails is said once through
// takeNotices() and written no more; the operations go on, and stay recorded in entries().
class TraceAdapter final : public ForwardingAdapter {
public:
    // `sinkName` names the stream in the notice when writing to it fails (the trace file).
    TraceAdapter(Adapter& inner, Clock& clock, std::ostream* sink = nullptr, std::string sinkName = {});

    ResetResult reset() override;
    DriverStatus exchangeBytes(std::span<BusByte> run) override;
    DriverStatus exchangeBits(std::span<BusBit> run) override;
    DriverStatus setProgrammingVoltage(bool on) override;
    // A driver that searches by itself gets the pass whole; the trace then shows the slots the
    // pass made, as a slot-by-slot pass would have recorded them.
    DriverStatus searchPass(SearchPass& pass) override;
    bool searchesByItself() const override { return m_innerSearches; }
    // The trace's own notice first (once), then the adapter's.
    std::vector<std::string> takeNotices() override;

    const std::vector<TraceEntry>& entries() const { return m_entries; }
    void clear() { m_entries.clear(); }
    // Operations only, one per entry ("reset 1", "write 33", ...).
    std::vector<std::string> ops() const;
    // Writes (bytes only) in order, for comparing what the tool sent.
    std::vector<int> writtenBytes() const;
    // False once writing to the stream has failed.
    bool sinkWorking() const { return m_sink != nullptr && !m_sinkFailed; }

private:
    void record(TraceEntry::Op op, int value, double time);
    // Hands the run on through `exchange` and records its slots.
    template <class Slot, class Exchange>
    DriverStatus traceRun(std::span<Slot> run, Exchange exchange, TraceEntry::Op writeOp,
                          TraceEntry::Op readOp);

    Clock& m_clock;
    std::ostream* m_sink;
    std::string m_sinkName;
    bool m_sinkFailed = false;
    double m_start;
    bool m_innerSearches;
    std::vector<TraceEntry> m_entries;
    std::vector<std::string> m_notices;
};

// Opens `path` for the trace, emptied. Returns the user's message when it cannot, with the
// system's reason ("No such file or directory" for a missing folder), or "" when it opened.
std::string openTraceFile(const std::string& path, std::ofstream& stream);

} // namespace palisade
