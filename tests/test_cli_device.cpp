// palisade-cli's --device: an ID that cannot address a chip is refused before anything is sent, an
// ID that is not on the bus is said once as such, and a blank chip is named once as blank.

#include "test_cli_support.h"

namespace palisade {
namespace {

class CliDevice : public CliBench {
protected:
    // The bench file as it was written: a run that touched no chip leaves it as it was.
    std::string benchText() { return readText(bench); }
};

TEST_F(CliDevice, AnIdWithAWrongCrcIsAUsageErrorBeforeAnythingIsSent) {
    struct Case {
        std::string id;
        std::string message;
    };
    const std::vector<Case> cases = {
        // The factory chip's ID typed in bus order, family code first.
        {"09010000000000FB",
         "The --device ID 09 01 00 00 00 00 00 FB has a wrong CRC; it looks like the ID in bus "
         "order (family code first). As the window shows it, CRC first: --device "
         "FB00000000000109"},
        {"09 02 00 00 00 00 00 A2",
         "it looks like the ID in bus order (family code first). As the window shows "
         "it, CRC first: --device A200000000000209"},
        {"FB00000000000209",
         "The --device ID FB 00 00 00 00 00 02 09 has a wrong CRC: the other seven bytes give "
         "A2, not FB. Check the ID (CRC first, family code last, as the window shows it)."},
        {"FFFFFFFFFFFFFFFE", "has a wrong CRC"},
    };
    writeBench("{}");
    const std::string before = benchText();
    const fs::path image = imageWith({{0x00, 0x12}});
    for (const auto& c : cases) {
        for (const auto& command : std::vector<std::vector<std::string>>{
                 {"read"}, {"status"}, {"--yes", "write", image.string()}, {"--yes", "protect", "1"}}) {
            std::vector<std::string> args = {"--device", c.id};
            args.insert(args.end(), command.begin(), command.end());
            SCOPED_TRACE(c.id + " " + command.back());
            fs::remove(trace);
            const ChildRun text = run(args);
            EXPECT_EQ(text.exitCode, 2);
            EXPECT_NE(text.err.find(c.message), std::string::npos) << text.err;
            EXPECT_EQ(countLines(text.err, ""), 1) << text.err; // said once
            // The adapter was never opened: no trace, not a single bus operation.
            EXPECT_FALSE(fs::exists(trace));

            ChildRun raw;
            const json doc = runJson(args, &raw);
            EXPECT_EQ(doc["exit_code"], 2);
            EXPECT_NE(doc["error"].get<std::string>().find(c.message), std::string::npos);
        }
    }
    EXPECT_EQ(benchText(), before);
}

// An ID with a true CRC that no device on the bus has: every command says so once, exit 1, with
// nothing programmed, instead of the CRC of each transaction it addressed to nobody.
TEST_F(CliDevice, AnIdThatDoesNotAnswerIsSaidOnceAsSuch) {
    writeBench("{\"key\": \"00112233445566778899AABBCCDDEEFF\"}");
    const std::string before = benchText();
    const fs::path image = imageWith({{0x00, 0x12}});
    const std::string absent = "No device with the ID A2 00 00 00 00 00 02 09 answered on the bus.";
    for (const auto& command : std::vector<std::vector<std::string>>{
             {"read"},
             {"status"},
             {"verify", image.string()},
             {"--yes", "write", image.string()},
             {"--yes", "status", "write", "01", "00"},
             {"--yes", "protect", "1"},
             {"auth", "--key", "00112233445566778899AABBCCDDEEFF"},
             {"--yes", "program-key", "--key-out", (dir / "never.key").string()},
         }) {
        std::vector<std::string> args = {"--device", "A200000000000209"};
        args.insert(args.end(), command.begin(), command.end());
        SCOPED_TRACE(command.size() > 1 ? command[1] : command[0]);
        const ChildRun text = run(args);
        EXPECT_EQ(text.exitCode, 1);
        EXPECT_EQ(text.out, "");
        EXPECT_EQ(text.err, "palisade-cli: " + absent + "\n");
        EXPECT_EQ(countLines(traceText(), " vpp "), 0);

        ChildRun raw;
        const json doc = runJson(args, &raw);
        EXPECT_EQ(doc["exit_code"], 1);
        EXPECT_EQ(doc["error"], absent);
    }
    EXPECT_EQ(benchText(), before);

    // With no device on the bus at all, that is what is said.
    writeBench("");
    const ChildRun empty = run({"--device", "A200000000000209", "read"});
    EXPECT_EQ(empty.exitCode, 1);
    EXPECT_EQ(empty.err, "palisade-cli: No device detected.\n");
}

// The check costs a device that is there nothing: its trace holds no search, and a CRC that fails
// on it is still told as the CRC it is.
TEST_F(CliDevice, APresentDeviceIsAddressedWithoutASearchAndItsCrcFailuresStayTheirOwn) {
    writeBench("{}, {\"id\": \"A2 00 00 00 00 00 02 09\"}");
    const ChildRun read = run({"--device", "A200000000000209", "read"});
    EXPECT_EQ(read.exitCode, 0) << read.err;
    EXPECT_EQ(read.err, "");
    EXPECT_EQ(countLines(traceText(), "write F0"), 0);
    EXPECT_EQ(countLines(traceText(), "write 55"), 6); // Match ROM before each page

    writeBench("{}, {\"id\": \"A2 00 00 00 00 00 02 09\", \"faults\": {\"corruptDataCrc\": 1}}");
    const ChildRun status = run({"--device", "A200000000000209", "status"});
    EXPECT_EQ(status.exitCode, 1);
    EXPECT_NE(status.err.find("CRC did not match"), std::string::npos) << status.err;
    EXPECT_EQ(status.err.find("No device with the ID"), std::string::npos) << status.err;
}

// A blank chip (ID ROM all FF) carries no true CRC and needs none: it is named once as blank, and
// the commands that can work on it do.
TEST_F(CliDevice, ABlankChipIsNamedOnceAndWorkedOn) {
    const fs::path image = imageWith({{0x00, 0x12}});
    const std::string blank = "FF FF FF FF FF FF FF FF: a blank chip, ID ROM not programmed.";
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"read"},
             {"status"},
             {"--device", "FFFFFFFFFFFFFFFF", "read"},
             {"--device", "FF FF FF FF FF FF FF FF", "status"},
             {"--yes", "write", image.string()},
             {"--yes", "program-id", "--family", "09", "--serial", "000000000001"},
         }) {
        SCOPED_TRACE(args.back());
        writeBench("{\"id\": \"FFFFFFFFFFFFFFFF\"}");
        const ChildRun text = run(args);
        EXPECT_EQ(text.exitCode, 0) << text.err;
        EXPECT_EQ(countLines(text.err, blank), 1) << text.err;
        EXPECT_EQ(text.err.find("CRC did not match"), std::string::npos) << text.err;
    }
    writeBench("{\"id\": \"FFFFFFFFFFFFFFFF\"}");
    ChildRun raw;
    const json listed = runJson({"list"}, &raw);
    EXPECT_EQ(listed["devices"][0]["blank"], true);
    EXPECT_EQ(listed["devices"][0]["crc_ok"], false);
    EXPECT_EQ(run({"list"}).out,
              "FF FF FF FF FF FF FF FF   family FF   a blank chip, ID ROM not programmed\n");
}

} // namespace
} // namespace palisade
