// palisade-cli's batch as a production line runs it: real processes on real time, real signals,
// kill -9 at any instant, and two stations at once on one record. What must hold whatever happens:
// no serial on two chips, every chip with a burned serial in the record, and no pulse cut short.

#include "device/crc8.h"
#include "device/hex_digits.h"
#include "line_driver/emulator/line_driver_emulator.h"
#include "record/production_record.h"
#include "serial/emulator/bus_emulator.h"
#include "sim/bench_file.h"
#include "sim/sim_bench.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/throwaway_postgres.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <poll.h>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace palisade {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::ChildRun;
using testing_support::eventually;
using testing_support::StartedChild;

using Id = std::array<std::uint8_t, 8>; // bus order, family code first

constexpr int kChangedAddress = 0x10;
constexpr int kChangedValue = 0x5A;

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int countOf(const std::string& text, const std::string& part) {
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// Whether the child has written anything to its stderr yet; what it wrote is added to `seen`
// (for finishChild's stderr, which reads only the rest).
bool saidSomething(const StartedChild& child, std::string& seen) {
    pollfd fd{child.err, POLLIN, 0};
    if (::poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN) != 0) {
        char buffer[4096];
        const ssize_t n = ::read(child.err, buffer, sizeof buffer);
        if (n > 0) {
            seen.append(buffer, static_cast<std::size_t>(n));
        }
    }
    return !seen.empty();
}

bool running(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == 0;
}

std::string shownId(const Id& busOrder) {
    std::string text;
    for (int b = 7; b >= 0; --b) {
        text += HexByteText(busOrder[static_cast<std::size_t>(b)]) + (b > 0 ? " " : "");
    }
    return text;
}

std::optional<Id> idOfText(const std::string& text) {
    std::string digits;
    for (const char c : text) {
        if (c != ' ') {
            digits += c;
        }
    }
    if (digits.size() != 16) {
        return std::nullopt;
    }
    Id id{};
    for (std::size_t i = 0; i < 8; ++i) {
        id[7 - i] = static_cast<std::uint8_t>(std::stoi(digits.substr(2 * i, 2), nullptr, 16));
    }
    return id;
}

// Every bit the chip has cleared, the target clears too; every bit the target clears, the chip
// has cleared or still may.
bool onTheWay(const Id& chip, const Id& original, const Id& target) {
    for (std::size_t i = 0; i < 8; ++i) {
        if ((chip[i] & ~original[i]) != 0 || (target[i] & ~chip[i]) != 0) {
            return false;
        }
    }
    return true;
}

// What must hold for the chips of a line and the record, whatever was killed when: no serial on
// two chips, every chip with anything burned into its ID ROM accounted for by a row of the record,
// and every chip the record calls verified holding the image.
void expectEveryChipAccountedFor(const std::vector<sim::DeviceMemory>& chips, const json& exported) {
    const Id blank = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::map<std::string, int> chipsOfRow; // a row's serial -> chips holding or on the way to its ID
    for (std::size_t c = 0; c < chips.size(); ++c) {
        SCOPED_TRACE(::testing::Message() << "chip " << c + 1 << " " << shownId(chips[c].idRom));
        const Id& id = chips[c].idRom;
        if (id == blank) {
            EXPECT_EQ(chips[c].eprom[kChangedAddress], 0xFF) << "an untouched chip";
            continue;
        }
        std::vector<std::string> rows;
        for (const auto& row : exported["chips"]) {
            const auto target = idOfText(row["id"].get<std::string>());
            const auto original = idOfText(row["original_id"].get<std::string>());
            ASSERT_TRUE(target && original) << row.dump();
            if (id == *target) {
                rows = {row["serial"].get<std::string>()};
                if (row["state"] == "verified") {
                    EXPECT_EQ(chips[c].eprom[kChangedAddress], kChangedValue);
                }
                break;
            }
            if (row["state"] != "verified" && onTheWay(id, *original, *target) && id != *original) {
                rows.push_back(row["serial"].get<std::string>());
            }
        }
        EXPECT_FALSE(rows.empty()) << "a chip with a burned serial that the record does not hold";
        for (const auto& serial : rows) {
            ++chipsOfRow[serial];
        }
    }
    for (const auto& [serial, count] : chipsOfRow) {
        EXPECT_LE(count, 1) << "serial " << serial << " on " << count << " chips";
    }
}

