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
    const int code = run({"palisade-cli", "--adapter", "sim:" + bench.string(), "--trace", trace.string(),
                          "--yes", "batch", "--image", image({{0x00, 0xAB}, {0x21, 0x12}}).string(),
                          "--record", (dir / "line.db").string(), "--family", "09", "--serial-start",
                          "000000000001", "--count", "3", "--log", log.string()});
    ASSERT_EQ(code, 0) << err.str();
    EXPECT_FALSE(stop.load()) << "the batch ended on its own";
    EXPECT_NE(out.str().find("3 of 3 chips programmed."), std::string::npos) << out.str();

    std::ifstream logFile(log);
    std::stringstream logText;
    logText << logFile.rdbuf();
    const auto logLines = lines(logText.str());
    ASSERT_EQ(logLines.size(), 6u) << logText.str();
    for (std::size_t i = 0; i < 3; ++i) {
        const auto started = nlohmann::json::parse(logLines[2 * i]);
        const auto record = nlohmann::json::parse(logLines[2 * i + 1]);
        EXPECT_EQ(started["result"], "started") << logLines[2 * i];
        EXPECT_EQ(record["result"], "ok") << logLines[2 * i + 1];
        EXPECT_EQ(record["serial"], "00000000000" + std::to_string(i + 1)) << logLines[2 * i + 1];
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

// A line of 24 chips: each gets the next serial of the pool, its ID's own CRC, the image, and a
// row in the record; the log, the record and the chips the line took away all say the same.
TEST_F(LineBatch, ALineOfChipsGetsConsecutiveSerialsAndTheRecordTheLogAndTheChipsAgree) {
    constexpr int kChips = 24;
    const fs::path bench = dir / "line.json";
    std::ofstream(bench) << R"({"line": {"chips": 24}})";
    const fs::path log = dir / "line.jsonl";
    const fs::path record = dir / "line.db";
    const int code = run({"palisade-cli", "--adapter", "sim:" + bench.string(), "--yes", "batch", "--image",
                          image({{0x10, 0x5A}}).string(), "--record", record.string(), "--family", "09",
                          "--serial-start", "0000000000F0", "--log", log.string(), "--station", "line-1"});
    // The line runs dry: the batch waits for a 25th chip until the clock's limit stops it.
    EXPECT_EQ(code, 7) << err.str();
    EXPECT_NE(out.str().find("24 of 24 chips programmed."), std::string::npos) << out.str();

    const auto written = sim::readBenchFile(bench);
    std::vector<sim::BenchFileDevice> chips = written.done;
    if (written.line->onBus) {
        chips.push_back(*written.line->onBus);
    }
    ASSERT_EQ(chips.size(), static_cast<std::size_t>(kChips));

    std::ifstream logFile(log);
    std::stringstream logText;
    logText << logFile.rdbuf();
    std::vector<nlohmann::json> finished;
    for (const auto& line : lines(logText.str())) {
        const auto entry = nlohmann::json::parse(line);
        if (entry["result"] != "started") {
            finished.push_back(entry);
        }
    }
    ASSERT_EQ(finished.size(), static_cast<std::size_t>(kChips));

    const auto recordRun = [&](std::vector<std::string> args) {
        std::ostringstream savedOut;
        savedOut << out.str();
        out.str("");
        args.insert(args.begin(), "palisade-cli");
        EXPECT_EQ(run(args), 0) << err.str();
        const std::string text = out.str();
        out.str(savedOut.str());
        return nlohmann::json::parse(text);
    };
    const auto exported = recordRun({"record", "export", "--record", record.string()})["chips"];
    ASSERT_EQ(exported.size(), static_cast<std::size_t>(kChips));

    for (int i = 0; i < kChips; ++i) {
        SCOPED_TRACE(::testing::Message() << "chip " << i + 1);
        const sim::DeviceMemory& memory = chips[static_cast<std::size_t>(i)].config.memory;
        const unsigned serial = 0xF0u + static_cast<unsigned>(i);
        EXPECT_EQ(memory.idRom[0], 0x09);
        EXPECT_EQ(memory.idRom[1], serial & 0xFF);
        EXPECT_EQ(memory.idRom[2], serial >> 8);
        EXPECT_EQ(memory.idRom[7], crc8Of(std::span(memory.idRom).first(7))) << "the chip's own ID CRC";
        EXPECT_EQ(memory.eprom[0x10], 0x5A);
        std::string shownId;
        for (int b = 7; b >= 0; --b) {
            shownId += HexByteText(memory.idRom[static_cast<std::size_t>(b)]) + (b > 0 ? " " : "");
        }
        char serialText[16];
        std::snprintf(serialText, sizeof serialText, "%012X", serial);
        EXPECT_EQ(finished[static_cast<std::size_t>(i)]["serial"], serialText);
        EXPECT_EQ(finished[static_cast<std::size_t>(i)]["id_programmed"], shownId);
        EXPECT_EQ(finished[static_cast<std::size_t>(i)]["result"], "ok");
        const auto& row = exported[static_cast<std::size_t>(i)];
        EXPECT_EQ(row["serial"], serialText);
        EXPECT_EQ(row["id"], shownId);
        EXPECT_EQ(row["original_id"], "FF FF FF FF FF FF FF FF");
        EXPECT_EQ(row["state"], "verified");
        EXPECT_EQ(row["station"], "line-1");
        EXPECT_EQ(row["image_sha256"], finished[static_cast<std::size_t>(i)]["image_sha256"]);
    }
    const auto shown = recordRun({"--json", "record", "show", "--record", record.string()});
    EXPECT_EQ(shown["counts"]["verified"], kChips);
    EXPECT_TRUE(shown["in_progress"].empty());
}

} // namespace
} // namespace palisade
