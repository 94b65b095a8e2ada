#pragma once

namespace palisade::serial {

// The programming voltage must come off on every way out of the program. Each switch that can
// put it on registers the descriptor it switches through; a fatal signal, or exit() without the
// destructors, then takes every registered voltage off before the process ends. The handlers are
// installed with the first registration and chain to whatever handler was there before. A stop
// request (SIGINT, SIGTERM, SIGHUP) that the program handles itself does not end the process: the
// program finishes the pulse in hand and takes the voltage off in its own time, so it is left on.
enum class VppLineKind {
    Rts,        // clear RTS on a serial port
    Dtr,        // clear DTR on a serial port
    SideChannel // send "0" on the bus emulator's control socket
};

// A token for unregisterVppLine, or -1 when every slot is taken (the voltage is then still
// switched off by the destructor and by the kernel closing the port; only the handler misses it).
int registerVppLine(int fd, VppLineKind kind);
void unregisterVppLine(int token);

// Takes every registered voltage off. Async-signal-safe: only atomics, ioctl() and send().
void dropAllVppLines() noexcept;

} // namespace palisade::serial
