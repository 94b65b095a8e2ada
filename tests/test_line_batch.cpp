// palisade-cli's batch on a simulated production line: chips placed one at a time on the bench and
// taken away once the batch polls for that, all on the virtual clock, so a whole batch of chips
// runs in no real time and every wait of it is exact.

#include "auth/key_derivation.h"
#include "auth/sha1.h"
#include "cli/command_line.h"
#include "device/crc8.h"
#include "device/hex_digits.h"
#include "record/production_record.h"
#include "sim/bench_file.h"
#include "sim/sim_bench.h"
#include "sim/virtual_clock.h"
#include "support/sqlite_fault_vfs.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace palisade {
namespace {

namespace fs = std::filesystem;

// The virtual clock, with a stop asked for once it passes a limit: a batch that waited for a chip
// the line never brings would otherwise wait for ever, in no real time.
// It also counts the programming pulses (the waits of 0.07 s) and runs `atPulse` as pulse n begins,
// for a test that sends a signal, or breaks the record, at a chosen moment of a chip.
class BoundedClock final : public Clock {
public:
    BoundedClock(double limit, std::atomic<bool>& stop) : m_limit(limit), m_stop(stop) {}
    double now() override { return m_clock.now(); }
    void waitUntil(double deadline) override {
        if (std::abs(deadline - m_clock.now() - 0.07) < 1e-4) {
            ++pulses;
            if (atPulse) {
                atPulse(pulses);
            }
        }
        m_clock.waitUntil(deadline);
        if (m_clock.now() > m_limit) {
            m_stop.store(true);
        }
    }

    // A new limit, `seconds` from now, for the next run of a test that runs several.
    void allow(double seconds) { m_limit = m_clock.now() + seconds; }

    int pulses = 0;
    std::function<void(int pulse)> atPulse;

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
        cli::CliEnvironment environment{registry, clock, {}, out, err, in, false, false, &stop, &stopNow};
        return cli::runCommandLine(args, environment);
    }

    // A run whose stdout is returned as JSON and kept apart from the batch's own.
    nlohmann::json runJson(std::vector<std::string> args) {
        const std::string before = out.str();
        out.str("");
        args.insert(args.begin(), {"palisade-cli", "--json"});
        run(args);
        const std::string text = out.str();
        out.str(before);
        out.seekp(0, std::ios_base::end);
        return nlohmann::json::parse(text);
    }

    // The line's chips as they are now: those taken away, then the one on the bus.
    static std::vector<sim::BenchFileDevice> lineChips(const fs::path& bench) {
        const auto written = sim::readBenchFile(bench);
        std::vector<sim::BenchFileDevice> chips = written.done;
        if (written.line && written.line->onBus) {
            chips.push_back(*written.line->onBus);
        }
        return chips;
    }

    // The ID as the tool shows it, CRC first.
    static std::string shownId(const sim::DeviceMemory& memory) {
        std::string text;
        for (int b = 7; b >= 0; --b) {
            text += HexByteText(memory.idRom[static_cast<std::size_t>(b)]) + (b > 0 ? " " : "");
        }
        return text;
    }

    fs::path record() const { return dir / "line.db"; }

