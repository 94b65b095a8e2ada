#pragma once

// What the tests of palisade-cli share: the binary run as a child, or the command line run in this
// process on a virtual clock, on bench files of their own.

#include "cli/command_line.h"
#include "device/crc8.h"
#include "device/hex_digits.h"
#include "sim/bench_file.h"
#include "sim/sim_bench.h"
#include "sim/virtual_clock.h"
#include "support/child_process.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

// Each test executable of the command line includes this once.
namespace palisade {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::ChildRun;

inline ChildRun cli(const std::vector<std::string>& args, const std::vector<std::string>& environment = {}) {
    return testing_support::runChild(PALISADE_CLI, args, environment);
}

inline std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline int countLines(const std::string& text, const std::string& part) {
    int count = 0;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        count += line.find(part) != std::string::npos ? 1 : 0;
    }
    return count;
}

// The EPROM of the pattern device: byte a holds a x 7 + 3.
inline std::string patternEpromHex() {
    std::string hex;
    for (int a = 0; a < 192; ++a) {
        hex += HexByteText((a * 7 + 3) & 0xFF);
    }
    return hex;
}

// The hex listing the read command prints for an image given as 384 hex digits.
inline std::string listingOf(const std::string& hex) {
    std::string text;
    for (int row = 0; row < 12; ++row) {
        text += HexByteText(row * 16) + ":";
        for (int i = 0; i < 16; ++i) {
            text += " " + hex.substr(static_cast<std::size_t>((row * 16 + i) * 2), 2);
        }
        text += "\n";
    }
    return text;
}

class CliBench : public testing::Test {
protected:
    CliBench() {
        dir = fs::temp_directory_path() / ("palisade-cli-test-" + std::to_string(::getpid()) + "-" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        bench = dir / "bench.json";
        trace = dir / "trace.txt";
    }
    ~CliBench() override { fs::remove_all(dir); }

    void writeBench(const std::string& devices) { writeText(bench, "{\"devices\": [" + devices + "]}"); }
    // Runs against the bench file with the trace on.
    ChildRun run(std::vector<std::string> args) {
        args.insert(args.begin(), {"--adapter", "sim:" + bench.string(), "--trace", trace.string()});
        return cli(args);
    }
    json runJson(std::vector<std::string> args, ChildRun* raw = nullptr) {
        args.insert(args.begin(), "--json");
        ChildRun result = run(args);
        if (raw != nullptr) {
            *raw = result;
        }
        return json::parse(result.out);
    }
    // Runs in this process against the bench file, on a virtual clock, and returns the report
    // unprinted.
    cli::CommandLineRun runReport(std::vector<std::string> args) {
        args.insert(args.begin(), {"palisade-cli", "--adapter", "sim:" + bench.string()});
        AdapterRegistry registry;
        sim::registerSimAdapters(registry);
        sim::VirtualClock clock;
        std::ostringstream out;
        std::ostringstream err;
        std::istringstream in;
        cli::CliEnvironment environment{registry, clock, {}, out, err, in, false, false};
        return cli::runToReport(args, environment);
    }
    // A hex listing in the test's folder: all FF with `changes` applied (address -> byte).
    fs::path imageWith(const std::vector<std::pair<int, int>>& changes,
                       const std::string& name = "image.hex") {
        std::string hex(384, 'F');
        for (const auto& [address, value] : changes) {
            hex.replace(static_cast<std::size_t>(address * 2), 2, HexByteText(value));
        }
        writeText(dir / name, listingOf(hex));
        return dir / name;
    }
    sim::DeviceMemory benchDevice(std::size_t i = 0) {
        return sim::readBenchFile(bench).devices.at(i).config.memory;
    }
    std::string traceText() { return readText(trace); }

    fs::path dir;
    fs::path bench;
    fs::path trace;
};

} // namespace
} // namespace palisade
