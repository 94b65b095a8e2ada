#include "serial/port_listing.h"
#include "test_fake_sysfs.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace palisade::serial {
namespace {

namespace fs = std::filesystem;

class PortListing : public testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("palisade-sysfs-" + std::to_string(::getpid()));
        fs::remove_all(root);
        system = std::make_unique<testing_support::FakeSysfs>(root, "/dev/null");
    }
    void TearDown() override { fs::remove_all(root); }

    fs::path root;
    std::unique_ptr<testing_support::FakeSysfs> system;
};

TEST_F(PortListing, ListsThePortsWithADeviceBehindThemAndWhatTheSystemKnowsOfEach) {
    const auto ports = listSerialPorts(system->sys(), system->dev());
    ASSERT_EQ(ports.size(), 3u) << "no placeholder UART, no virtual console";
    EXPECT_EQ(ports[0].name, "ttyACM0");
    EXPECT_EQ(ports[0].driver, "cdc_acm");
    EXPECT_EQ(ports[0].vendorId, "2341");
    EXPECT_EQ(ports[0].productId, "0043");
    EXPECT_TRUE(ports[0].manufacturer.empty()) << "a file the device does not have is left empty";
    EXPECT_FALSE(ports[0].deviceExists) << "no node for it under the dev folder";

    EXPECT_EQ(ports[1].name, "ttyS4");
    EXPECT_EQ(ports[1].driver, "serial");
    EXPECT_FALSE(ports[1].usb());
    EXPECT_TRUE(ports[1].deviceExists);

    const auto& usb = ports[2];
    EXPECT_EQ(usb.name, "ttyUSB0");
    EXPECT_EQ(usb.device, (system->dev() / "ttyUSB0").string());
    EXPECT_TRUE(usb.deviceExists);
    EXPECT_EQ(usb.driver, "ftdi_sio");
    EXPECT_EQ(usb.vendorId, "0403");
    EXPECT_EQ(usb.productId, "6001");
    EXPECT_EQ(usb.manufacturer, "FTDI");
    EXPECT_EQ(usb.product, "FT232R USB UART");
    EXPECT_EQ(usb.serialNumber, "A5XK3RJT");
}

TEST_F(PortListing, AMachineWithoutTheFolderHasNoPorts) {
    EXPECT_TRUE(listSerialPorts(root / "nothing", root / "nothing").empty());
}

} // namespace
} // namespace palisade::serial
