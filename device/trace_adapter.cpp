#include "device/trace_adapter.h"

#include "device/crc8.h"

#include <cstdio>
#include <ostream>

namespace palisade {

std::string formatTraceOp(const TraceEntry& entry) {
    switch (entry.op) {
    case TraceEntry::Op::Reset:
        if (entry.value == Adapter::kResetShorted) {
            return "reset shorted";
        }
        return "reset " + std::to_string(entry.value == Adapter::kPresence ? 1 : 0);
    case TraceEntry::Op::Write:
        return "write " + HexByteText(entry.value & 0xFF);
    case TraceEntry::Op::Read:
        return "read " + HexByteText(entry.value & 0xFF);
    case TraceEntry::Op::WriteBit:
        return "writebit " + std::to_string(entry.value != 0 ? 1 : 0);
    case TraceEntry::Op::ReadBit:
        return "readbit " + std::to_string(entry.value != 0 ? 1 : 0);
    case TraceEntry::Op::Vpp:
        return std::string("vpp ") + (entry.value != 0 ? "on" : "off");
    }
    return {};
}

std::string formatTraceEntry(const TraceEntry& entry) {
    char time[32];
    std::snprintf(time, sizeof time, "%.6f", entry.time);
    return std::string(time) + " " + formatTraceOp(entry);
}

TraceAdapter::TraceAdapter(Adapter& inner, Clock& clock, std::ostream* sink)
    : m_inner(inner), m_clock(clock), m_sink(sink), m_start(clock.now()) {}

void TraceAdapter::record(TraceEntry::Op op, int value) {
    TraceEntry entry{m_clock.now() - m_start, op, value};
    if (m_sink != nullptr) {
        *m_sink << formatTraceEntry(entry) << '\n';
        m_sink->flush();
    }
    m_entries.push_back(entry);
}

void TraceAdapter::AdapterListFree(std::int32_t selector, std::int32_t& count, std::string& names) {
    m_inner.AdapterListFree(selector, count, names);
}

std::int16_t TraceAdapter::AdapterOpen(const std::string& name) {
    return m_inner.AdapterOpen(name);
}

std::int16_t TraceAdapter::AdapterRead(std::int32_t protocol, std::int16_t mode, std::int16_t& value) {
    const auto status = m_inner.AdapterRead(protocol, mode, value);
    switch (mode) {
    case kModeReset:
        record(TraceEntry::Op::Reset, value);
        break;
    case kModeByte:
        record(TraceEntry::Op::Read, value);
        break;
    default:
        record(TraceEntry::Op::ReadBit, value != 0 ? 1 : 0);
        break;
    }
    return status;
}

std::int16_t TraceAdapter::AdapterWrite(std::int32_t protocol, std::int16_t mode, std::int16_t value) {
    record(mode == kModeByte ? TraceEntry::Op::Write : TraceEntry::Op::WriteBit, value);
    return m_inner.AdapterWrite(protocol, mode, value);
}

std::int16_t TraceAdapter::AdapterPulse(std::int32_t zero, std::int16_t level, std::int16_t& word1,
                                        std::int16_t& word2) {
    record(TraceEntry::Op::Vpp, level);
    return m_inner.AdapterPulse(zero, level, word1, word2);
}

void TraceAdapter::AdapterClose() {
    m_inner.AdapterClose();
}

std::vector<std::string> TraceAdapter::ops() const {
    std::vector<std::string> out;
    out.reserve(m_entries.size());
    for (const auto& e : m_entries) {
        out.push_back(formatTraceOp(e));
    }
    return out;
}

std::vector<int> TraceAdapter::writtenBytes() const {
    std::vector<int> out;
    for (const auto& e : m_entries) {
        if (e.op == TraceEntry::Op::Write) {
            out.push_back(e.value & 0xFF);
        }
    }
    return out;
}

} // namespace palisade
