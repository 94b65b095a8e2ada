#pragma once

#include <string>

namespace palisade::line_driver {

// What follows "linedriver:" in PALISADE_ADAPTER:
//
//   PORT[,baud=9600|19200|57600|115200]
//
// PORT is the device node of the adapter (default /dev/ttyUSB0 when empty). The chip starts at
// 9600 baud; a faster rate is switched to after it has been found, and the driver then paces what
// it sends, since the chip takes in one byte while it works on the previous one. 9600 is the
// fastest way over most converters, whose answers take a millisecond or more to come back.
struct LineDriverSettings {
    static constexpr const char* kDefaultPort = "/dev/ttyUSB0";
    static constexpr int kStartBaud = 9600;

    std::string port = kDefaultPort;
    int baud = kStartBaud;

    bool operator==(const LineDriverSettings&) const = default;
};

// Throws AdapterChoiceError with the whole message for the user.
LineDriverSettings parseLineDriverSettings(const std::string& argument);
// The argument that parses back to the same settings.
std::string formatLineDriverSettings(const LineDriverSettings& settings);

} // namespace palisade::line_driver
