// What palisade-cli ends with: the JSON document's `exit_code` and `error` for every way a command
// ends, and, for each command, the text and the JSON rendering the same result with the same values.

#include "cli/result_printers.h"
#include "device/hex_digits.h"
#include "serial/emulator/bus_emulator.h"
#include "test_cli_support.h"

#include <functional>

namespace palisade {
namespace {

std::string addressesOf(const json& blocks) {
    std::string text;
    for (const auto& block : blocks) {
        text += (text.empty() ? "0x" : " 0x") + HexByteText(block.get<int>());
    }
    return text;
}

// "F6FF00" -> "F6 FF 00"
std::string spacedHex(const std::string& hex) {
    std::string text;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        text += (i == 0 ? "" : " ") + hex.substr(i, 2);
    }
    return text;
}

std::string joinedNumbers(const json& numbers) {
    std::string text;
    for (const auto& n : numbers) {
        text += (text.empty() ? "" : ", ") + std::to_string(n.get<int>());
    }
    return text;
}

std::string mismatchTextOf(const json& m) {
    return "0x" + HexByteText(m["address"].get<int>()) + ": the chip holds " + m["chip"].get<std::string>() +
           ", the file " + m["file"].get<std::string>();
}

std::vector<std::string> statusLinesOf(const json& doc) {
    const std::string status = doc["status"];
    std::vector<std::string> lines = {"Status: " + spacedHex(status)};
    const json& pages = doc["protected_pages"];
    lines.push_back(
        "  0x00 write protection " + status.substr(0, 2) + ": " +
        (pages.empty() ? std::string("no page protected") : "pages " + joinedNumbers(pages) + " protected"));
    for (int i = 0; i < 6; ++i) {
        lines.push_back("  0x0" + std::to_string(i + 1) + " redirection for page " + std::to_string(i) +
                        ": " + doc["redirection"][static_cast<std::size_t>(i)].get<std::string>());
    }
    lines.push_back("  0x07 factory byte: " + doc["factory_byte"].get<std::string>());
    return lines;
}

class CliResults : public CliBench {};

// For each command on a bench, one run: its report rendered as text and as JSON. Each case builds,
// from the JSON values alone, the lines the text must hold; the error, when there is one, is said
// in the text as the JSON carries it.
TEST_F(CliResults, TextAndJsonOfEachCommandCarryTheSameValues) {
    using Lines = std::function<std::vector<std::string>(const json&)>;
    struct Case {
        std::string name;
        std::string devices;
        std::vector<std::string> args; // "IMAGE" stands for the image file, "DIR" for the test folder
        int exitCode;
        Lines lines;
    };
    const std::string image = (dir / "image.hex").string();
    const std::string pattern = "{\"eprom\": \"" + patternEpromHex() + "\"}";
    std::string refusedEprom(384, 'F');
    refusedEprom.replace(10, 2, "0F");
    const std::string key = "00112233445566778899AABBCCDDEEFF";
    // A chip that holds the image already: 0x12 at 0x00, 0x00 at 0x41.
    std::string held(384, 'F');
    held.replace(0, 2, "12");
    held.replace(0x41 * 2, 2, "00");
    const std::string holdsImage = "{\"eprom\": \"" + held + "\"}";
    const std::vector<Case> cases = {
        {"list",
         "{}, {\"id\": \"FFFFFFFFFFFFFFFF\"}",
         {"list"},
         0,
         [](const json& doc) {
             std::vector<std::string> lines;
             for (const auto& d : doc["devices"]) {
                 lines.push_back(d["id"].get<std::string>() + "   family " + d["family"].get<std::string>() +
                                 (d["blank"] ? "   a blank chip, ID ROM not programmed"
                                             : (d["crc_ok"] ? "" : "   CRC does not match")) +
                                 "\n");
             }
             return lines;
         }},
        {"read", pattern, {"read"}, 0, [](const json& doc) { return std::vector{listingOf(doc["eprom"])}; }},
        {"read into a file",
         pattern,
         {"read", "-o", "DIR/chip.epr"},
         0,
         [](const json& doc) {
             return std::vector{"Read the EPROM of " + doc["device"].get<std::string>() + " into " +
                                doc["output"].get<std::string>() + ".\n"};
         }},
        {"write",
         "{}",
         {"--yes", "write", "IMAGE"},
         0,
         [](const json& doc) {
             std::vector<std::string> lines = {"Programmed " +
                                               std::to_string(doc["programmed_blocks"].size()) +
                                               " blocks: " + addressesOf(doc["programmed_blocks"]) + "\n"};
             if (doc["verified"]) {
                 lines.emplace_back("Verified.\n");
             }
             return lines;
         }},
        {"write, dry run",
         "{}",
         {"write", "IMAGE", "--dry-run"},
         0,
         [](const json& doc) {
             return std::vector{"Would program " + std::to_string(doc["planned_blocks"].size()) +
                                " blocks: " + addressesOf(doc["planned_blocks"]) + "\n"};
         }},
        {"write, nothing to do",
         holdsImage,
         {"--yes", "write", "IMAGE"},
         0,
         [](const json& doc) {
             EXPECT_EQ(doc["planned_blocks"], json::array());
             return std::vector<std::string>{"The chip already holds the image; nothing to program.\n"};
         }},
        {"write, refused",
         "{\"eprom\": \"" + refusedEprom + "\", \"status\": \"DFFFFFFFFFFFFF00\"}",
         {"--yes", "write", "DIR/refused.hex"},
         4,
         [](const json& doc) {
             std::vector<std::string> lines;
             for (const auto& r : doc["refused"]) {
                 lines.push_back("0x" + HexByteText(r["address"].get<int>()) + ": the chip holds " +
                                 r["chip"].get<std::string>() + ", the image " +
                                 r["file"].get<std::string>());
             }
             return lines;
         }},
        {"write, verify fails",
         "{\"faults\": {\"ignorePulses\": true}}",
         {"--yes", "write", "IMAGE"},
         3,
         [](const json& doc) {
             return std::vector{"Programmed " + std::to_string(doc["programmed_blocks"].size()) +
                                    " blocks: " + addressesOf(doc["programmed_blocks"]) + "\n",
                                "Verify found " + std::to_string(doc["mismatches"].size()) +
                                    " bytes that differ; the first at " +
                                    mismatchTextOf(doc["mismatches"][0])};
         }},
        {"verify, match",
         holdsImage,
         {"verify", "IMAGE"},
         0,
         [](const json& doc) {
             EXPECT_EQ(doc["match"], true);
             return std::vector{"The EPROM of " + doc["device"].get<std::string>() + " matches " +
                                doc["file"].get<std::string>() + ".\n"};
         }},
        {"verify, mismatch",
         "{}",
         {"verify", "IMAGE"},
         3,
         [](const json& doc) {
             return std::vector{doc["file"].get<std::string>() + " differs from the chip at " +
                                std::to_string(doc["mismatches"].size()) + " addresses; the first is " +
                                mismatchTextOf(doc["mismatches"][0]) + ".\n"};
         }},
        {"status", "{\"status\": \"F6FF7FFFFFFFFF00\"}", {"status"}, 0, statusLinesOf},
        {"status write",
         "{\"status\": \"FEFFFFFFFFFFFF00\"}",
         {"--yes", "status", "write", "02", "7f"},
         0,
         [](const json& doc) {
             auto lines = statusLinesOf(doc);
             EXPECT_EQ(doc["programmed"], true);
             lines.push_back("Programmed status 0x0" + std::to_string(doc["address"].get<int>()) + " with " +
                             doc["value"].get<std::string>() + ".\n");
             return lines;
         }},
        {"status write, already held",
         "{\"status\": \"FEFF7FFFFFFFFF00\"}",
         {"--yes", "status", "write", "02", "7F"},
         0,
         [](const json& doc) {
             auto lines = statusLinesOf(doc);
             EXPECT_EQ(doc["already_held"], true);
             lines.push_back("Status 0x0" + std::to_string(doc["address"].get<int>()) + " already holds " +
                             doc["value"].get<std::string>() + ".\n");
             return lines;
         }},
        {"protect",
         "{\"status\": \"FEFFFFFFFFFFFF00\"}",
         {"--yes", "protect", "3", "0", "4"},
         0,
         [](const json& doc) {
             auto lines = statusLinesOf(doc);
             for (const auto& page : doc["already_protected"]) {
                 lines.push_back("Page " + std::to_string(page.get<int>()) + " is already protected.\n");
             }
             lines.push_back("Write-protected pages " + joinedNumbers(doc["protected_now"]) + ".\n");
             return lines;
         }},
        {"auth, genuine",
         "{\"key\": \"" + key + "\"}",
         {"auth", "--key", key},
         0,
         [](const json& doc) {
             EXPECT_EQ(doc["message"].get<std::string>().size(), 40u);
             return std::vector<std::string>{doc["genuine"] ? "Authentication Successful\n" : "?"};
         }},
        {"auth, not genuine",
         "{}",
         {"auth", "--key", key},
         1,
         [](const json& doc) {
             return std::vector<std::string>{doc["genuine"] ? "?" : "Authentication Failed\n"};
         }},
        {"program-key",
         "{}",
         {"--yes", "program-key"},
         0,
         [](const json& doc) {
             EXPECT_EQ(doc["halves_programmed"], 2);
             EXPECT_FALSE(doc.contains("key")) << "the key was shown before the pulses, not in the result";
             return std::vector{
                 std::string("Lower 64 bits of key programmed.\n128 bits of key programmed.\n")};
         }},
        {"program-key into a file",
         "{}",
         {"--yes", "program-key", "--key-out", "DIR/chip.key"},
         0,
         [](const json& doc) {
             EXPECT_EQ(doc["key_programmed"], true);
             return std::vector{"The key is in " + doc["key_file"].get<std::string>() + ".\n"};
         }},
        {"program-id",
         "{\"id\": \"FFFFFFFFFFFFFFFF\"}",
         {"--yes", "program-id", "--family", "09", "--serial", "000000000001"},
         0,
         [](const json& doc) {
             return std::vector{"Programmed the ID " + doc["id"].get<std::string>() + ".\n"};
         }},
        {"inhibit-id",
         "{}",
         {"--yes", "inhibit-id"},
         0,
         [](const json& doc) {
             EXPECT_EQ(doc["inhibited"], true);
             return std::vector{"The ID ROM of " + doc["device"].get<std::string>() +
                                " is locked against writes.\n"};
         }},
        {"batch",
         "{\"id\": \"FFFFFFFFFFFFFFFF\"}",
         {"--yes", "batch", "--image", "IMAGE", "--count", "1", "--log", "DIR/log.jsonl"},
         0,
         [](const json& doc) {
             return std::vector{std::to_string(doc["ok"].get<int>()) + " of " +
                                std::to_string(doc["chips"].get<int>()) + " chips programmed.\n"};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeBench(c.devices);
        imageWith({{0x00, 0x12}, {0x41, 0x00}});
        imageWith({{0x05, 0xFF}, {0xA1, 0x00}, {0xB7, 0x12}}, "refused.hex");
        fs::remove(dir / "chip.key");
        std::vector<std::string> args = c.args;
        for (auto& arg : args) {
            if (arg == "IMAGE") {
                arg = image;
            } else if (arg.rfind("DIR/", 0) == 0) {
                arg = (dir / arg.substr(4)).string();
            }
        }
        const cli::CommandLineRun run = runReport(args);
        const cli::RunReport& report = run.report;
        EXPECT_EQ(report.exitCode, c.exitCode) << (report.error ? *report.error : "");

        const json doc = cli::jsonOf(report);
        std::ostringstream out;
        std::ostringstream err;
        cli::printReport(report, {out, err, false, false});
        const std::string text = out.str() + err.str();

        EXPECT_EQ(doc["exit_code"], c.exitCode);
        if (c.exitCode == 0) {
            EXPECT_TRUE(doc["error"].is_null()) << doc["error"];
            EXPECT_EQ(err.str().find("palisade-cli:"), std::string::npos) << err.str();
        } else {
            ASSERT_TRUE(doc["error"].is_string());
            EXPECT_NE(text.find(doc["error"].get<std::string>()), std::string::npos) << text;
        }
        for (const auto& line : c.lines(doc)) {
            EXPECT_NE(text.find(line), std::string::npos) << "missing: " << line << "\nin:\n" << text;
        }
    }
}

// The JSON document of every way a run ends: `exit_code` and `error`, null on success and the
// reason otherwise (also when the command itself ends with a verdict, not an exception).
TEST_F(CliResults, JsonErrorIsNullOnSuccessAndTheReasonOnEachFailure) {
    struct Case {
        std::string devices;
        std::vector<std::string> args;
        int exitCode;
        std::string error; // part of it; empty for null
    };
    const std::string image = imageWith({{0x21, 0x5A}}).string();
    const std::vector<Case> cases = {
        {"{}", {"read"}, 0, ""},
        {"{}", {"--yes", "write", image, "--dry-run"}, 0, ""},
        {"{\"faults\": {\"leaveAfterBytes\": 0}}", {"read"}, 1, "No device detected."},
        {"{}", {"auth", "--key", std::string(32, '1')}, 1, "Authentication Failed"},
        {"{}", {"verify", image}, 3, image + " differs from the chip at 1 addresses; the first is 0x21"},
        {"{\"faults\": {\"ignorePulses\": true}}",
         {"--yes", "write", image},
         3,
         "Verify found 1 bytes that differ"},
        {"{}", {"write", image}, 4, "Refusing to program without --yes"},
        {"{}, {\"id\": \"A2 00 00 00 00 00 02 09\"}", {"read"}, 4, "2 devices answered the search"},
        {"{}", {"--adapter", "sim:/nonexistent/bench.json", "read"}, 5, "/nonexistent/bench.json"},
        {"{}", {"--trace", "/nonexistent/trace.txt", "read"}, 5, "Cannot write the bus trace"},
        {"{}", {"--device", "FB00000000000209", "read"}, 2, "has a wrong CRC"},
    };
    for (const auto& c : cases) {
        writeBench(c.devices);
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "--json");
        if (args[1] != "--adapter") {
            args.insert(args.begin(), {"--adapter", "sim:" + bench.string()});
        }
        const ChildRun raw = cli(args);
        SCOPED_TRACE(raw.err);
        const json doc = json::parse(raw.out);
        EXPECT_EQ(raw.exitCode, c.exitCode);
        EXPECT_EQ(doc["exit_code"], c.exitCode);
        ASSERT_TRUE(doc.contains("error"));
        if (c.error.empty()) {
            EXPECT_TRUE(doc["error"].is_null()) << doc["error"];
        } else {
            ASSERT_TRUE(doc["error"].is_string()) << doc.dump();
            EXPECT_NE(doc["error"].get<std::string>().find(c.error), std::string::npos) << doc["error"];
        }
    }
}

// The link failing under a command (a shorted bus behind the serial bus master): exit 5, the
// adapter's notice on stderr, and the same reason as the document's error.
TEST(CliLinkFailure, EndsWithExitFiveAndItsReason) {
    SteadyClock benchClock;
    sim::SimBench bench(benchClock);
    serial::BusEmulator emulator(bench);
    emulator.start();
    emulator.runInThread();
    emulator.setShorted(true);
    const ChildRun run = cli({"--adapter", "serial:" + emulator.adapterArgument(), "--json", "read"});
    EXPECT_EQ(run.exitCode, 5) << run.err;
    const json doc = json::parse(run.out);
    EXPECT_EQ(doc["exit_code"], 5);
    ASSERT_TRUE(doc["error"].is_string());
    EXPECT_FALSE(doc["error"].get<std::string>().empty());
    ASSERT_TRUE(doc["notices"].is_array());
    EXPECT_NE(run.err.find(doc["notices"][0].get<std::string>()), std::string::npos) << run.err;
}

// A chip that leaves the bus between two blocks: the block pulsed before stays listed, in the JSON
// and in the text, beside the failure.
TEST_F(CliResults, AFailureHalfWayKeepsTheBlocksProgrammedBeforeIt) {
    const std::string image = imageWith({{0x00, 0x12}, {0x41, 0x00}, {0xB8, 0x34}}).string();
    writeBench("{}");
    ASSERT_EQ(run({"--yes", "write", image, "--no-verify"}).exitCode, 0);
    // The byte operations up to the end of the first pulse, from the whole run's trace.
    int bytes = 0;
    std::istringstream lines(traceText());
    std::string line;
    while (std::getline(lines, line) && line.find("vpp off") == std::string::npos) {
        bytes +=
            line.find(" write ") != std::string::npos || line.find(" read ") != std::string::npos ? 1 : 0;
    }
    writeBench("{\"faults\": {\"leaveAfterBytes\": " + std::to_string(bytes + 2) + "}}");
    ChildRun raw;
    const json doc = runJson({"--yes", "write", image}, &raw);
    EXPECT_EQ(raw.exitCode, 1) << raw.err;
    EXPECT_EQ(doc["planned_blocks"], json::array({0x00, 0x40, 0xB8}));
    EXPECT_EQ(doc["programmed_blocks"], json::array({0x00}));
    EXPECT_EQ(doc["verified"], false);
    ASSERT_TRUE(doc["error"].is_string());

    writeBench("{\"faults\": {\"leaveAfterBytes\": " + std::to_string(bytes + 2) + "}}");
    const ChildRun text = run({"--yes", "write", image});
    EXPECT_EQ(text.exitCode, 1);
    EXPECT_EQ(text.out, "Programmed 1 of 3 blocks: 0x00\n");
    EXPECT_EQ(text.err, "palisade-cli: " + doc["error"].get<std::string>() + "\n");
    EXPECT_EQ(benchDevice().eprom[0x00], 0x12);
    EXPECT_EQ(benchDevice().eprom[0x41], 0xFF);
}

// A verdict is said once: on stdout as the command's text, on stderr only when --quiet keeps
// stdout for data.
TEST_F(CliResults, AVerdictIsSaidOnStdoutOrWithQuietOnStderr) {
    writeBench("{}");
    const std::string image = imageWith({{0x21, 0x5A}}).string();
    const std::string verdict =
        image + " differs from the chip at 1 addresses; the first is 0x21: the chip holds FF, the file 5A.";
    const ChildRun text = run({"verify", image});
    EXPECT_EQ(text.exitCode, 3);
    EXPECT_EQ(text.out, verdict + "\n");
    EXPECT_EQ(text.err, "");
    const ChildRun quiet = run({"--quiet", "verify", image});
    EXPECT_EQ(quiet.exitCode, 3);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "palisade-cli: " + verdict + "\n");
}

} // namespace
} // namespace palisade
