#include "serial/emulator/pseudo_terminal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace palisade::serial {

namespace {

[[noreturn]] void failWith(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

} // namespace

PseudoTerminal openLinePseudoTerminal() {
    PseudoTerminal terminal;
    terminal.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal.master < 0 || ::grantpt(terminal.master) != 0 || ::unlockpt(terminal.master) != 0) {
        failWith("cannot open a pseudo-terminal");
    }
    char name[128];
    if (::ptsname_r(terminal.master, name, sizeof name) != 0) {
        failWith("cannot name the pseudo-terminal");
    }
    terminal.path = name;
    terminal.slaveHold = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal.slaveHold < 0) {
        failWith("cannot open " + terminal.path);
    }
    termios tio{};
    ::tcgetattr(terminal.slaveHold, &tio);
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B9600);
    ::cfsetospeed(&tio, B9600);
    ::tcsetattr(terminal.slaveHold, TCSANOW, &tio);
    ::fcntl(terminal.master, F_SETFL, ::fcntl(terminal.master, F_GETFL) | O_NONBLOCK);
    return terminal;
}

std::string makeEmulatorFolder(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        failWith("cannot make a folder for the control socket");
    }
    return pattern;
}

} // namespace palisade::serial
