/*
 * Parses and formats the text after "linedriver:". The text is a port, then at most one "baud="
 * option whose rate must be one the chip has. Any malformed choice throws AdapterChoiceError with
 * the accepted form and an example.
 */
#include "line_driver/line_driver_settings.h"

#include "device/adapter_registry.h"
#include "line_driver/line_driver_protocol.h"

namespace palisade::line_driver {

namespace {

const char* const kForm = "linedriver:PORT[,baud=9600|19200|57600|115200]";

[[noreturn]] void refuse(const std::string& argument, const std::string& why) {
    throw AdapterChoiceError("The adapter choice \"linedriver:" + argument + "\" " + why + "; expected " +
                             kForm + ", e.g. linedriver:/dev/ttyUSB0.");
}

} // namespace

LineDriverSettings parseLineDriverSettings(const std::string& argument) {
    LineDriverSettings settings;
    // Only the first comma splits the text. Everything after it is taken as a single option, so
    // "p,baud=9600,x" is refused through its value "9600,x".
    const auto comma = argument.find(',');
    const std::string port = argument.substr(0, comma);
    if (!port.empty()) {
        settings.port = port;
    }
    if (comma == std::string::npos) {
        return settings;
    }
    const std::string option = argument.substr(comma + 1);
    const std::string prefix = "baud=";
    if (option.rfind(prefix, 0) != 0) {
        refuse(argument, "has an unknown option \"" + option + "\"");
    }
    const std::string value = option.substr(prefix.size());
    int baud = 0;
    for (const char c : value) {
        // A non-digit, an empty value, or a value past 1000000 gives 0. The size check also keeps
        // the int from overflowing. baudRateCode then rejects the 0, while "19200" passes as code
        // 1.
        if (c < '0' || c > '9' || baud > 1000000) {
            baud = 0;
            break;
        }
        baud = baud * 10 + (c - '0');
    }
    if (!baudRateCode(baud)) {
        refuse(argument, "has a baud rate the line driver does not have (\"" + value + "\")");
    }
    settings.baud = baud;
    return settings;
}

std::string formatLineDriverSettings(const LineDriverSettings& settings) {
    std::string text = settings.port;
    // The start rate is left out, so default settings format to the bare port.
    if (settings.baud != LineDriverSettings::kStartBaud) {
        text += ",baud=" + std::to_string(settings.baud);
    }
    return text;
}

} // namespace palisade::line_driver
