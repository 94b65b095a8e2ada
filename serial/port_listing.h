#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace palisade::serial {

// A serial port of the machine as the system describes it, without opening it.
struct SerialPortInfo {
    std::string name;   // "ttyUSB0"
    std::string device; // "/dev/ttyUSB0"
    bool deviceExists = false;
    std::string driver; // the kernel driver: "ftdi_sio", "cp210x", "cdc_acm", "serial8250"
    // For a port on USB, from the USB device it belongs to; empty otherwise.
    std::string vendorId;  // four hex digits, "0403"
    std::string productId; // "6001"
    std::string manufacturer;
    std::string product;
    std::string serialNumber;

    bool usb() const { return !vendorId.empty(); }
};

// The serial ports under `sysRoot`/class/tty that have a device behind them (the consoles and
// virtual terminals have none, nor do the placeholders the legacy UART driver makes for ports a
// machine may have), in name order, with their nodes under `devRoot`. Both roots can be given so
// that a test can build a system of its own.
std::vector<SerialPortInfo> listSerialPorts(const std::filesystem::path& sysRoot = "/sys",
                                            const std::filesystem::path& devRoot = "/dev");

} // namespace palisade::serial
