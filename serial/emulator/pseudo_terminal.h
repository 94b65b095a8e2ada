#pragma once

#include <string>

namespace palisade::serial {

// The far end of a line for an emulator: a pseudo-terminal whose master side the emulator serves.
struct PseudoTerminal {
    int master = -1;    // non-blocking
    int slaveHold = -1; // keeps the master from hanging up while the tool has the port closed
    std::string path;   // the terminal to give the tool, "/dev/pts/N"
};

// Opens one, raw at 9600 baud from the start, so that nothing is echoed or translated before the
// tool sets the port up. Throws std::runtime_error.
PseudoTerminal openLinePseudoTerminal();

// A fresh folder under the temporary folder, "PREFIX-XXXXXX", for an emulator's control socket.
// Throws std::runtime_error.
std::string makeEmulatorFolder(const std::string& prefix);

} // namespace palisade::serial
