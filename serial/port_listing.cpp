#include "serial/port_listing.h"

#include <algorithm>
#include <fstream>

namespace palisade::serial {

namespace fs = std::filesystem;

namespace {

std::string firstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
        line.pop_back();
    }
    return line;
}

// The last part of where a link points ("../../bus/usb-serial/drivers/ftdi_sio" -> "ftdi_sio").
std::string linkName(const fs::path& link) {
    std::error_code error;
    const auto target = fs::read_symlink(link, error);
    return error ? std::string() : target.filename().string();
}

} // namespace

std::vector<SerialPortInfo> listSerialPorts(const fs::path& sysRoot, const fs::path& devRoot) {
    std::vector<SerialPortInfo> ports;
    std::error_code error;
    const fs::path top = fs::weakly_canonical(sysRoot, error);
    for (const auto& entry : fs::directory_iterator(sysRoot / "class" / "tty", error)) {
        const fs::path device = entry.path() / "device";
        if (!fs::exists(device, error)) {
            continue;
        }
        if (linkName(device / "subsystem") == "platform") {
            continue;
        }
        SerialPortInfo info;
        info.name = entry.path().filename().string();
        info.device = (devRoot / info.name).string();
        info.deviceExists = fs::exists(info.device, error);
        info.driver = linkName(device / "driver");
        // The USB device is the nearest folder above the port's that has a vendor ID.
        for (fs::path at = fs::canonical(device, error); !error && at.has_relative_path();
             at = at.parent_path()) {
            if (fs::exists(at / "idVendor", error)) {
                info.vendorId = firstLine(at / "idVendor");
                info.productId = firstLine(at / "idProduct");
                info.manufacturer = firstLine(at / "manufacturer");
                info.product = firstLine(at / "product");
                info.serialNumber = firstLine(at / "serial");
                break;
            }
            if (at == top || at.parent_path() == at) {
                break;
            }
        }
        error.clear();
        ports.push_back(std::move(info));
    }
    std::sort(ports.begin(), ports.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return ports;
}

} // namespace palisade::serial
