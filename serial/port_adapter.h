#pragma once

#include "device/adapter.h"
#include "serial/pulse_guardian.h"
#include "serial/serial_port.h"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace palisade::serial {

// A message with the system's own words for the failure after it, where it gave any.
std::string withDetail(const std::string& message, const PortResult& result);

// What the bus masters on a serial port share: the one port they are set up for, what a failure
// does, and the guardian of their pulses. After a shorted bus, a line that stops answering or an
// unplugged port, the programming voltage is off, a transport error ends the transaction, nothing
// more is sent until the next reset (which reopens a port that went away), the answers are those
// of an idle line, and lastError() and one notice say why.
class PortAdapter : public Adapter {
public:
    PortAdapter(const PortAdapter&) = delete;
    PortAdapter& operator=(const PortAdapter&) = delete;

    std::vector<std::string> listFree() override;
    // Only the port the adapter is set up for is offered and opened; "" stands for it.
    DriverStatus open(const std::string& name) override;
    void close() override;
    std::string lastError() const override { return m_lastError; }
    // One notice per transport failure after start-up, naming the port and the reason.
    std::vector<std::string> takeNotices() override;

    bool isOpen() const { return m_state != State::Closed; }
    bool vppOn() const { return m_vppOn; }
    // The guardian's process, or -1 when there is none (closed, no switch, a port without a
    // descriptor).
    pid_t guardianPid() const { return m_guardian.pid(); }

protected:
    enum class State {
        Closed,     // never opened, or closed
        Ready,      // talking to the line
        Suppressed, // shorted, silent or out of step: idle answers until the next reset
        Unplugged   // the port went away: reopen at the next reset
    };

    // How the adapter names itself and its port in what it tells the user.
    struct Words {
        std::string adapter; // "The <adapter> drives P, not Q."
        std::string heading; // a notice begins "<heading>P: "
        std::string within;  // "The bus on <within>P is shorted", "<Within>P is not open."
        std::string owner;   // "The <owner>P is not used" (its guardian could not be started)
        std::string silence; // a notice's reason when nothing comes back
    };

    PortAdapter(std::string configuredPort, std::unique_ptr<SerialPort> port, Words words);

    // Opens and sets up the port at `path`; false after lastError says why.
    virtual bool openPort(const std::string& path) = 0;
    // Takes the voltage off and closes the port.
    virtual void closePort() = 0;
    // The user's message for `result` on the port at `path`.
    virtual std::string portMessage(const std::string& path, const PortResult& result) const = 0;
    // Takes the programming voltage off a line that failed, as far as the port still allows.
    virtual void dropVoltage() = 0;
    // The port went away: lets go of it, and of all that was on it.
    virtual void letGo() = 0;
    // Makes a line that was open ready for the next reset; false after a notice said why not.
    virtual bool recover() = 0;
    // On a ready line, lets what is under way end before a run goes out; false when the line is
    // not ready after it.
    virtual bool settle() { return true; }

    // What a reset ends with before it sends anything (not open, gone, not recovered), or nullopt
    // when the line is ready for it.
    std::optional<ResetResult> beforeReset();
    // The reset found the line held low.
    void busShorted();
    // What the programming voltage is refused with on a line that is not ready, or nullopt.
    std::optional<DriverStatus> voltageRefused();
    // Sets the run's reads to what an idle line answers (what they read after a failure), and
    // says what the run ends with before anything goes out, or nullopt when it is to go out.
    std::optional<DriverStatus> beforeRun(std::span<BusByte> run);
    std::optional<DriverStatus> beforeRun(std::span<BusBit> run);
    static void answerIdle(std::span<BusByte> run);
    static void answerIdle(std::span<BusBit> run);
    static DriverStatus notReady(bool closed) {
        return closed ? DriverStatus::NotOpen : DriverStatus::TransportError;
    }

    // Starts guarding `fd` where it is a descriptor and no guardian runs (pulse_guardian.h); false
    // after lastError says why the adapter is not used.
    bool startGuardian(int fd, PulseGuardian::EndAction end, double hold, int vppToken = -1);
    // A line that was open and whose guardian could not be started again sends nothing until the
    // next reset; a notice says why. Returns false.
    bool unguarded();
    // The voltage refused because the guardian has stopped; `remedy` says what brings it back.
    DriverStatus guardianStopped(const std::string& remedy);
    // Lets the guardian go: quietly, or, with a pulse still on, after it has ended that pulse.
    void releaseGuardian();

    // `message` replaces the port's failure message when given.
    void fail(const PortResult& result, const std::string& message = {});
    // The voltage off, idle answers until the next reset, and a notice of `reason`.
    void suppress(const std::string& reason);
    void notice(const std::string& reason);
    std::string notOpen() const;

    const std::string m_configuredPort;
    std::unique_ptr<SerialPort> m_port;
    PulseGuardian m_guardian;
    std::string m_path; // the port as opened
    State m_state = State::Closed;
    bool m_vppOn = false;
    std::string m_lastError;

private:
    std::optional<DriverStatus> beforeAnyRun(bool empty);

    Words m_words;
    std::vector<std::string> m_notices;
};

} // namespace palisade::serial