    // The batch of the tests below: a 3-chip line, a record of family 09 from serial 1.
    std::vector<std::string> batchArgs(const fs::path& bench, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"palisade-cli",
                                         "--adapter",
                                         "sim:" + bench.string(),
                                         "--yes",
                                         "batch",
                                         "--image",
                                         image({{0x10, 0x5A}}).string(),
                                         "--record",
                                         record().string(),
                                         "--family",
                                         "09",
                                         "--serial-start",
                                         "000000000001",
                                         "--station",
                                         "st-1"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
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
    std::atomic<bool> stopNow{false};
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
        out.seekp(0, std::ios_base::end);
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

// What one chip of the batches below takes: the ID ROM's 8 bytes and its status byte, then the
// image's one changed block.
constexpr int kIdPulses = 9;

std::string exportedState(const nlohmann::json& exported, std::size_t row) {
    return exported["chips"].at(row)["state"].get<std::string>();
}

// Signals while a chip is in hand. The first lets the chip be finished; a second stops it at the
// next step boundary, the record says where, and the next run finishes it with its own serial.
TEST_F(LineBatch, ASignalFinishesTheChipInHandAndASecondStopsItAtAStepTheNextRunFinishes) {
    struct Case {
        const char* what;
        int atPulse;
        bool second;
        std::string state; // the row's state once the signalled run has ended
    };
    const std::vector<Case> cases = {
        {"one signal during the ID", 2, false, "verified"},
        {"two signals during the ID", 2, true, "id_programmed"},
        {"two signals during the EPROM block", kIdPulses + 1, true, "programmed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path bench = dir / "line.json";
        std::ofstream(bench) << R"({"line": {"chips": 3}})";
        fs::remove(record());
        stop = false;
        stopNow = false;
        clock.pulses = 0;
        clock.atPulse = [&](int pulse) {
            if (pulse == c.atPulse) {
                stop = true;
                stopNow = c.second;
            }
        };
        EXPECT_EQ(run(batchArgs(bench)), 7) << err.str();
        clock.atPulse = {};
        auto chips = lineChips(bench);
        ASSERT_EQ(chips.size(), 1u);
        // A step once begun is finished: the ID is whole, and the pulse in hand was not cut.
        EXPECT_EQ(shownId(chips[0].config.memory), "FB 00 00 00 00 00 01 09");
        EXPECT_GE(chips[0].longestPulse, sim::kProgrammingPulseSeconds - sim::kPulseTolerance);
        EXPECT_EQ(chips[0].config.memory.eprom[0x10], c.state == "id_programmed" ? 0xFF : 0x5A);
        auto exported = runJson({"record", "export", "--record", record().string()});
        ASSERT_EQ(exported["chips"].size(), 1u);
        EXPECT_EQ(exportedState(exported, 0), c.state);

        // The next run: the chip is still on the bus, and keeps its serial.
        stop = false;
        stopNow = false;
        EXPECT_EQ(run(batchArgs(bench, {"--count", "1"})), 0) << err.str();
        chips = lineChips(bench);
        ASSERT_EQ(chips.size(), 1u);
        EXPECT_EQ(chips[0].config.memory.eprom[0x10], 0x5A);
        exported = runJson({"record", "export", "--record", record().string()});
        ASSERT_EQ(exported["chips"].size(), 1u) << "no second serial";
        EXPECT_EQ(exportedState(exported, 0), "verified");
    }
}

TEST_F(LineBatch, AUsedUpPoolEndsTheBatchBeforeTheNextChipIsTouched) {
    const fs::path bench = dir / "line.json";
    std::ofstream(bench) << R"({"line": {"chips": 5}})";
    const auto before = out.str().size();
    EXPECT_EQ(run(batchArgs(bench, {"--serial-end", "000000000002"})), 6) << err.str();
    EXPECT_NE(out.str().find("2 of 2 chips programmed.", before), std::string::npos) << out.str();
    EXPECT_NE(err.str().find("The pool is used up: family 09, serials 000000000001 to 000000000002"),
              std::string::npos)
        << err.str();
    const auto chips = lineChips(bench);
    ASSERT_EQ(chips.size(), 2u) << "the third chip was never taken up";
    EXPECT_EQ(shownId(chips[0].config.memory), "FB 00 00 00 00 00 01 09");
    EXPECT_EQ(shownId(chips[1].config.memory), "A2 00 00 00 00 00 02 09");
    // The next run stops at once.
    EXPECT_EQ(run(batchArgs(bench, {"--serial-end", "000000000002"})), 6);
    EXPECT_EQ(lineChips(bench).size(), 2u);
}

// A chip taken away between the reset that saw it and the search that reads its ID was never
// touched: the batch goes back to waiting, hands out no serial and logs nothing. A chip that
// answers resets but never the search is a failure, said once, not a loop of retries.
TEST_F(LineBatch, AChipGoneBeforeItWasReadIsWaitedForAgainAndOneThatNeverAnswersTheSearchFails) {
    struct Case {
        const char* what;
        const char* line;
        int exitCode;
        std::size_t goneNotes;
        const char* failure;
    };
    const std::vector<Case> cases = {
        // "takeAway": 0 takes each chip away at the reset after the one that placed it: the
        // search's own.
        {"taken away at once", R"({"chips": 2, "takeAway": 0})", 7, 2, nullptr},
        {"answering resets alone",
         R"({"chips": 1, "device": {"id": "FFFFFFFFFFFFFFFF", "faults": {"presenceOnly": true}}})", 1, 0,
         "No devices found."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        err.str("");
        stop.store(false);
        clock.allow(600.0);
        clock.pulses = 0;
        fs::remove(record());
        const fs::path bench = dir / "line.json";
        std::ofstream(bench) << "{\"line\": " << c.line << "}";
        const fs::path log = dir / "line.jsonl";
        fs::remove(log);
        EXPECT_EQ(run(batchArgs(bench, {"--log", log.string()})), c.exitCode) << err.str();
        EXPECT_EQ(clock.pulses, 0);
        std::size_t notes = 0;
        for (const auto& text : lines(err.str())) {
            notes += text == "The chip went away before it was read; nothing was programmed." ? 1 : 0;
        }
        EXPECT_EQ(notes, c.goneNotes) << err.str();
        if (c.failure != nullptr) {
            EXPECT_NE(err.str().find(c.failure), std::string::npos) << err.str();
            EXPECT_EQ(lines(err.str()).size(), 2u) << "waited once, failed once: " << err.str();
        } else {
            EXPECT_EQ(err.str().find("No device"), std::string::npos) << err.str();
        }
        EXPECT_TRUE(runJson({"record", "export", "--record", record().string()})["chips"].empty())
            << "no serial handed out";
        std::ifstream logFile(log);
        std::stringstream logText;
        logText << logFile.rdbuf();
        const auto logLines = lines(logText.str());
        if (c.failure != nullptr) {
            ASSERT_EQ(logLines.size(), 1u) << logText.str();
            EXPECT_EQ(nlohmann::json::parse(logLines[0])["result"], "failed") << logLines[0];
        } else {
            EXPECT_TRUE(logLines.empty()) << logText.str();
        }
        for (const auto& chip : lineChips(bench)) {
            EXPECT_EQ(shownId(chip.config.memory), "FF FF FF FF FF FF FF FF") << "untouched";
        }
    }
}

// With --keep-going, chips that fail after their ID was burnt keep their serials: the next chip
// gets the next one. One of them put back later is set aside, untouched.
TEST_F(LineBatch, ChipsThatFailAfterTheirIdKeepTheirSerialsAndAreSetAsideWhenTheyComeBack) {
    const fs::path bench = dir / "line.json";
    // The chip's 23rd data CRC is the one of the image's block (after the first read, the ID and
    // the read before the write): its ID is programmed by then.
    std::ofstream(bench) << R"({"line": {"chips": 3, "device": {"id": "FFFFFFFFFFFFFFFF",
        "status": "FFFFFFFFFFFFFFFF", "faults": {"corruptDataCrcAt": [23]}}}})";
    EXPECT_EQ(run(batchArgs(bench, {"--keep-going", "--count", "3"})), 1) << err.str();
    const auto chips = lineChips(bench);
    ASSERT_EQ(chips.size(), 3u);
    const auto exported = runJson({"record", "export", "--record", record().string()});
    ASSERT_EQ(exported["chips"].size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(::testing::Message() << "chip " << i + 1);
        EXPECT_EQ(exportedState(exported, i), "failed");
        EXPECT_EQ(exported["chips"][i]["id"], shownId(chips[i].config.memory)) << "its own serial";
        EXPECT_NE(exported["chips"][i]["failure"].get<std::string>().find("CRC"), std::string::npos);
        EXPECT_EQ(chips[i].config.memory.eprom[0x10], 0xFF);
    }

