#include "serial/serial_settings.h"

#include "device/adapter_registry.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace palisade::serial {

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

const char* const kForm =
    "serial:PORT[,vpp=rts|dtr|none|sidechannel:SOCKET], e.g. serial:/dev/ttyUSB0,vpp=dtr";

[[noreturn]] void reject(const std::string& why) {
    throw AdapterChoiceError("Serial adapter setting: " + why + ". The form is " + kForm + ".");
}

} // namespace

SerialSettings parseSerialSettings(const std::string& argument) {
    std::vector<std::string> parts;
    std::size_t begin = 0;
    for (;;) {
        const auto comma = argument.find(',', begin);
        parts.push_back(trimmed(argument.substr(begin, comma - begin)));
        if (comma == std::string::npos) {
            break;
        }
        begin = comma + 1;
    }

    SerialSettings settings;
    if (!parts.front().empty()) {
        settings.port = parts.front();
    }
    const std::string sidePrefix = "sidechannel:";
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::string& option = parts[i];
        if (option.empty()) {
            reject("empty option after \",\"");
        }
        if (i > 1) {
            reject("the programming voltage is chosen twice (\"" + option + "\")");
        }
        std::string value = option;
        if (lower(option.substr(0, 4)) == "vpp=") {
            value = trimmed(option.substr(4));
        } else if (option.find('=') != std::string::npos) {
            reject("unknown option \"" + option + "\"");
        }
        const std::string word = lower(value);
        if (word == "rts") {
            settings.vpp = SerialSettings::Vpp::Rts;
        } else if (word == "dtr") {
            settings.vpp = SerialSettings::Vpp::Dtr;
        } else if (word == "none") {
            settings.vpp = SerialSettings::Vpp::None;
        } else if (word.rfind(sidePrefix, 0) == 0) {
            settings.vpp = SerialSettings::Vpp::SideChannel;
            settings.sideChannel = trimmed(value.substr(sidePrefix.size()));
            if (settings.sideChannel.empty()) {
                reject("vpp=sidechannel: needs the bus emulator's socket path");
            }
        } else {
            reject("unknown programming-voltage switch \"" + value +
                   "\" (rts, dtr, none or sidechannel:SOCKET)");
        }
    }
    return settings;
}

std::string formatSerialSettings(const SerialSettings& settings) {
    std::string text = settings.port + ",vpp=";
    switch (settings.vpp) {
    case SerialSettings::Vpp::Rts:
        return text + "rts";
    case SerialSettings::Vpp::Dtr:
        return text + "dtr";
    case SerialSettings::Vpp::None:
        return text + "none";
    case SerialSettings::Vpp::SideChannel:
        return text + "sidechannel:" + settings.sideChannel;
    }
    return text;
}

} // namespace palisade::serial
