#pragma once

#include "cli/command_line.h"
#include "device/bus.h"
#include "device/rom_id.h"
#include "device/rom_search.h"
#include "device/trace_adapter.h"

#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

namespace palisade::cli {

// Ends a command with an exit code and what went wrong; thrown wherever a command must stop.
class Failure : public std::runtime_error {
public:
    Failure(int code, const std::string& message) : std::runtime_error(message), m_code(code) {}
    int code() const { return m_code; }

private:
    int m_code;
};

struct GlobalOptions {
    std::string adapter; // empty: PALISADE_ADAPTER, else the default bench
    std::string device;  // empty: the lone device a search finds (checked by checkDeviceOption)
    std::string trace;   // empty: PALISADE_TRACE, else none
    bool json = false;
    bool quiet = false;
    bool yes = false;
};

// The trace file's stream: lines pass through unchanged unless redaction is on, when the byte of
// every write and read line is masked. Key programming sends messages from which the key follows,
// so they never reach the file.
class TraceFilter : public std::streambuf {
public:
    explicit TraceFilter(std::ostream& sink) : m_sink(sink) {}
    void setRedacted(bool redacted) { m_redacted = redacted; }

protected:
    int_type overflow(int_type ch) override;
    int sync() override;

private:
    std::ostream& m_sink;
    std::string m_line;
    bool m_redacted = false;
};

// A progress bar on stderr, drawn only on a terminal.
class Progress {
public:
    Progress(std::ostream& err, bool enabled, std::string label, int total);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    void step(int done);

private:
    std::ostream& m_err;
    bool m_enabled;
    std::string m_label;
    int m_total;
    bool m_drawn = false;
};

// One run's adapter, bus, chosen device and messages. The bus keeps only the waits the chip needs.
// What a command shows on stdout is its result (result_printers.h); the session says only what
// must reach the user while the run goes on: questions, remarks, notices and progress on stderr.
class Session {
public:
    Session(CliEnvironment& environment, GlobalOptions options);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Refuses a --device ID that cannot address a chip (kExitUsage), before anything is sent.
    void checkDeviceOption();
    // Opens the adapter (and the trace); Failure with kExitAdapterFailed when it cannot.
    void open();
    Bus& bus() { return *m_bus; }
    // How the transactions address the chosen device, and what they share about it.
    DeviceState& device() { return m_device; }
    // After a failure that escaped a command: a pulse it left on gets its full width and goes off.
    void finishPulse();
    const GlobalOptions& options() const { return m_options; }
    // The open adapter's name; empty before open().
    const std::string& adapterName() const { return m_adapterName; }

    // Chooses the device every later transaction addresses: the --device ID with Match ROM, or
    // the lone device a search finds, with Skip ROM. `requireLone`: the command addresses the bus
    // with Skip ROM whatever the mode (ID ROM programming), so exactly one device may answer,
    // and it must be the --device one when given.
    void selectDevice(bool requireLone = false);
    // For a chip just put on the bus by hand: selects it as selectDevice(true) does, or answers
    // false when the search finds nothing and nothing answers a reset either (the chip was taken
    // away again before it was read). A chip that answers resets but not the search is searched
    // once more, and fails as selectDevice does when that finds nothing either.
    bool selectArrivedChip();
    // The selected device's ID as the window shows it ("FB 00 ... 09"); empty before selection.
    const std::string& deviceId() const { return m_deviceId; }
    // The selected device's ID: the --device one, or the lone device the search found.
    const RomId& deviceRomId() const { return m_deviceRomId; }

    // Ends the command on a transaction that failed. A device addressed by its --device ID is
    // first looked for on the bus, once: when it is not there, that is the failure, and not the
    // CRC every transaction addressed to nobody ends with. `noPresence`: nothing answered the
    // reset, which says enough.
    [[noreturn]] void deviceFailed(const std::string& reason, bool noPresence = false);

    // The last chance to stop before a pulse: --yes, or a "y" typed on the terminal.
    void confirm(const std::string& question);

    // A line of stdout shown as it happens, for a loop that runs until stopped (not with --json
    // or --quiet); anything else a command shows is in its result.
    void sayNow(const std::string& line);
    // A remark on stderr (not with --quiet).
    void note(const std::string& line);
    // The adapter's notices (a bench file not written back, ...) on stderr, and kept for the result.
    void passNotices();
    const std::vector<std::string>& notices() const { return m_notices; }
    std::unique_ptr<Progress> progress(const std::string& label, int total);

    void setTraceRedacted(bool redacted);
    // A first signal: finish the chip in hand, then stop.
    bool stopRequested() const;
    // A second one: stop at the next step boundary.
    bool stopNow() const;
    CliEnvironment& environment() { return m_environment; }

private:
    void selectFrom(const SearchResult& search, bool requireLone);

    CliEnvironment& m_environment;
    GlobalOptions m_options;
    std::optional<RomId> m_givenId;
    std::unique_ptr<Adapter> m_adapter;
    std::unique_ptr<std::ofstream> m_traceFileOwned;
    std::unique_ptr<TraceFilter> m_traceFilter;
    std::unique_ptr<std::ostream> m_traceStream;
    std::unique_ptr<TraceAdapter> m_trace;
    std::unique_ptr<Bus> m_bus;
    DeviceState m_device;
    std::string m_adapterName;
    std::string m_deviceId;
    RomId m_deviceRomId;
    bool m_matchedById = false;
    bool m_presenceChecked = false;
    std::vector<std::string> m_notices;
};

} // namespace palisade::cli
