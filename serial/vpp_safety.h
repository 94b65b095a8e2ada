#pragma once

namespace palisade::serial {

// The programming voltage must come off on every way out of the program. Each switch that can
// put it on registers the descriptor it switches through; a fatal signal, or exit() without the
// destructors, then takes every registered voltage off before the process ends. The handlers are
// installed with the first registration and chain to whatever handler was there before. A stop
// request (SIGINT, SIGTERM, SIGHUP) that the program handles itself does not end the process: the
// program finishes the pulse in hand and takes the voltage off in its own time, so it is left on.
//
// A line that a pulse guardian watches (pulse_guardian.h) is handed to it instead: the handler
// tells the guardian that the tool is going, and the guardian lets the pulse in hand run its full
// hold before it takes the voltage off. Taking it off here would cut that pulse short; leaving it
// to the process's end would not do either, since a fault's core dump holds the descriptors open
// for as long as it takes. Only when the guardian cannot be told is the line dropped here.
enum class VppLineKind {
    Rts,        // clear RTS on a serial port
    Dtr,        // clear DTR on a serial port
    SideChannel // send "0" on the bus emulator's control socket
};

// A token for unregisterVppLine, or -1 when every slot is taken (the voltage is then still
// switched off by the destructor and by the kernel closing the port; only the handler misses it).
int registerVppLine(int fd, VppLineKind kind);
void unregisterVppLine(int token);
// Hands the line registered as `token` to the pulse guardian listening on `guardianSocket`, or
// takes it back (-1). Does nothing for token -1.
void guardVppLine(int token, int guardianSocket);

// Takes the voltage off one line. Async-signal-safe: one ioctl() or send().
void dropVppLine(int fd, VppLineKind kind) noexcept;

// Takes every registered voltage off, or hands it to its guardian. Async-signal-safe: only
// atomics, clock_gettime(), ioctl() and send().
void dropAllVppLines() noexcept;

} // namespace palisade::serial
