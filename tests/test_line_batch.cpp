// palisade-cli's batch on a simulated production line: chips placed one at a time on the bench and
// taken away once the batch polls for that, all on the virtual clock, so a whole batch of chips
// runs in no real time and every wait of it is exact.

#include "cli/command_line.h"
#include "device/crc8.h"
#include "device/hex_digits.h"
#include "sim/bench_file.h"
#include "sim/sim_bench.h"
#include "sim/virtual_clock.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace palisade {
namespace {

namespace fs = std::filesystem;

// The virtual clock, with a stop asked for once it passes a limit: a batch that waited for a chip
// the line never brings would otherwise wait for ever, in no real time.
class BoundedClock final : public Clock {
public:
    BoundedClock(double limit, std::atomic<bool>& stop) : m_limit(limit), m_stop(stop) {}
    double now() override { return m_clock.now(); }
    void waitUntil(double deadline) override {
        m_clock.waitUntil(deadline);
        if (m_clock.now() > m_limit) {
            m_stop.store(true);
        }
    }

private:
    sim::VirtualClock m_clock;
    double m_limit;
    std::atomic<bool>& m_stop;
};

class LineBatch : public testing::Test {
protected:
    LineBatch() {
        dir = fs::temp_directory_path() / ("palisade-line-batch-" + std::to_string(::getpid()) + "-" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~LineBatch() override { fs::remove_all(dir); }

    // An image listing ("00: FF FF ...") with `changes` made to an all-FF EPROM.
    fs::path image(const std::vector<std::pair<int, int>>& changes) {
        std::vector<int> bytes(192, 0xFF);
        for (const auto& [address, value] : changes) {
            bytes[static_cast<std::size_t>(address)] = value;
        }
        std::string text;
        for (int row = 0; row < 12; ++row) {
            text += HexByteText(row * 16) + ":";
            for (int i = 0; i < 16; ++i) {
                text += " " + HexByteText(bytes[static_cast<std::size_t>(row * 16 + i)]);
            }
            text += "\n";
        }
        const fs::path path = dir / "image.hex";
        std::ofstream(path) << text;
        return path;
    }

    int run(const std::vector<std::string>& args) {
        AdapterRegistry registry;
        sim::registerSimAdapters(registry);
        std::istringstream in;
        cli::CliEnvironment environment{registry, clock, {}, out, err, in, false, false, &stop};
        return cli::runCommandLine(args, environment);
    }

    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> result;
        std::istringstream stream(text);
        for (std::string line; std::getline(stream, line);) {
            result.push_back(line);
        }
        return result;
    }

    fs::path dir;
    std::atomic<bool> stop{false};
    BoundedClock clock{600.0, stop};
    std::ostringstream out;
    std::ostringstream err;
};

// One reset of the trace: when, and whether a device answered.
struct TracedReset {
    double time;
    bool presence;
};

// The runs of resets with nothing else between them that take bench time: how the batch polls (a
// transaction's presence test and selection are two resets at one instant).
std::vector<std::vector<TracedReset>> pollRuns(const std::string& trace) {
    std::vector<std::vector<TracedReset>> runs;
    std::vector<TracedReset> run;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        double time = 0.0;
        std::string op;
        std::string value;
        fields >> time >> op >> value;
        if (op == "reset") {
            run.push_back({time, value == "1"});
            continue;
        }
        if (run.size() > 1 && run.back().time > run.front().time) {
            runs.push_back(run);
        }
        run.clear();
    }
    return runs;
}

TEST_F(LineBatch, TheBatchProgramsEveryChipTheLineBringsAndTheLineKeepsThemInOrder) {
    const fs::path bench = dir / "line.json";
    std::ofstream(bench) << R"({"line": {"chips": 3, "place": 0.3, "takeAway": 0.3}})";
    const fs::path log = dir / "line.jsonl";
    const fs::path trace = dir / "trace.txt";
    const int code =
        run({"palisade-cli", "--adapter", "sim:" + bench.string(), "--trace", trace.string(), "--yes",
             "batch", "--image", image({{0x00, 0xAB}, {0x21, 0x12}}).string(), "--family", "09",
             "--serial-start", "000000000001", "--count", "3", "--log", log.string()});
    ASSERT_EQ(code, 0) << err.str();
    EXPECT_FALSE(stop.load()) << "the batch ended on its own";
    EXPECT_NE(out.str().find("3 of 3 chips programmed."), std::string::npos) << out.str();

    std::ifstream logFile(log);
    std::stringstream logText;
    logText << logFile.rdbuf();
    const auto logLines = lines(logText.str());
    ASSERT_EQ(logLines.size(), 3u) << logText.str();
    for (std::size_t i = 0; i < 3; ++i) {
        const auto record = nlohmann::json::parse(logLines[i]);
        EXPECT_EQ(record["result"], "ok") << logLines[i];
        EXPECT_EQ(record["serial"], "00 00 00 00 00 0" + std::to_string(i + 1)) << logLines[i];
        EXPECT_EQ(record["id"], "FF FF FF FF FF FF FF FF") << "a blank chip each time";
    }

    // The batch stops after the third chip without asking for it to be taken away: two chips are
    // done, the third is still on the bus.
    const auto written = sim::readBenchFile(bench);
    ASSERT_TRUE(written.line);
    EXPECT_EQ(written.line->placed, 3u);
    ASSERT_TRUE(written.line->onBus);
    ASSERT_EQ(written.done.size(), 2u);
    std::vector<sim::BenchFileDevice> chips = written.done;
    chips.push_back(*written.line->onBus);
    for (std::size_t i = 0; i < chips.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "chip " << i + 1);
        const sim::DeviceMemory& memory = chips[i].config.memory;
        EXPECT_EQ(memory.idRom[0], 0x09);
        EXPECT_EQ(memory.idRom[1], i + 1);
        for (std::size_t b = 2; b < 7; ++b) {
            EXPECT_EQ(memory.idRom[b], 0x00);
        }
        EXPECT_EQ(memory.idRom[7], crc8Of(std::span(memory.idRom).first(7))) << "the chip's own ID CRC";
        EXPECT_EQ(memory.eprom[0x00], 0xAB);
        EXPECT_EQ(memory.eprom[0x21], 0x12);
        EXPECT_EQ(memory.eprom[0x22], 0xFF);
        EXPECT_GE(chips[i].longestPulse, sim::kProgrammingPulseSeconds - sim::kPulseTolerance);
        EXPECT_LT(chips[i].longestPulse, 0.08);
        EXPECT_EQ(chips[i].overstressedPulses, 0);
    }

