#include "cli/session.h"

#include "device/crc8.h"
#include "device/device_texts.h"
#include "device/hex_digits.h"

#include <fstream>
#include <iostream>

namespace palisade::cli {

TraceFilter::int_type TraceFilter::overflow(int_type ch) {
    if (traits_type::eq_int_type(ch, traits_type::eof())) {
        return traits_type::not_eof(ch);
    }
    const char c = traits_type::to_char_type(ch);
    m_line += c;
    if (c == '\n') {
        if (m_redacted) {
            const auto op = m_line.find(' ');
            const auto value = m_line.rfind(' ');
            const std::string name =
                op == std::string::npos ? std::string() : m_line.substr(op + 1, value - op - 1);
            if (name == "write" || name == "read") {
                m_line = m_line.substr(0, value + 1) + "**\n";
            }
        }
        m_sink << m_line;
        m_line.clear();
    }
    return ch;
}

int TraceFilter::sync() {
    m_sink.flush();
    return m_sink ? 0 : -1;
}

Progress::Progress(std::ostream& err, bool enabled, std::string label, int total)
    : m_err(err), m_enabled(enabled && total > 0), m_label(std::move(label)), m_total(total) {
    step(0);
}

Progress::~Progress() {
    if (m_drawn) {
        m_err << "\n";
        m_err.flush();
    }
}

void Progress::step(int done) {
    if (!m_enabled) {
        return;
    }
    constexpr int kWidth = 30;
    const int filled = done * kWidth / m_total;
    m_err << "\r" << m_label << " [" << std::string(static_cast<std::size_t>(filled), '#')
          << std::string(static_cast<std::size_t>(kWidth - filled), '.') << "] " << done << "/" << m_total;
    m_err.flush();
    m_drawn = true;
}

Session::Session(CliEnvironment& environment, GlobalOptions options)
    : m_environment(environment), m_options(std::move(options)) {}

void Session::checkDeviceOption() {
    if (m_options.device.empty()) {
        return;
    }
    const std::optional<RomId> given = RomId::parse(m_options.device);
    if (!given) {
        throw Failure(kExitUsage, "--device takes an ID of 16 hex digits as the window shows it (CRC first, "
                                  "family code last; blanks allowed), not \"" +
                                      m_options.device + "\".");
    }
    switch (checkRomId(*given)) {
    case RomIdCheck::Valid:
    case RomIdCheck::Blank:
        break;
    case RomIdCheck::BusOrderGiven:
        throw Failure(kExitUsage, "The --device ID " + given->text() +
                                      " has a wrong CRC; it looks like the ID in bus order (family code "
                                      "first). As the window shows it, CRC first: --device " +
                                      given->reversed().digits());
    case RomIdCheck::WrongCrc:
        throw Failure(kExitUsage,
                      "The --device ID " + given->text() + " has a wrong CRC: the other seven bytes give " +
                          HexByteText(given->expectedCrc()) + ", not " + HexByteText(given->crc()) +
                          ". Check the ID (CRC first, family code last, as the window shows it).");
    }
    m_givenId = given;
}

Session::~Session() {
    // Every pulse of the core switches the voltage off again itself; closing takes it off as well.
    if (m_bus && m_bus->isOpen()) {
        m_bus->adapter().close();
    }
    if (m_traceStream) {
        m_traceStream->flush();
    }
}

void Session::finishPulse() {
    if (m_bus) {
        m_bus->finishPulse();
    }
}

void Session::open() {
    const std::string choice =
        m_options.adapter.empty() ? m_environment.fromEnvironment.adapterChoice : m_options.adapter;
    const std::string traceFile =
        m_options.trace.empty() ? m_environment.fromEnvironment.traceFile : m_options.trace;
    try {
        m_adapter = m_environment.registry.create(choice, m_environment.clock);
    } catch (const AdapterChoiceError& error) {
        throw Failure(kExitAdapterFailed, error.what());
    }
    Adapter* adapter = m_adapter.get();
    if (!traceFile.empty()) {
        m_traceFileOwned = std::make_unique<std::ofstream>();
        if (const auto failure = openTraceFile(traceFile, *m_traceFileOwned); !failure.empty()) {
            throw Failure(kExitAdapterFailed, failure);
        }
        m_traceFilter = std::make_unique<TraceFilter>(*m_traceFileOwned);
        m_traceStream = std::make_unique<std::ostream>(m_traceFilter.get());
        m_trace =
            std::make_unique<TraceAdapter>(*adapter, m_environment.clock, m_traceStream.get(), traceFile);
        adapter = m_trace.get();
    }
    m_bus = std::make_unique<Bus>(*adapter, m_environment.clock);
    m_bus->setPacing(Pacing::ChipOnly);
    if (!OpenFirstFreeDevice(*m_bus)) {
        std::string why = adapter->lastError();
        passNotices();
        throw Failure(kExitAdapterFailed, "Cannot open the adapter " +
                                              (choice.empty() ? std::string("sim") : choice) +
                                              (why.empty() ? std::string(".") : ": " + why));
    }
    m_adapterName = adapter->displayName();
}

void Session::selectDevice(bool requireLone) {
    if (m_givenId && !requireLone) {
        m_device.mode = DeviceMode::Multiple;
        m_device.SelectedRomId = *m_givenId;
        m_deviceId = m_givenId->text();
        m_deviceRomId = *m_givenId;
        m_matchedById = true;
        if (m_givenId->isBlank()) {
            note(m_deviceId + ": " + device_text::kBlankRomId + ".");
        }
        return;
    }
    const SearchResult search = searchBus(*m_bus);
    passNotices();
    selectFrom(search, requireLone);
}

bool Session::selectArrivedChip() {
    SearchResult search = searchBus(*m_bus);
    passNotices();
    if (search.outcome == SearchOutcome::NoDevice || search.outcome == SearchOutcome::NoDevicesFound) {
        const bool present = m_bus->BusReset().PresenceFlag;
        passNotices();
        if (!present) {
            return false;
        }
        search = searchBus(*m_bus);
        passNotices();
    }
    selectFrom(search, true);
    return true;
}

void Session::selectFrom(const SearchResult& search, bool requireLone) {
    if (search.outcome == SearchOutcome::NoDevice || search.outcome == SearchOutcome::NoDevicesFound ||
        search.outcome == SearchOutcome::PassBound) {
        throw Failure(kExitDeviceFailed, searchOutcomeText(search));
    }
    if (search.devicesFound != 1 || search.busChanged()) {
        std::string ids;
        for (const auto& entry : search.entries) {
            ids += "\n  " + entry.id.listedText();
        }
        throw Failure(kExitRefused, std::to_string(search.devicesFound) + " devices answered the search" +
                                        (requireLone ? "; this command needs exactly one device on the bus"
                                                     : "; choose one with --device ID") +
                                        ":" + ids);
    }
    const SearchEntry& entry = search.entries.front();
    m_deviceId = entry.id.text();
    if (m_givenId && *m_givenId != entry.id) {
        throw Failure(kExitRefused, "The device on the bus is " + m_deviceId + ", not the --device one.");
    }
    if (entry.id.isBlank()) {
        note(m_deviceId + ": " + device_text::kBlankRomId + ".");
    } else if (!entry.id.crcMatches()) {
        // A device that answers with a damaged ID: the search found it all the same.
        note(std::string(device_text::kRomIdCrc) + " (" + m_deviceId + ")");
    }
    m_deviceRomId = entry.id;
    m_device.mode = DeviceMode::Single;
}

void Session::deviceFailed(const std::string& reason, bool noPresence) {
    if (m_matchedById && !m_presenceChecked && !noPresence) {
        m_presenceChecked = true;
        const IdSearchAnswer answer = searchForId(*m_bus, *m_givenId);
        passNotices();
        if (answer == IdSearchAnswer::NotAnswered) {
            throw Failure(kExitDeviceFailed, "No device with the ID " + m_deviceId + " answered on the bus.");
        }
    }
    throw Failure(kExitDeviceFailed, reason);
}

void Session::confirm(const std::string& question) {
    if (m_options.yes) {
        return;
    }
    if (!m_environment.inIsTerminal) {
        throw Failure(kExitRefused, "Refusing to program without --yes: there is no terminal to confirm on.");
    }
    if (stopRequested()) {
        throw Failure(kExitRefused, "Stopped before the question: nothing was programmed.");
    }
    m_environment.err << question << " [y/N] ";
    m_environment.err.flush();
    std::string answer;
    if (m_environment.asking != nullptr) {
        m_environment.asking->store(true);
    }
    std::getline(m_environment.in, answer);
    if (m_environment.asking != nullptr) {
        m_environment.asking->store(false);
    }
    if (answer != "y" && answer != "Y" && answer != "yes") {
        throw Failure(kExitRefused, "Not confirmed: nothing was programmed.");
    }
}

void Session::sayNow(const std::string& line) {
    if (!m_options.json && !m_options.quiet) {
        m_environment.out << line << "\n";
        m_environment.out.flush();
    }
}

void Session::note(const std::string& line) {
    if (!m_options.quiet) {
        m_environment.err << line << "\n";
    }
}

void Session::passNotices() {
    if (!m_bus) {
        return;
    }
    for (const std::string& notice : m_bus->adapter().takeNotices()) {
        m_environment.err << notice << "\n";
        m_notices.push_back(notice);
    }
}

std::unique_ptr<Progress> Session::progress(const std::string& label, int total) {
    return std::make_unique<Progress>(m_environment.err, m_environment.errIsTerminal && !m_options.quiet,
                                      label, total);
}

void Session::setTraceRedacted(bool redacted) {
    if (m_traceFilter) {
        m_traceStream->flush();
        m_traceFilter->setRedacted(redacted);
    }
}

bool Session::stopNow() const {
    return m_environment.stopNow != nullptr && m_environment.stopNow->load();
}

bool Session::stopRequested() const {
    return m_environment.stopRequested != nullptr && m_environment.stopRequested->load();
}

} // namespace palisade::cli
