#pragma once

#include <string>

namespace palisade::serial {

// What follows "serial:" in PALISADE_ADAPTER:
//
//   PORT[,vpp=rts|dtr|none|sidechannel:SOCKET]
//
// PORT is the device node (default /dev/ttyUSB0 when empty). The programming voltage is switched
// by the port's RTS line unless an option says otherwise: vpp=dtr for a switch on DTR, vpp=none
// for a converter without a switch (it then reads but cannot program), vpp=sidechannel:SOCKET
// for the bus emulator, which takes the voltage on its control socket. The option may also be
// written bare: "/dev/ttyUSB0,dtr".
struct SerialSettings {
    enum class Vpp { Rts, Dtr, None, SideChannel };

    static constexpr const char* kDefaultPort = "/dev/ttyUSB0";

    std::string port = kDefaultPort;
    Vpp vpp = Vpp::Rts;
    std::string sideChannel; // the socket, for Vpp::SideChannel

    bool operator==(const SerialSettings&) const = default;
};

// Throws AdapterChoiceError with the whole message for the user.
SerialSettings parseSerialSettings(const std::string& argument);
// The argument that parses back to the same settings.
std::string formatSerialSettings(const SerialSettings& settings);

} // namespace palisade::serial
