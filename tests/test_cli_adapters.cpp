// palisade-cli adapters: the serial ports of a system built in a folder, and the probe for the
// line driver, run as a user runs it against the chip's emulator.

#include "line_driver/emulator/line_driver_emulator.h"
#include "sim/sim_bench.h"
#include "support/child_process.h"
#include "test_fake_sysfs.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace palisade {
namespace {

namespace fs = std::filesystem;

class CliAdapters : public testing::Test {
protected:
    void SetUp() override {
        bench = std::make_unique<sim::SimBench>(benchClock,
                                                std::vector<sim::DeviceConfig>{sim::DeviceConfig::factory()});
        emulator = std::make_unique<line_driver::LineDriverEmulator>(*bench);
        emulator->start();
        emulator->runInThread();
        root = fs::temp_directory_path() / ("palisade-adapters-" + std::to_string(::getpid()));
        fs::remove_all(root);
        system = std::make_unique<testing_support::FakeSysfs>(root, emulator->portPath());
    }
    void TearDown() override { fs::remove_all(root); }
    testing_support::ChildRun cli(std::vector<std::string> args) {
        args.insert(args.begin(),
                    {"adapters", "--sys-root", system->sys().string(), "--dev-root", system->dev().string()});
        return testing_support::runChild(PALISADE_CLI, args);
    }

    SteadyClock benchClock;
    std::unique_ptr<sim::SimBench> bench;
    std::unique_ptr<line_driver::LineDriverEmulator> emulator;
    fs::path root;
    std::unique_ptr<testing_support::FakeSysfs> system;
};

TEST_F(CliAdapters, ListsThePortsWithoutSendingAnything) {
    const auto run = cli({});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::string usb = (system->dev() / "ttyUSB0").string();
    EXPECT_NE(run.out.find(usb + "   ftdi_sio   USB 0403:6001 FTDI FT232R USB UART, serial number A5XK3RJT"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find((system->dev() / "ttyS4").string() + "   serial\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("ttyACM0   cdc_acm   USB 2341:0043   (no "), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("ttyS0"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("line driver"), std::string::npos) << run.out;
    EXPECT_EQ(emulator->counts().masterResets, 1u) << "nothing reached the line driver";

    const auto json = cli({"--json"});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    const auto doc = nlohmann::json::parse(json.out);
    ASSERT_EQ(doc["ports"].size(), 3u);
    EXPECT_EQ(doc["ports"][2]["device"], usb);
    EXPECT_EQ(doc["ports"][2]["usb"]["serial_number"], "A5XK3RJT");
    EXPECT_TRUE(doc["ports"][1]["usb"].is_null());
}

TEST_F(CliAdapters, ProbeSaysWhichPortsALineDriverAnswersOn) {
    emulator->setSupplyPresent(false);
    const auto run = cli({"--probe", "--json"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const auto doc = nlohmann::json::parse(run.out);
    ASSERT_EQ(doc["ports"].size(), 3u);
    EXPECT_EQ(doc["ports"][2]["probe"]["result"], "answered") << run.out;
    EXPECT_EQ(doc["ports"][2]["probe"]["programming_supply"], false);
    EXPECT_EQ(doc["ports"][1]["probe"]["result"], "not opened") << "/dev/null is no serial port";
    EXPECT_FALSE(doc["ports"][0].contains("probe")) << "no node, nothing to probe";

    const auto text = cli({"--probe"});
    EXPECT_NE(text.out.find("line driver: answered (use --adapter linedriver:" +
                            (system->dev() / "ttyUSB0").string() + "); programming supply absent"),
              std::string::npos)
        << text.out;
}

} // namespace
} // namespace palisade
