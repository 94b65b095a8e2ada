#pragma once

#include <string>
#include <sys/types.h>

namespace palisade::ds2480 {

// A pulse held by the line driver does not end when the port closes: an adapter with its own 12 V
// supply keeps it on the chip until the line driver is told otherwise. So while the port is open,
// a small guardian process holds it too and waits for the tool to go away, however it goes
// (SIGKILL included): when its end of a socket pair with the tool closes, it lets a pulse that was
// on run its full hold, sends the terminate byte, then a break, which puts the line driver back to
// its power-up state.
//
// The guardian is a forked child, not a program of its own: nothing has to be found on disk, and
// the child only makes system calls, so forking from a process with threads is safe. It runs in
// a session of its own, ignoring every signal it can, so that a Ctrl-C at the terminal or a signal
// to the tool's process group cannot end it before the tool.
class LineGuardian {
public:
    LineGuardian() = default;
    ~LineGuardian();
    LineGuardian(const LineGuardian&) = delete;
    LineGuardian& operator=(const LineGuardian&) = delete;

    // Starts guarding the port open on `portFd`; on failure, false and `error` says why. A pulse
    // the guardian has to end gets `holdSeconds` from the moment it was told of it, so that a
    // tool killed in the middle of a pulse never leaves it cut short.
    bool start(int portFd, double holdSeconds, std::string& error);
    // Told before the pulse command goes out and after the pulse's answer came back. False when
    // the guardian is gone (it was killed): the caller must not start a pulse then.
    bool pulseStarting();
    bool pulseEnded();
    // Lets the guardian go without touching the port (the tool closes it in good order) and
    // waits for it to end.
    void stop();
    // Lets the guardian go as if the tool had died: it ends a pulse still on and breaks. For a
    // pulse the tool could not end itself.
    void abandon();
    bool running() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }

private:
    bool tell(char what);
    void finish(bool quietly);

    pid_t m_pid = -1;
    int m_socket = -1;
};

// The bytes the guardian sends in the child, for tests: the terminate byte when a pulse was on,
// then a break (a NUL at 4800 baud as well, for ports that cannot hold a break).
void endPulseAndBreak(int portFd, bool pulseOn) noexcept;

} // namespace palisade::ds2480