    // The first chip comes back: the record knows it failed; nothing is sent to it.
    const fs::path again = dir / "again.json";
    sim::BenchFileContents contents;
    contents.devices.push_back(chips[0]);
    contents.devices[0].config.faults = {};
    std::ofstream(again) << sim::formatBenchFile(contents);
    const fs::path trace = dir / "again.trace";
    auto args = batchArgs(again, {"--count", "1"});
    args.insert(args.begin() + 1, {"--trace", trace.string()});
    const auto before = out.str().size();
    EXPECT_EQ(run(args), 0) << err.str();
    EXPECT_NE(out.str().find(": set it aside: serial 000000000001 failed on", before), std::string::npos)
        << out.str();
    std::ifstream traceFile(trace);
    const std::string traceText((std::istreambuf_iterator<char>(traceFile)),
                                std::istreambuf_iterator<char>());
    EXPECT_EQ(traceText.find("vpp"), std::string::npos);
}

// What an earlier run of the station left in the record: a serial handed out to a chip that no
// pulse reached is retired, and the next chip gets the next one; another station's row is its own.
TEST_F(LineBatch, ASerialNoPulseReachedIsRetiredAtTheStationsNextStart) {
    {
        const auto line = record::openRecord(record().string());
        ASSERT_EQ(line->initPool({0x09, 1, std::nullopt}).status, record::PoolSetup::Status::Created);
        record::ChipStart start;
        start.station = "st-1";
        start.originalId = "FF FF FF FF FF FF FF FF";
        ASSERT_EQ(line->allocate(start).status, record::Allocation::Status::Allocated);
        start.station = "st-2";
        ASSERT_EQ(line->allocate(start).status, record::Allocation::Status::Allocated);
    }
    const fs::path bench = dir / "line.json";
    std::ofstream(bench) << R"({"line": {"chips": 1}})";
    EXPECT_EQ(run(batchArgs(bench, {"--count", "1"})), 0) << err.str();
    EXPECT_NE(err.str().find("Left in progress by an earlier run: serial 000000000001"), std::string::npos)
        << err.str();
    const auto exported = runJson({"record", "export", "--record", record().string()});
    ASSERT_EQ(exported["chips"].size(), 3u);
    EXPECT_EQ(exportedState(exported, 0), "failed");
    EXPECT_EQ(exported["chips"][0]["failure"],
              "The run ended before the first pulse; no chip holds this serial.");
    EXPECT_EQ(exportedState(exported, 1), "allocated") << "station st-2's row is left to it";
    EXPECT_EQ(exportedState(exported, 2), "verified");
    EXPECT_EQ(shownId(lineChips(bench).at(0).config.memory), exported["chips"][2]["id"]);
}