    // How the batch polled, every 0.2 s: for the first chip until it came (0.3 s after the start, so
    // at the third reset), then after each of the first two chips until it was taken away (0.3 s
    // of resets: at the third) and on until the next one came 0.3 s later. Each run ends with the
    // reset that starts the selection of the chip that came.
    std::ifstream traceFile(trace);
    std::stringstream traceText;
    traceText << traceFile.rdbuf();
    const auto runs = pollRuns(traceText.str());
    ASSERT_EQ(runs.size(), 3u) << traceText.str();
    auto presences = [](const std::vector<TracedReset>& run) {
        std::vector<bool> seen;
        for (const auto& reset : run) {
            seen.push_back(reset.presence);
        }
        return seen;
    };
    auto times = [](const std::vector<TracedReset>& run) {
        std::vector<double> seen;
        for (const auto& reset : run) {
            seen.push_back(reset.time - run.front().time);
        }
        return seen;
    };
    auto expectTimes = [](const std::vector<double>& seen, const std::vector<double>& expected) {
        ASSERT_EQ(seen.size(), expected.size());
        for (std::size_t i = 0; i < seen.size(); ++i) {
            EXPECT_NEAR(seen[i], expected[i], 1e-5) << "reset " << i;
        }
    };
    EXPECT_EQ(presences(runs[0]), (std::vector<bool>{false, false, true, true}));
    expectTimes(times(runs[0]), {0.0, 0.2, 0.4, 0.4});
    for (std::size_t i = 1; i < 3; ++i) {
        SCOPED_TRACE(::testing::Message() << "after chip " << i);
        EXPECT_EQ(presences(runs[i]), (std::vector<bool>{true, true, false, false, false, true, true}));
        expectTimes(times(runs[i]), {0.0, 0.2, 0.4, 0.4, 0.6, 0.8, 0.8});
    }
}

} // namespace
} // namespace palisade