class BatchProcesses : public testing::Test {
protected:
    BatchProcesses() {
        dir = fs::temp_directory_path() / ("palisade-batch-processes-" + std::to_string(::getpid()) + "-" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::string text;
        for (int row = 0; row < 12; ++row) {
            text += HexByteText(row * 16) + ":";
            for (int i = 0; i < 16; ++i) {
                text += " " + HexByteText(row * 16 + i == kChangedAddress ? kChangedValue : 0xFF);
            }
            text += "\n";
        }
        image = dir / "image.hex";
        std::ofstream(image) << text;
        master = dir / "master.hex";
        std::ofstream(master) << "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F\n";
        ::chmod(master.c_str(), 0600);
    }
    ~BatchProcesses() override { fs::remove_all(dir); }

    // The batch on `adapter` with `record`, as station `station`, with `extra` options after it.
    std::vector<std::string> batch(const std::string& adapter, const std::string& record,
                                   const std::string& station, std::vector<std::string> extra = {}) const {
        std::vector<std::string> args = {
            "--adapter", adapter, "--yes",          "batch",
            "--image",   image,   "--record",       record,
            "--family",  "09",    "--serial-start", "000000000001",
            "--station", station, "--log",          (dir / "line.jsonl").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    static json exportRecord(const std::string& record) {
        const ChildRun run =
            testing_support::runChild(PALISADE_CLI, {"record", "export", "--record", record});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return json::parse(run.out);
    }

    // A bench file of a line of `chips` blank chips, placed soon after the bus is empty.
    fs::path lineBench(const std::string& name, int chips) const {
        const fs::path bench = dir / name;
        std::ofstream(bench) << R"({"line": {"chips": )" << chips << R"(, "place": 0.05, "takeAway": 0.3}})";
        return bench;
    }

    static std::vector<sim::DeviceMemory> chipsOfBench(const fs::path& bench) {
        const auto written = sim::readBenchFile(bench);
        std::vector<sim::DeviceMemory> chips;
        for (const auto& chip : written.done) {
            chips.push_back(chip.config.memory);
        }
        if (written.line && written.line->onBus) {
            chips.push_back(written.line->onBus->config.memory);
        }
        return chips;
    }

    fs::path dir;
    fs::path image;
    fs::path master;
};

// kill -9 at each step of a chip, then a new start: the chip in hand is finished (with its own
// serial where it holds one), and the record accounts for it.
TEST_F(BatchProcesses, KilledAtAnyStepOfAChipTheNextStartFinishesItWithNoSerialTwice) {
    struct Case {
        const char* when;
        bool key;
        std::function<bool(const std::string& trace, const std::string& log)> killNow;
    };
    // A chip takes 9 pulses for its ID ROM, one for the image's block, two for its key.
    const std::vector<Case> cases = {
        {"before its first pulse", false,
         [](const std::string&, const std::string& log) {
             return log.find("\"started\"") != std::string::npos;
         }},
        {"during an ID pulse", false,
         [](const std::string& trace, const std::string&) {
             return countOf(trace, " vpp on") == 3 && countOf(trace, " vpp off") == 2;
         }},
        {"between two ID pulses", false,
         [](const std::string& trace, const std::string&) { return countOf(trace, " vpp off") >= 5; }},
        {"after its ID", false,
         [](const std::string& trace, const std::string&) { return countOf(trace, " vpp off") >= 9; }},
        {"during the EPROM block", false,
         [](const std::string& trace, const std::string&) { return countOf(trace, " vpp on") >= 10; }},
        {"before the verify", false,
         [](const std::string& trace, const std::string&) { return countOf(trace, " vpp off") >= 10; }},
        {"during its key", true,
         [](const std::string& trace, const std::string&) { return countOf(trace, " vpp on") >= 11; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        const fs::path bench = lineBench("line.json", 1);
        const std::string record = (dir / "line.db").string();
        fs::remove(record);
        fs::remove(dir / "line.jsonl");
        const fs::path trace = dir / "trace.txt";
        fs::remove(trace);
        std::vector<std::string> extra = {"--count", "1"};
        if (c.key) {
            extra.insert(extra.end(), {"--key-master", master.string()});
        }
        auto args = batch("sim:" + bench.string(), record, "st-1", extra);
        args.insert(args.begin(), {"--trace", trace.string()});
        StartedChild child = testing_support::startChild(PALISADE_CLI, args);
        const bool reached = eventually(
            [&] { return c.killNow(readText(trace), readText(dir / "line.jsonl")) || !running(child.pid); },
            30);
        ::kill(child.pid, SIGKILL);
        testing_support::finishChild(child);
        ASSERT_TRUE(reached);

        // The next start: the same chip is still on the bus.
        const ChildRun again =
            testing_support::runChild(PALISADE_CLI, batch("sim:" + bench.string(), record, "st-1", extra));
        EXPECT_EQ(again.exitCode, 0) << again.err;
        const auto chips = chipsOfBench(bench);
        ASSERT_EQ(chips.size(), 1u);
        EXPECT_EQ(chips[0].eprom[kChangedAddress], kChangedValue) << "finished";
        const json exported = exportRecord(record);
        expectEveryChipAccountedFor(chips, exported);
        bool verified = false;
        for (const auto& row : exported["chips"]) {
            if (row["id"] == shownId(chips[0].idRom)) {
                verified = row["state"] == "verified" &&
                           (!c.key || !row["key_programmed"].get<std::string>().empty());
            }
        }
        EXPECT_TRUE(verified) << exported.dump(2);
    }
}

// The line-driver emulator outlives the tool, measures every pulse, and its chips are fed by a
// line: the tool is killed at random instants across a batch and started again, and at the end
// every chip is accounted for and no pulse was ever cut short (the guardian finishes the one in
// hand). PALISADE_BATCH_KILLS and PALISADE_BATCH_KILL_SEED (a number, or "random") change the run.
TEST_F(BatchProcesses, KilledAtRandomInstantsAcrossABatchNoSerialTwiceNoneMissingNoPulseCutShort) {
    const char* killsText = std::getenv("PALISADE_BATCH_KILLS");
    const int kills = killsText != nullptr ? std::atoi(killsText) : 4;
    const char* seedText = std::getenv("PALISADE_BATCH_KILL_SEED");
    const std::uint64_t seed = seedText == nullptr                 ? 20261213u
                               : std::string(seedText) == "random" ? std::random_device{}()
                                                                   : std::strtoull(seedText, nullptr, 10);
    std::mt19937_64 random(seed);
    SCOPED_TRACE(::testing::Message() << "seed " << seed << ", " << kills << " kills");
    const int chipCount = kills / 2 + 2;

    SteadyClock benchClock;
    sim::SimBench bench(benchClock, {});
    sim::ProductionLine line;
    line.chips = static_cast<std::uint64_t>(chipCount);
    line.placeSeconds = 0.05;
    bench.startLine(line);
    line_driver::LineDriverEmulator emulator(bench);
    emulator.start();
    emulator.runInThread();
    const std::string adapter = "linedriver:" + emulator.adapterArgument();
    const std::string record = (dir / "line.db").string();

    std::uniform_real_distribution<double> instant(0.05, 3.0);
    for (int k = 0; k < kills; ++k) {
        StartedChild child = testing_support::startChild(PALISADE_CLI, batch(adapter, record, "st-1"));
        std::this_thread::sleep_for(std::chrono::duration<double>(instant(random)));
        ::kill(child.pid, SIGKILL);
        const ChildRun killed = testing_support::finishChild(child);
        EXPECT_EQ(killed.exitCode, -1) << "run " << k + 1 << " ended before it was killed: " << killed.err;
    }
    // The last start runs the line out: stopped once every chip has come and the last one is done.
    // The line may be done before it starts, so the stop also waits for its first words: by then
    // it stops on a signal, where earlier a signal just ends the process.
    StartedChild last = testing_support::startChild(PALISADE_CLI, batch(adapter, record, "st-1"));
    std::string firstWords;
    const bool lineDone = eventually(
        [&] {
            return saidSomething(last, firstWords) && emulator.withBench([&](sim::SimBench& b) {
                const auto* chip = b.lineChip();
                return b.chipsPlaced() == line.chips &&
                       (chip == nullptr || chip->memory().eprom[kChangedAddress] == kChangedValue);
            });
        },
        60.0 + 4.0 * chipCount);
    ::kill(last.pid, SIGINT);
    const ChildRun finished = testing_support::finishChild(last);
    EXPECT_TRUE(lineDone);
    EXPECT_EQ(finished.exitCode, 7) << firstWords << finished.err;

    std::vector<sim::DeviceMemory> chips;
    emulator.withBench([&](sim::SimBench& b) {
        for (const auto& chip : b.chipsDone()) {
            chips.push_back(chip.config.memory);
        }
        if (b.lineChip() != nullptr) {
            chips.push_back(b.lineChip()->memory());
        }
    });
    emulator.stop();
    ASSERT_EQ(chips.size(), static_cast<std::size_t>(chipCount));
    const json exported = exportRecord(record);
    expectEveryChipAccountedFor(chips, exported);

    const auto widths = emulator.counts().pulseWidths;
    ASSERT_FALSE(widths.empty());
    double shortest = widths.front();
    for (const double width : widths) {
        shortest = std::min(shortest, width);
    }
    std::printf("%zu pulses, the shortest %.4f s; %d chips, %zu rows\n", widths.size(), shortest, chipCount,
                exported["chips"].size());
    EXPECT_GE(shortest, 0.070);
}

// Two stations at once on one record, a SQLite file and a PostgreSQL database: each takes serials
// from the one pool, and none is handed out twice. PALISADE_STATION_CHIPS sets the chips of each.
TEST_F(BatchProcesses, TwoStationsOnOneRecordNeverHandOutASerialTwice) {
    const char* chipsText = std::getenv("PALISADE_STATION_CHIPS");
    const int perStation = chipsText != nullptr ? std::atoi(chipsText) : 6;
    testing_support::ThrowawayPostgres server;
    for (const std::string& record : {(dir / "line.db").string(), server.createDatabase("line")}) {
        SCOPED_TRACE(record);
        const fs::path benchA = lineBench("a.json", perStation);
        const fs::path benchB = lineBench("b.json", perStation);
        const std::vector<std::string> count = {"--count", std::to_string(perStation)};
        StartedChild a =
            testing_support::startChild(PALISADE_CLI, batch("sim:" + benchA.string(), record, "a", count));
        StartedChild b =
            testing_support::startChild(PALISADE_CLI, batch("sim:" + benchB.string(), record, "b", count));
        const ChildRun runA = testing_support::finishChild(a);
        const ChildRun runB = testing_support::finishChild(b);
        EXPECT_EQ(runA.exitCode, 0) << runA.err;
        EXPECT_EQ(runB.exitCode, 0) << runB.err;

        std::vector<sim::DeviceMemory> chips = chipsOfBench(benchA);
        const auto chipsB = chipsOfBench(benchB);
        chips.insert(chips.end(), chipsB.begin(), chipsB.end());
        ASSERT_EQ(chips.size(), static_cast<std::size_t>(2 * perStation));
        const json exported = exportRecord(record);
        ASSERT_EQ(exported["chips"].size(), static_cast<std::size_t>(2 * perStation));
        expectEveryChipAccountedFor(chips, exported);
        std::set<std::string> ids;
        std::map<std::string, int> byStation;
        for (const auto& chip : chips) {
            ids.insert(shownId(chip.idRom));
        }
        for (const auto& row : exported["chips"]) {
            EXPECT_EQ(row["state"], "verified");
            ++byStation[row["station"].get<std::string>()];
        }
        EXPECT_EQ(ids.size(), chips.size()) << "two chips with one ID";
        EXPECT_EQ(byStation["a"], perStation);
        EXPECT_EQ(byStation["b"], perStation);
    }
}

// A record that cannot be written: a read-only one is refused before any chip is touched; a
// database that goes away in the middle of a chip stops the batch at the step in hand, and once it
// is back the next start finishes that chip with its serial.
TEST_F(BatchProcesses, ARecordThatCannotBeWrittenStopsTheBatchBeforeTheNextStep) {
    const fs::path bench = lineBench("line.json", 2);
    {
        const std::string readOnly = "file:" + (dir / "line.db").string() + "?mode=ro";
        const ChildRun initialised =
            testing_support::runChild(PALISADE_CLI, {"record", "init", "--record", (dir / "line.db").string(),
                                                     "--family", "09", "--serial-start", "000000000001"});
        ASSERT_EQ(initialised.exitCode, 0) << initialised.err;
        const ChildRun refused = testing_support::runChild(
            PALISADE_CLI, batch("sim:" + bench.string(), readOnly, "st-1", {"--count", "1"}));
        EXPECT_EQ(refused.exitCode, 8) << refused.err;
        EXPECT_NE(refused.err.find("line.db"), std::string::npos) << refused.err;
        const auto chips = chipsOfBench(bench);
        for (const auto& chip : chips) {
            EXPECT_EQ(shownId(chip.idRom), "FF FF FF FF FF FF FF FF") << "untouched";
        }
    }

    testing_support::ThrowawayPostgres server;
    const std::string record = server.createDatabase("line");
    const fs::path trace = dir / "trace.txt";
    auto args = batch("sim:" + bench.string(), record, "st-1", {"--count", "1"});
    args.insert(args.begin(), {"--trace", trace.string()});
    StartedChild child = testing_support::startChild(PALISADE_CLI, args);
    // The server goes away during the chip's ID pulses.
    ASSERT_TRUE(eventually([&] { return countOf(readText(trace), " vpp on") >= 3; }, 30));
    server.stop();
    const ChildRun stopped = testing_support::finishChild(child);
    EXPECT_EQ(stopped.exitCode, 8) << stopped.err;
    EXPECT_NE(stopped.err.find("Chip 000000000001 stopped after its ID; nothing more was programmed."),
              std::string::npos)
        << stopped.err;
    auto chips = chipsOfBench(bench);
    ASSERT_FALSE(chips.empty());
    EXPECT_EQ(shownId(chips.back().idRom), "FB 00 00 00 00 00 01 09") << "the step in hand was finished";
    EXPECT_EQ(chips.back().eprom[kChangedAddress], 0xFF) << "and nothing after it";
    EXPECT_EQ(countOf(readText(trace), " vpp on"), 9);

    server.start();
    const ChildRun again = testing_support::runChild(
        PALISADE_CLI, batch("sim:" + bench.string(), record, "st-1", {"--count", "1"}));
    EXPECT_EQ(again.exitCode, 0) << again.err;
    chips = chipsOfBench(bench);
    EXPECT_EQ(chips.back().eprom[kChangedAddress], kChangedValue);
    const json exported = exportRecord(record);
    ASSERT_EQ(exported["chips"].size(), 1u);
    EXPECT_EQ(exported["chips"][0]["state"], "verified");
}

// Ctrl-C, SIGTERM and a closed terminal in the middle of a pulse: the pulse runs its full width,
// the chip in hand is finished, the run ends with its own exit code. A second signal stops the chip
// after the step in hand, and the record says where.
TEST_F(BatchProcesses, ASignalInTheMiddleOfAPulseNeverCutsItAndFinishesTheChipOrTheStep) {
    struct Case {
        int signal;
        bool twice;
        std::string state;
    };
    const std::vector<Case> cases = {
        {SIGINT, false, "verified"},
        {SIGTERM, false, "verified"},
        {SIGHUP, false, "verified"},
        {SIGINT, true, "id_programmed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << strsignal(c.signal) << (c.twice ? " twice" : ""));
        const fs::path bench = lineBench("line.json", 2);
        const std::string record = (dir / "line.db").string();
        fs::remove(record);
        const fs::path trace = dir / "trace.txt";
        fs::remove(trace);
        auto args = batch("sim:" + bench.string(), record, "st-1");
        args.insert(args.begin(), {"--trace", trace.string()});
        StartedChild child = testing_support::startChild(PALISADE_CLI, args);
        ASSERT_TRUE(eventually([&] { return countOf(readText(trace), " vpp on") >= 2; }, 30));
        ::kill(child.pid, c.signal);
        if (c.twice) {
            // A second signal sent before the first is taken would merge with it: the next pulse
            // shows that the first was.
            ASSERT_TRUE(eventually([&] { return countOf(readText(trace), " vpp on") >= 3; }, 30));
            ::kill(child.pid, c.signal);
        }
        const ChildRun run = testing_support::finishChild(child);
        EXPECT_EQ(run.exitCode, 7) << run.err;
        const auto chips = chipsOfBench(bench);
        ASSERT_EQ(chips.size(), 1u);
        EXPECT_EQ(shownId(chips[0].idRom), "FB 00 00 00 00 00 01 09") << "the ID step was finished";
        EXPECT_EQ(countOf(readText(trace), " vpp on"), countOf(readText(trace), " vpp off"));
        const auto written = sim::readBenchFile(bench);
        EXPECT_GE(written.line->onBus->longestPulse, 0.07 - 1e-6);
        EXPECT_EQ(exportRecord(record)["chips"][0]["state"], c.state);
    }
}

// The same over the serial bus master with the bus emulator, which measures the pulse itself: the
// voltage stays on through Ctrl-C until the pulse has had its width.
TEST_F(BatchProcesses, CtrlCOnTheSerialAdapterLetsThePulseInHandRunItsFullWidth) {
    SteadyClock benchClock;
    sim::SimBench bench(benchClock, {sim::DeviceConfig::blank()});
    std::mutex widthsMutex;
    std::vector<double> widths;
    serial::EmulatorOptions options;
    options.log = [&](const std::string& line) {
        double width = 0;
        if (std::sscanf(line.c_str(), "vpp off after %lf s", &width) == 1) {
            std::lock_guard lock(widthsMutex);
            widths.push_back(width);
        }
    };
    serial::BusEmulator emulator(bench, options);
    emulator.start();
    emulator.runInThread();
    const fs::path trace = dir / "trace.txt";
    auto args =
        batch("serial:" + emulator.adapterArgument(), (dir / "line.db").string(), "st-1", {"--count", "1"});
    args.insert(args.begin(), {"--trace", trace.string()});
    StartedChild child = testing_support::startChild(PALISADE_CLI, args);
    ASSERT_TRUE(eventually([&] { return countOf(readText(trace), " vpp on") >= 1; }, 60));
    ::kill(child.pid, SIGINT);
    const ChildRun run = testing_support::finishChild(child);
    emulator.stop();
    EXPECT_EQ(run.exitCode, 7) << run.err;
    std::lock_guard lock(widthsMutex);
    ASSERT_FALSE(widths.empty());
    for (const double width : widths) {
        EXPECT_GE(width, 0.070);
    }
}

} // namespace
} // namespace palisade
