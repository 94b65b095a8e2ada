#include "device/trace_adapter.h"

#include "device/crc8.h"
#include "device/hex_digits.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>

namespace palisade {

namespace {

int resetValue(ResetResult result) {
    switch (result) {
    case ResetResult::Presence:
        return TraceEntry::kPresence;
    case ResetResult::Shorted:
        return TraceEntry::kShorted;
    case ResetResult::NoPresence:
    case ResetResult::TransportError:
        break;
    }
    return TraceEntry::kNoPresence;
}

int traceValue(const BusByte& byte) {
    return byte.value;
}

int traceValue(const BusBit& bit) {
    return bit.value != 0 ? 1 : 0;
}

} // namespace

std::string formatTraceOp(const TraceEntry& entry) {
    switch (entry.op) {
    case TraceEntry::Op::Reset:
        if (entry.value == TraceEntry::kShorted) {
            return "reset shorted";
        }
        return "reset " + std::to_string(entry.value == TraceEntry::kPresence ? 1 : 0);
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

TraceAdapter::TraceAdapter(Adapter& inner, Clock& clock, std::ostream* sink, std::string sinkName)
    : ForwardingAdapter(inner), m_clock(clock), m_sink(sink), m_sinkName(std::move(sinkName)),
      m_start(clock.now()), m_innerSearches(inner.searchesByItself()) {}

void TraceAdapter::record(TraceEntry::Op op, int value, double time) {
    TraceEntry entry{time - m_start, op, value};
    if (m_sink != nullptr && !m_sinkFailed) {
        errno = 0;
        *m_sink << formatTraceEntry(entry) << '\n';
        m_sink->flush();
        if (!*m_sink) {
            const int error = errno;
            m_sinkFailed = true;
            const std::string where = m_sinkName.empty() ? std::string("its file") : m_sinkName;
            const std::string line = formatTraceEntry(entry);
            m_notices.push_back("The bus trace could not be written to " + where + " (" +
                                (error != 0 ? std::strerror(error) : "the write failed") +
                                "); it ends before the line \"" + line + "\". The tool goes on without it.");
        }
    }
    m_entries.push_back(entry);
}

std::vector<std::string> TraceAdapter::takeNotices() {
    auto notices = std::move(m_notices);
    m_notices.clear();
    for (auto& notice : inner().takeNotices()) {
        notices.push_back(std::move(notice));
    }
    return notices;
}

ResetResult TraceAdapter::reset() {
    const auto result = inner().reset();
    record(TraceEntry::Op::Reset, resetValue(result), m_clock.now());
    return result;
}

template <class Slot, class Exchange>
DriverStatus TraceAdapter::traceRun(std::span<Slot> run, Exchange exchange, TraceEntry::Op writeOp,
                                    TraceEntry::Op readOp) {
    // Slots sent before the first read carry the time they went out, the rest the time their
    // answers were in, so the file's times never run backwards.
    const double sent = m_clock.now();
    const auto status = exchange(run);
    const double answered = m_clock.now();
    bool readSeen = false;
    for (const auto& slot : run) {
        const bool read = slot.kind == Slot::Kind::Read;
        readSeen = readSeen || read;
        record(read ? readOp : writeOp, traceValue(slot), readSeen ? answered : sent);
    }
    return status;
}

DriverStatus TraceAdapter::exchangeBytes(std::span<BusByte> run) {
    return traceRun(
        run, [this](std::span<BusByte> bytes) { return inner().exchangeBytes(bytes); }, TraceEntry::Op::Write,
        TraceEntry::Op::Read);
}

DriverStatus TraceAdapter::exchangeBits(std::span<BusBit> run) {
    return traceRun(
        run, [this](std::span<BusBit> bits) { return inner().exchangeBits(bits); }, TraceEntry::Op::WriteBit,
        TraceEntry::Op::ReadBit);
}

DriverStatus TraceAdapter::setProgrammingVoltage(bool on) {
    record(TraceEntry::Op::Vpp, on ? 1 : 0, m_clock.now());
    return inner().setProgrammingVoltage(on);
}

DriverStatus TraceAdapter::searchPass(SearchPass& pass) {
    if (!m_innerSearches) {
        return Adapter::searchPass(pass);
    }
    const auto status = inner().searchPass(pass);
    const double answered = m_clock.now();
    record(TraceEntry::Op::Reset, resetValue(pass.reset), answered);
    if (pass.reset != ResetResult::Presence) {
        return status;
    }
    record(TraceEntry::Op::Write, SearchPass::kSearchRom, answered);
    for (int i = 0; i < pass.positions; ++i) {
        const auto at = static_cast<std::size_t>(i);
        const int bit = pass.conflict[at] ? 0 : pass.taken[at];
        const int complement = pass.conflict[at] ? 0 : pass.taken[at] ^ 1;
        record(TraceEntry::Op::ReadBit, bit, answered);
        record(TraceEntry::Op::ReadBit, complement, answered);
        record(TraceEntry::Op::WriteBit, pass.taken[at], answered);
    }
    if (status == DriverStatus::Ok && pass.positions < SearchPass::kPositions) {
        record(TraceEntry::Op::ReadBit, 1, answered);
        record(TraceEntry::Op::ReadBit, 1, answered);
    }
    return status;
}

std::string openTraceFile(const std::string& path, std::ofstream& stream) {
    errno = 0;
    stream.open(path, std::ios::out | std::ios::trunc);
    if (stream) {
        return {};
    }
    const int error = errno;
    return "Cannot write the bus trace to " + path + ": " +
           (error != 0 ? std::string(std::strerror(error)) : std::string("it could not be opened")) + ".";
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
