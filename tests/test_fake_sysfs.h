#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace palisade::testing_support {

// A system's view of its serial ports, built in a folder: sys/ as the kernel lays out /sys for a
// USB converter (ttyUSB0, an FTDI chip), a USB modem-class adapter (ttyACM0), a motherboard port
// (ttyS4), a placeholder of the legacy UART driver (ttyS0) and a virtual console (tty1); dev/ with
// nodes for the ports, each a link to `ttyUsb0Target` (a real terminal for probing) or /dev/null.
class FakeSysfs {
public:
    FakeSysfs(const std::filesystem::path& root, const std::string& ttyUsb0Target) : m_root(root) {
        namespace fs = std::filesystem;
        const fs::path usb = "devices/pci0000:00/0000:00:14.0/usb1";
        dir(usb / "1-2/1-2:1.0/ttyUSB0/tty/ttyUSB0");
        file(usb / "1-2/idVendor", "0403\n");
        file(usb / "1-2/idProduct", "6001\n");
        file(usb / "1-2/manufacturer", "FTDI\n");
        file(usb / "1-2/product", "FT232R USB UART\n");
        file(usb / "1-2/serial", "A5XK3RJT\n");
        dir("bus/usb-serial/drivers/ftdi_sio");
        link(usb / "1-2/1-2:1.0/ttyUSB0/driver", "../../../../../../../bus/usb-serial/drivers/ftdi_sio");
        dir("class/tty");
        link("class/tty/ttyUSB0", ".." / (".." / usb) / "1-2/1-2:1.0/ttyUSB0/tty/ttyUSB0");
        link(usb / "1-2/1-2:1.0/ttyUSB0/tty/ttyUSB0/device", "../../../ttyUSB0");

        dir(usb / "1-3/1-3:1.0/tty/ttyACM0");
        file(usb / "1-3/idVendor", "2341\n");
        file(usb / "1-3/idProduct", "0043\n");
        dir("bus/usb/drivers/cdc_acm");
        link(usb / "1-3/1-3:1.0/driver", "../../../../../../bus/usb/drivers/cdc_acm");
        link("class/tty/ttyACM0", ".." / (".." / usb) / "1-3/1-3:1.0/tty/ttyACM0");
        link(usb / "1-3/1-3:1.0/tty/ttyACM0/device", "../../../1-3:1.0");

        dir("devices/pnp0/00:05/tty/ttyS4");
        dir("bus/pnp/drivers/serial");
        link("devices/pnp0/00:05/driver", "../../../bus/pnp/drivers/serial");
        link("devices/pnp0/00:05/subsystem", "../../../bus/pnp");
        link("class/tty/ttyS4", "../../devices/pnp0/00:05/tty/ttyS4");
        link("devices/pnp0/00:05/tty/ttyS4/device", "../../../00:05");

        dir("devices/platform/serial8250/tty/ttyS0");
        dir("bus/platform");
        link("devices/platform/serial8250/subsystem", "../../../bus/platform");
        link("class/tty/ttyS0", "../../devices/platform/serial8250/tty/ttyS0");
        link("devices/platform/serial8250/tty/ttyS0/device", "../../../serial8250");

        dir("devices/virtual/tty/tty1");
        link("class/tty/tty1", "../../devices/virtual/tty/tty1");

        fs::create_directories(dev());
        fs::create_symlink(ttyUsb0Target, dev() / "ttyUSB0");
        fs::create_symlink("/dev/null", dev() / "ttyS4");
        fs::create_symlink("/dev/null", dev() / "ttyS0");
    }

    std::filesystem::path sys() const { return m_root / "sys"; }
    std::filesystem::path dev() const { return m_root / "dev"; }

private:
    void dir(const std::filesystem::path& path) { std::filesystem::create_directories(sys() / path); }
    void file(const std::filesystem::path& path, const std::string& text) {
        std::filesystem::create_directories((sys() / path).parent_path());
        std::ofstream(sys() / path) << text;
    }
    void link(const std::filesystem::path& path, const std::filesystem::path& target) {
        std::filesystem::create_directories((sys() / path).parent_path());
        std::filesystem::create_symlink(target, sys() / path);
    }

    std::filesystem::path m_root;
};

} // namespace palisade::testing_support
