#pragma once

#include <string>
#include <sys/types.h>

namespace palisade::serial {

// A programming pulse is never cut short, however the tool ends. When the process is killed
// outright (SIGKILL), the kernel closes its descriptors: a serial port drops RTS and DTR (HUPCL),
// the bus emulator takes the voltage off when its control socket closes, and a line driver keeps
// its pulse on for ever. None of that waits for the pulse in hand to have had its width.
//
// So while an adapter that can switch the voltage is open, a small guardian process holds a copy
// of the descriptor the voltage is switched through, which keeps the port (or the socket) open
// after the tool has gone. It learns from the tool, on a socket pair, when a pulse starts and
// ends. When the tool's end of that socket closes without a goodbye (the tool crashed or was
// killed, SIGKILL included), or the tool's fatal-signal handler says it is going, the guardian
// lets a pulse that was on run its full hold, ends it with the adapter's own action, and exits;
// with no pulse on, it runs that action at once (for the line driver a break, for a switch
// nothing) and exits.
//
// The guardian is a forked child, not a program of its own: nothing has to be found on disk, and
// the child only makes system calls, so forking from a process with threads is safe. It runs in
// a session of its own, ignoring every signal it can, so that a Ctrl-C at the terminal or a signal
// to the tool's process group cannot end it before the tool. Where the system allows it (root,
// or a real-time allowance) it runs ahead of ordinary processes, so that a busy machine does not
// make it end a pulse late.
class PulseGuardian {
public:
    // What the guardian does to the line as it goes, on the descriptor it holds: end the pulse
    // when `pulseOn` (after its hold), and whatever else the line needs on the way out. It runs in
    // the child: system calls only, nothing that allocates or takes a lock.
    using EndAction = void (*)(int fd, bool pulseOn) noexcept;

    PulseGuardian() = default;
    ~PulseGuardian();
    PulseGuardian(const PulseGuardian&) = delete;
    PulseGuardian& operator=(const PulseGuardian&) = delete;

    // Starts guarding `fd` (a copy of it stays open in the guardian until it ends); on failure,
    // false and `error` says why. A pulse the guardian has to end gets `holdSeconds` (see
    // pulseStarting() and pulseOn() for where they count from). `vppToken`, when the line is
    // registered with the fatal-signal handlers (vpp_safety.h), makes them hand a pulse to the
    // guardian instead of cutting it short, for as long as the guardian runs.
    bool start(int fd, EndAction end, double holdSeconds, std::string& error, int vppToken = -1);

    // The tells. Each is false when the guardian is gone (it was killed on its own, or left after
    // abandon()): the caller must not switch the voltage on then.
    //
    // For a pulse that is on from the moment the tool's command goes out (the line driver's): the
    // hold counts from now, so the tool tells it just before the command.
    bool pulseStarting();
    // For a switch that says when the voltage is on (an acknowledged command, an ioctl that
    // returned): told just before switching, then pulseOn() once the switch has answered, from
    // which moment the hold counts. A tool that dies in between may have put the voltage on at
    // any moment up to its end, so the hold then counts from its end.
    bool switchingOn();
    bool pulseOn();
    // Told once the voltage is off again.
    bool pulseEnded();

    // Lets the guardian go without touching the line (the tool closes it in good order) and waits
    // for it to end.
    void stop();
    // Lets the guardian go as if the tool had died, and waits for it to end: it lets a pulse still
    // on run its hold and ends it. For a pulse the tool could not end itself, or closes in the
    // middle of.
    void abandon();

    bool running() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }

private:
    bool alive();
    bool tell(char what);
    void finish(char how);

    pid_t m_pid = -1;
    int m_socket = -1;
    int m_vppToken = -1;
};

// For the fatal-signal handlers: tells the guardian listening on `socket` that the tool is going,
// which it takes as the tool's end. False when it could not be told (the guardian is gone).
// Async-signal-safe.
bool tellGuardianTheToolIsGoing(int socket) noexcept;

} // namespace palisade::serial