// A chip whose ID pulses were cut off comes back partly programmed: it is finished with the serial
// it was given. A blank chip at a station that stopped in the middle of a chip's ID takes that
// chip's serial. One whose partial ID fits chips of two other stations is set aside untouched.
TEST_F(LineBatch, AChipWithAPartlyProgrammedIdIsFinishedWithItsOwnSerialUnlessItCouldBeTwo) {
    {
        const auto line = record::openRecord(record().string());
        ASSERT_EQ(line->initPool({0x09, 1, std::nullopt}).status, record::PoolSetup::Status::Created);
        record::ChipStart start;
        start.originalId = "FF FF FF FF FF FF FF FF";
        for (const char* station : {"st-2", "st-3", "st-1"}) {
            start.station = station;
            const auto allocated = line->allocate(start);
            ASSERT_EQ(allocated.status, record::Allocation::Status::Allocated);
            line->recordStep(allocated.chip.serial, record::Step::IdProgrammingStarted);
        }
    }
    struct Case {
        const char* what;
        std::string station;
        std::string id;      // the chip's ID ROM, as the tool shows it
        int code;            // the run's exit code
        std::string finalId; // what the chip holds afterwards
    };
    const std::vector<Case> cases = {
        // Only the family code: every serial starts so, and the station had none of them in hand.
        {"on the way to any", "st-4", "FF FF FF FF FF FF FF 09", 4, "FF FF FF FF FF FF FF 09"},
        // Family code and the low serial byte of serial 2 programmed, the rest not yet.
        {"on the way to serial 2", "st-4", "FF FF FF FF FF FF 02 09", 0, "A2 00 00 00 00 00 02 09"},
        // Station st-1 stopped in the middle of serial 3's ID: its blank chip is that chip.
        {"blank, at the station of serial 3", "st-1", "FF FF FF FF FF FF FF FF", 0,
         "95 00 00 00 00 00 03 09"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path bench = dir / "line.json";
        std::ofstream(bench) << R"({"line": {"chips": 1, "device": {"id": ")" + c.id +
                                    R"(", "status": "FFFFFFFFFFFFFFFF"}}})";
        auto args = batchArgs(bench, {"--count", "1"});
        args[std::find(args.begin(), args.end(), "--station") - args.begin() + 1] = c.station;
        EXPECT_EQ(run(args), c.code) << err.str();
        EXPECT_EQ(shownId(lineChips(bench).at(0).config.memory), c.finalId);
    }
    const auto exported = runJson({"record", "export", "--record", record().string()});
    ASSERT_EQ(exported["chips"].size(), 3u) << "no serial was handed out for any of the chips";
    EXPECT_EQ(exportedState(exported, 0), "allocated");
    EXPECT_EQ(exportedState(exported, 1), "verified");
    EXPECT_EQ(exportedState(exported, 2), "verified");
    EXPECT_NE(err.str().find("Set this chip aside: its ID ROM is partly programmed with one of the serials "
                             "000000000001, 000000000002, 000000000003"),
              std::string::npos)
        << err.str();
}

// Keys derived from a master: each chip holds the key the master and its ID give, the record
// says so, and auth with the same master finds the chip genuine.
TEST_F(LineBatch, EachChipGetsTheKeyItsIdAndTheMasterGiveAndAuthChecksItTheSameWay) {
    const fs::path master = dir / "master.hex";
    std::ofstream(master) << "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F\n";
    ::chmod(master.c_str(), 0600);
    const fs::path bench = dir / "line.json";
    std::ofstream(bench) << R"({"line": {"chips": 2}})";
    EXPECT_EQ(run(batchArgs(bench, {"--count", "2", "--key-master", master.string()})), 0) << err.str();
    KeyMasterLoad load = loadKeyMaster(master.string());
    ASSERT_TRUE(load.master) << load.error;
    const auto chips = lineChips(bench);
    ASSERT_EQ(chips.size(), 2u);
    const auto exported = runJson({"record", "export", "--record", record().string()});
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(::testing::Message() << "chip " << i + 1);
        const sim::DeviceMemory& memory = chips[i].config.memory;
        EXPECT_EQ(hexText(memory.key), load.master->chipKey(memory.idRom));
        EXPECT_FALSE(exported["chips"][i]["key_programmed"].get<std::string>().empty());
        EXPECT_EQ(exported["chips"][i]["key_master_fingerprint"], load.master->fingerprint());
    }
    EXPECT_EQ(err.str().find("000102030405"), std::string::npos) << "the master is never shown";

    // Checked as a chip on its own, by its ID and the same master.
    const fs::path alone = dir / "alone.json";
    sim::BenchFileContents contents;
    contents.devices.push_back(chips[1]);
    std::ofstream(alone) << sim::formatBenchFile(contents);
    const auto checked =
        runJson({"--adapter", "sim:" + alone.string(), "auth", "--key-master", master.string()});
    EXPECT_EQ(checked["genuine"], true) << checked.dump();
    EXPECT_EQ(checked["key_master"], load.master->fingerprint());
}

// What must be kept and cannot be: the log on a full disk stops the batch before a chip is touched;
// the record failing after a chip's ID stops it there, said with the chip and the step, and the
// next run finishes that chip with its serial.
TEST_F(LineBatch, ALogOrARecordThatCannotBeWrittenStopsTheBatchWhereItStandsAndSaysSo) {
    const fs::path bench = dir / "line.json";
    std::ofstream(bench) << R"({"line": {"chips": 2}})";
    EXPECT_EQ(run(batchArgs(bench, {"--log", "/dev/full"})), 8) << err.str();
    EXPECT_NE(err.str().find("The log /dev/full could not be written (No space left on device)"),
              std::string::npos)
        << err.str();
    auto chips = lineChips(bench);
    ASSERT_EQ(chips.size(), 1u);
    EXPECT_EQ(shownId(chips[0].config.memory), "FF FF FF FF FF FF FF FF") << "untouched";
    EXPECT_EQ(chips[0].longestPulse, 0.0);

    testing_support::SqliteFaultVfs::install();
    const std::string faulty = "file:" + record().string() + "?vfs=" + testing_support::SqliteFaultVfs::kName;
    auto args = batchArgs(bench, {"--count", "1"});
    args[std::find(args.begin(), args.end(), "--record") - args.begin() + 1] = faulty;
    // The disk fills up during the chip's ID pulses.
    clock.atPulse = [](int pulse) {
        if (pulse == 3) {
            testing_support::SqliteFaultVfs::failWrites(SQLITE_FULL);
        }
    };
    clock.pulses = 0;
    const auto errBefore = err.str().size();
    EXPECT_EQ(run(args), 8) << err.str();
    clock.atPulse = {};
    testing_support::SqliteFaultVfs::heal();
    EXPECT_NE(
        err.str().find("Chip 000000000002 stopped after its ID; nothing more was programmed.", errBefore),
        std::string::npos)
        << err.str().substr(errBefore);
    chips = lineChips(bench);
    ASSERT_EQ(chips.size(), 1u);
    EXPECT_EQ(shownId(chips[0].config.memory), "A2 00 00 00 00 00 02 09") << "the step that ran";
    EXPECT_EQ(chips[0].config.memory.eprom[0x10], 0xFF) << "nothing after it";
    EXPECT_EQ(clock.pulses, kIdPulses);

    EXPECT_EQ(run(batchArgs(bench, {"--count", "1"})), 0) << err.str();
    chips = lineChips(bench);
    EXPECT_EQ(chips.at(0).config.memory.eprom[0x10], 0x5A);
    const auto exported = runJson({"record", "export", "--record", record().string()});
    ASSERT_EQ(exported["chips"].size(), 2u);
    EXPECT_EQ(exportedState(exported, 0), "failed") << "the chip the full log kept from its first pulse";
    EXPECT_EQ(exportedState(exported, 1), "verified");
}

} // namespace
} // namespace palisade
