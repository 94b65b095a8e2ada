// palisade-cli end to end: the binary run on bench files and over the bus emulator, its output,
// exit code, the bench file it leaves and the bus trace.

#include "device/device_texts.h"
#include "device/forwarding_adapter.h"
#include "device/hex_digits.h"
#include "files/eprom_data_file.h"
#include "serial/emulator/bus_emulator.h"
#include "test_cli_support.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace palisade {
namespace {

// ---- usage ----

TEST(CliUsage, VersionAndHelpGoToStdoutAndEndWithZero) {
    // The expected text joins the PALISADE_VERSION macro into the literal by string-literal
    // concatenation, so this check follows whatever version the build defines.
    const ChildRun version = cli({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "palisade-cli " PALISADE_VERSION "\n");
    EXPECT_EQ(version.err, "");

    const ChildRun help = cli({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("Usage: palisade-cli"), std::string::npos) << help.out;
    // Every command must appear in the top-level help. Each must also answer its own --help with
    // exit 0 and a usage line.
    for (const char* command : {"list", "read", "write", "verify", "status", "protect", "auth", "program-key",
                                "program-id", "inhibit-id", "batch"}) {
        EXPECT_NE(help.out.find(command), std::string::npos) << command;
        const ChildRun sub = cli({command, "--help"});
        EXPECT_EQ(sub.exitCode, 0) << command;
        EXPECT_NE(sub.out.find("Usage:"), std::string::npos) << command;
    }
}

TEST(CliUsage, MistakesEndWithTheirMessageAndCodeBeforeAnythingIsSent) {
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string message;
    };
    // Each case gives the arguments, the expected exit code and a fragment that must appear in
    // stderr. Exit 2 marks an argument mistake. Exit 5 marks an adapter or trace target that
    // cannot be opened. The /nonexistent paths make the image, port, bench and trace fail to open.
    const std::vector<Case> cases = {
        {{}, 2, "A command is required"},
        {{"frobnicate"}, 2, "The following argument was not expected: frobnicate"},
        {{"write"}, 2, "FILE is required"},
        {{"read", "--format", "png"}, 2, "png not in {epr,hex,ihex,bin}"},
        {{"write", "x.hex", "--format", "intel"}, 2, "intel not in {epr,hex,ihex,bin}"},
        {{"protect", "6"}, 2, "Value 6 not in range 0 to 5"},
        {{"auth"}, 2, "auth takes the key: --key HEX, or --key-master FILE"},
        {{"auth", "--key", "123"}, 2, "Ensure that the Key is equivalent to 128 bits."},
        {{"auth", "--key", "00000000000000000000000000000000", "--message", "12"},
         2,
         "--message takes 40 hex digits"},
        {{"status", "write", "07", "00"}, 2, "status write takes an address from 00 to 06"},
        {{"status", "write", "00", "1FF"}, 2, "1FF is not a valid hex byte."},
        {{"--device", "XYZ", "read"}, 2, "--device takes an ID of 16 hex digits"},
        {{"program-id", "--family", "1G", "--serial", "000000000001"}, 2, "Enter a valid hex byte value."},
        {{"program-id", "--family", "01", "--serial", "12"},
         2,
         "Enter the 48-bit serial number as 12 hexadecimal digits (spaces allowed)."},
        {{"batch", "--image", "x.hex"},
         2,
         "a production record (--record) or, for an EPROM-only batch, a log"},
        {{"batch", "--image", "x.hex", "--family", "09", "--serial-start", "000000000001"},
         2,
         "Serial numbers are handed out by a production record"},
        {{"batch", "--image", "x.hex", "--log", "l", "--count", "0"}, 2, "--count"},
        // The pool's options are refused before the record is opened.
        {{"record", "init", "--record", "/nonexistent/line.db", "--family", "1G", "--serial-start",
          "000000000001"},
         2,
         "--family: Enter a valid hex byte value."},
        {{"record", "init", "--record", "/nonexistent/line.db", "--family", "09", "--serial-start", "12"},
         2,
         "--serial-start: Enter the 48-bit serial number"},
        {{"record", "init", "--record", "/nonexistent/line.db", "--family", "09", "--serial-start",
          "000000000001", "--serial-end", "XYZ"},
         2,
         "--serial-end: Enter the 48-bit serial number"},
        {{"write", "/nonexistent/image.hex"}, 2, "Cannot use /nonexistent/image.hex"},
        {{"--adapter", "usb-gadget", "list"}, 5, "Unknown adapter \"usb-gadget\""},
        {{"--adapter", "serial:/nonexistent/ttyUSB9", "list"}, 5, "/nonexistent/ttyUSB9"},
        {{"--adapter", "sim:/nonexistent/bench.json", "list"}, 5, "/nonexistent/bench.json"},
        {{"--trace", "/nonexistent/folder/trace.txt", "list"},
         5,
         "Cannot write the bus trace to /nonexistent/folder/trace.txt: No such file or directory."},
    };
    for (const auto& c : cases) {
        const ChildRun result = cli(c.args);
        // The joined arguments serve only to label a failing expectation.
        std::string joined;
        for (const auto& a : c.args) {
            joined += a + " ";
        }
        EXPECT_EQ(result.exitCode, c.code) << joined << "\n" << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << joined << "\n" << result.err;
    }
}

// ---- reading ----

TEST_F(CliBench, ReadPrintsTheImageInEachFormatAndTheJsonCarriesIt) {
    // The bench EPROM is the 192-byte pattern whose byte i is (i*7 + 3) & 0xFF, as the binary and
    // .epr checks below confirm.
    writeBench("{\"eprom\": \"" + patternEpromHex() + "\"}");
    const ChildRun hex = run({"read"});
    EXPECT_EQ(hex.exitCode, 0) << hex.err;
    EXPECT_EQ(hex.out, listingOf(patternEpromHex()));
    EXPECT_EQ(hex.err, ""); // no progress bar without a terminal

    const ChildRun bin = run({"read", "--format", "bin"});
    // Raw binary is one byte per address, 192 in all. Byte 10 is 10*7 + 3 = 73.
    ASSERT_EQ(bin.out.size(), 192u);
    EXPECT_EQ(static_cast<unsigned char>(bin.out[10]), (10 * 7 + 3));

    ChildRun raw;
    // The raw run comes back through the pointer, so the exit code can be checked beside the
    // parsed document.
    const json doc = runJson({"read"}, &raw);
    EXPECT_EQ(raw.exitCode, 0);
    EXPECT_EQ(doc["eprom"], patternEpromHex());
    // The device ID is printed as eight bytes in spaced hex.
    EXPECT_EQ(doc["device"], "FB 00 00 00 00 00 01 09");
    EXPECT_EQ(doc["exit_code"], 0);

    // The data file is the window's own: its loader reads it back.
    const ChildRun epr = run({"read", "-o", (dir / "image.epr").string()});
    EXPECT_EQ(epr.exitCode, 0) << epr.err;
    // For byte 191: 191*7 + 3 = 1340, masked to 0xFF that is 0x3C, so the loader's text there must
    // be HexByteText of that value.
    const EpromLoad load = loadEpromDataFile(dir / "image.epr");
    ASSERT_TRUE(load.ok()) << load.error;
    EXPECT_EQ(load.texts[0], "03");
    EXPECT_EQ(load.texts[191], HexByteText((191 * 7 + 3) & 0xFF));
    // --quiet leaves stdout to the data asked for.
    const ChildRun quiet = run({"--quiet", "read", "-o", (dir / "quiet.hex").string()});
    // With --quiet and -o, stdout stays empty and the listing goes to the file only. The trace
    // must still show no voltage switch, since reading never programs.
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(readText(dir / "quiet.hex"), listingOf(patternEpromHex()));
    // A read sends no programming voltage and no byte outside the read transactions.
    EXPECT_EQ(countLines(traceText(), " vpp "), 0);
}

TEST_F(CliBench, ListNamesEveryDeviceAndAnyCommandWithTwoDevicesNeedsDevice) {
    // Three devices: the first keeps the bench defaults, and the other two get family-09 IDs whose
    // check bytes are wrong.
    writeBench("{}, {\"id\": \"4B 00 00 00 00 00 02 09\"}, {\"id\": \"00 00 00 00 00 00 00 09\"}");
    ChildRun raw;
    const json doc = runJson({"list"}, &raw);
    EXPECT_EQ(raw.exitCode, 0) << raw.err;
    ASSERT_EQ(doc["devices"].size(), 3u);
    // Only the default device's ID passes its CRC check, so exactly one crc_ok is true.
    int crcOk = 0;
    for (const auto& device : doc["devices"]) {
        EXPECT_EQ(device["family"], "09");
        crcOk += device["crc_ok"].get<bool>() ? 1 : 0;
    }
    EXPECT_EQ(crcOk, 1); // the two made-up IDs carry no true CRC

    const ChildRun ambiguous = run({"read"});
    // Exit 4 is a refusal: several devices answered the search and none was named.
    EXPECT_EQ(ambiguous.exitCode, 4);
    EXPECT_NE(ambiguous.err.find("3 devices answered the search; choose one with --device ID"),
              std::string::npos)
        << ambiguous.err;
    // The made-up IDs cannot be typed (their CRC is wrong): the true one is chosen among the three.
    const ChildRun chosen = run({"--device", "FB00000000000109", "status"});
    EXPECT_EQ(chosen.exitCode, 0) << chosen.err;
    EXPECT_NE(traceText().find("write 55"), std::string::npos); // Match ROM
}

TEST_F(CliBench, NoDeviceIsADeviceFailure) {
    // The fault takes the device off the bus before any byte, so the read finds nothing and ends
    // with exit 1 and the no-device message.
    writeBench("{\"faults\": {\"leaveAfterBytes\": 0}}");
    const ChildRun result = run({"read"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("No device detected."), std::string::npos) << result.err;
}

// ---- writing ----

class CliWrite : public CliBench {};

TEST_F(CliWrite, RefusesBeforeAnyPulseNamingEveryAddressThatCannotBeProgrammed) {
    // 0x05 holds 0x0F (needs 1 bits back), page 5 is protected.
    std::string eprom(384, 'F');
    // Each byte takes two hex digits, so address 0x05 is digits 10 and 11.
    eprom.replace(10, 2, "0F");
    // Status byte 0 is DF: only bit 5 is clear, so only page 5 is protected.
    writeBench("{\"eprom\": \"" + eprom + "\", \"status\": \"DFFFFFFFFFFFFF00\"}");
    // The byte 0x10 -> 0x00 could be programmed on its own, but it must stay FF because the whole
    // write is refused.
    const auto image = imageWith({{0x05, 0xFF}, {0xA1, 0x00}, {0xB7, 0x12}, {0x10, 0x00}});
    // 0x05: the file still has FF there -> needs 1 bits; 0xA1, 0xB7: protected page.
    ChildRun raw;
    // --yes is given, so the refusal comes from the chip's contents, not from a missing
    // confirmation.
    const json doc = runJson({"--yes", "write", image.string()}, &raw);
    EXPECT_EQ(raw.exitCode, 4);
    // Three refusals are expected here. 0x05 needs a 1 bit the chip no longer has. 0xA1 and 0xB7
    // fall in 0xA0–0xBF, which is page 5 of six 32-byte pages (0xA1 / 32 = 5).
    ASSERT_EQ(doc["refused"].size(), 3u) << doc.dump();
    EXPECT_EQ(doc["refused"][0]["address"], 0x05);
    EXPECT_EQ(doc["refused"][0]["chip"], "0F");
    EXPECT_EQ(doc["refused"][0]["file"], "FF");
    EXPECT_EQ(doc["refused"][1]["address"], 0xA1);
    EXPECT_EQ(doc["refused"][1]["reason"], "write-protected page");
    EXPECT_EQ(doc["refused"][2]["address"], 0xB7);
    EXPECT_EQ(doc["programmed_blocks"].size(), 0u);
    EXPECT_NE(raw.err.find("0x05: the chip holds 0F, the image FF (a 1 bit where the chip has 0)"),
              std::string::npos)
        << raw.err;
    EXPECT_NE(raw.err.find("0xB7: the chip holds FF, the image 12 (its page is write-protected)"),
              std::string::npos);
    EXPECT_EQ(countLines(traceText(), " vpp "), 0);
    EXPECT_EQ(countLines(traceText(), "write 0F"), 0); // no Write Memory at all
    // One refused address stops the whole write, so even the programmable 0x10 keeps its blank FF.
    EXPECT_EQ(benchDevice().eprom[0x10], 0xFF);
}

TEST_F(CliWrite, DryRunAndAMissingConfirmationSendNoPulse) {
    writeBench("{}");
    const auto image = imageWith({{0x00, 0x12}, {0x41, 0x00}});
    // --dry-run lists the blocks that would be programmed and sends nothing. 0x41 lies in the
    // 8-byte block at 0x40.
    const ChildRun dry = run({"write", image.string(), "--dry-run"});
    EXPECT_EQ(dry.exitCode, 0) << dry.err;
    EXPECT_EQ(dry.out, "Would program 2 blocks: 0x00 0x40\n");
    EXPECT_EQ(countLines(traceText(), " vpp "), 0);

    const ChildRun unconfirmed = run({"write", image.string()});
    // Without --yes the write is refused with exit 4, after checking and before any pulse.
    EXPECT_EQ(unconfirmed.exitCode, 4);
    EXPECT_NE(unconfirmed.err.find("Refusing to program without --yes"), std::string::npos)
        << unconfirmed.err;
    EXPECT_EQ(countLines(traceText(), " vpp "), 0);
    EXPECT_EQ(benchDevice().eprom[0x00], 0xFF);
}

TEST_F(CliWrite, ProgramsOnlyTheChangedBlocksVerifiesAndTheBenchKeepsThem) {
    writeBench("{}");
    const auto image = imageWith({{0x00, 0x12}, {0x07, 0x34}, {0xBF, 0x00}});
    ChildRun raw;
    const json doc = runJson({"--yes", "write", image.string()}, &raw);
    EXPECT_EQ(raw.exitCode, 0) << raw.err;
    // Blocks are 8 bytes. 0x00 and 0x07 share block 0x00, 0xBF lies in block 0xB8, and unchanged
    // blocks are skipped. That is why 0x08 must still read FF.
    EXPECT_EQ(doc["programmed_blocks"], json::array({0x00, 0xB8}));
    EXPECT_EQ(doc["verified"], true);
    const auto device = benchDevice();
    EXPECT_EQ(device.eprom[0x00], 0x12);
    EXPECT_EQ(device.eprom[0x07], 0x34);
    EXPECT_EQ(device.eprom[0xBF], 0x00);
    EXPECT_EQ(device.eprom[0x08], 0xFF);
    // Two pulses, each at least 0.07 s, and nothing else waited for.
    const std::string text = traceText();
    EXPECT_EQ(countLines(text, " vpp on"), 2);
    EXPECT_EQ(countLines(text, " vpp off"), 2);
    std::istringstream lines(text);
    std::string line;
    // Every trace line starts with its time in seconds, which stod parses. on keeps the time of
    // the latest switch-on, so each switch-off can be measured against it.
    double on = -1.0;
    double first = -1.0;
    double last = 0.0;
    while (std::getline(lines, line)) {
        const double time = std::stod(line);
        // first starts negative, so only the first line's time is kept.
        first = first < 0 ? time : first;
        last = time;
        if (line.find("vpp on") != std::string::npos) {
            on = time;
        } else if (line.find("vpp off") != std::string::npos) {
            // Each pulse must last at least 0.07 s, less a microsecond for rounding in the printed
            // times.
            EXPECT_GE(time - on, 0.07 - 1e-6);
        }
    }
    // The whole trace must span less than two pulse widths plus half a second. That leaves no room
    // for extra 0.07 s waits around block selection.
    EXPECT_LT(last - first, 2 * 0.07 + 0.5); // no 0.07 s selection waits

    // Writing the same image again changes nothing and sends no pulse.
    const ChildRun again = run({"--yes", "write", image.string()});
    // The chip now matches the image, so the second write finds nothing to program and reports
    // that plainly.
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.out, "The chip already holds the image; nothing to program.\n");
    EXPECT_EQ(countLines(traceText(), " vpp "), 0);
}

TEST_F(CliWrite, AChipThatIgnoresThePulseFailsTheVerifyWithExitThree) {
    // This fault makes the simulated chip ignore pulses. The verify after programming then finds
    // FF at 0x21, and exit 3 is the verify failure code.
    writeBench("{\"faults\": {\"ignorePulses\": true}}");
    const auto image = imageWith({{0x21, 0x5A}});
    ChildRun raw;
    const json doc = runJson({"--yes", "write", image.string()}, &raw);
    EXPECT_EQ(raw.exitCode, 3);
    EXPECT_EQ(doc["verified"], false);
    EXPECT_EQ(doc["mismatches"][0]["address"], 0x21);
    EXPECT_NE(raw.err.find("0x21: the chip holds FF, the file 5A"), std::string::npos) << raw.err;
}

TEST_F(CliWrite, TakesEachFormatByItsNameOrByFormatAndNothingElse) {
    writeBench("{\"eprom\": \"" + patternEpromHex() + "\"}");
    // Pairs of --format name and file extension. Without --format, verify must read each file back
    // as written, including Intel HEX under .hex and a plain listing under .txt.
    const std::vector<std::pair<std::string, std::string>> formats = {{"epr", ".epr"},  {"hex", ".hex"},
                                                                      {"hex", ".txt"},  {"ihex", ".ihx"},
                                                                      {"ihex", ".hex"}, {"bin", ".bin"}};
    for (const auto& [format, extension] : formats) {
        SCOPED_TRACE(format + extension);
        const std::string named = (dir / ("image-" + format + extension)).string();
        ASSERT_EQ(run({"read", "--format", format, "-o", named}).exitCode, 0);
        const ChildRun verify = run({"verify", named});
        EXPECT_EQ(verify.exitCode, 0) << verify.err;
        EXPECT_NE(verify.out.find("matches"), std::string::npos);
        // A name that says no format needs --format.
        const std::string other = (dir / ("image-" + format + ".dat")).string();
        // The copy under .dat has the same bytes, so only its name differs from the file that
        // verified.
        fs::copy_file(named, other, fs::copy_options::overwrite_existing);
        EXPECT_EQ(run({"verify", "--format", format, other}).exitCode, 0);
        // With no --format, an extension that names no format is refused with exit 2.
        const ChildRun unnamed = run({"verify", other});
        EXPECT_EQ(unnamed.exitCode, 2);
        EXPECT_NE(unnamed.err.find("its extension .dat names no image format"), std::string::npos)
            << unnamed.err;
    }
    // The name decides the format of what read writes, and one that says none is refused first.
    ASSERT_EQ(run({"read", "-o", (dir / "chip.ihx").string()}).exitCode, 0);
    // With no --format, the .ihx name makes read write Intel HEX. Its last record must be the
    // end-of-file record.
    EXPECT_TRUE(readText(dir / "chip.ihx").ends_with(":00000001FF\n"));
    const ChildRun unnamed = run({"read", "-o", (dir / "chip.dat").string()});
    EXPECT_EQ(unnamed.exitCode, 2);
    EXPECT_NE(unnamed.err.find("give --format epr, hex, ihex or bin"), std::string::npos) << unnamed.err;
    // The unnamed format is refused before the output file is created.
    EXPECT_FALSE(fs::exists(dir / "chip.dat"));

    // A 100-byte .bin is refused because raw binary must be exactly 192 bytes.
    writeText(dir / "short.bin", std::string(100, '\0'));
    const ChildRun bad = run({"verify", (dir / "short.bin").string()});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(bad.err.find("raw binary is exactly 192 bytes, and the file has 100"), std::string::npos);
}

TEST_F(CliWrite, AFileOf192BytesOfTextIsNoImageUnlessBinaryIsAskedFor) {
    writeBench("{}");
    // The notes are padded to 191 characters and then ended by a newline. That makes 192 bytes,
    // exactly the raw binary size, so the length alone cannot tell them from an image.
    std::string notes = "Release notes\n\nThe window starts faster; read is quicker.\n";
    notes.resize(191, ' ');
    notes += "\n";
    // Under each name, .bin included, text of the right size is refused with exit 2 instead of
    // being taken as raw bytes.
    for (const char* name : {"notes.bin", "notes.txt", "notes.hex"}) {
        writeText(dir / name, notes);
        const ChildRun write = run({"--yes", "write", (dir / name).string()});
        EXPECT_EQ(write.exitCode, 2) << name;
        EXPECT_NE(write.err.find("but it holds text in none of the formats"), std::string::npos) << write.err;
    }
    // No trace file was written, so every refusal came before the adapter was opened.
    EXPECT_FALSE(fs::exists(trace)) << "nothing was opened";
    // Asked for, raw binary is taken as it stands.
    const ChildRun dry =
        run({"--yes", "write", "--format", "bin", (dir / "notes.txt").string(), "--dry-run"});
    EXPECT_EQ(dry.exitCode, 0) << dry.err;
    // Taken as binary, the 192 bytes of text hold no FF. So every one of the 24 blocks of 8 bytes
    // differs from the blank chip.
    EXPECT_NE(dry.out.find("Would program 24 blocks"), std::string::npos) << dry.out;
}

TEST_F(CliWrite, AGapInTheImageIsAByteNeitherProgrammedNorVerified) {
    // 0x05 holds 0F: an image giving FF there could not be programmed, one leaving it out can.
    std::string eprom(384, 'F');
    // Address 0x05 sits at hex digits 10 and 11 of the EPROM text.
    eprom.replace(0x05 * 2, 2, "0F");
    writeBench("{\"eprom\": \"" + eprom + "\"}");
    // Bytes 0x00-0x04 and 0x06 of block 0x00, and 0x40: two blocks; 0x05 and the rest left out.
    const std::string records = ":050000000102030405EC\n"
                                ":010006000AEF\n"
                                ":01004000AB14\n"
                                ":00000001FF\n";
    writeText(dir / "sparse.ihx", records);
    ChildRun raw;
    const json doc = runJson({"--yes", "write", (dir / "sparse.ihx").string()}, &raw);
    EXPECT_EQ(raw.exitCode, 0) << raw.err;
    EXPECT_EQ(doc["programmed_blocks"], json::array({0x00, 0x40}));
    EXPECT_EQ(doc["verified"], true);
    EXPECT_EQ(countLines(traceText(), " vpp on"), 2);
    const auto device = benchDevice();
    // Given addresses take their values. 0x05 keeps the chip's 0F, and 0x07, also left out, stays
    // FF.
    const std::vector<int> expected = {0x01, 0x02, 0x03, 0x04, 0x05, 0x0F, 0x0A, 0xFF};
    for (int a = 0; a < 8; ++a) {
        EXPECT_EQ(device.eprom[static_cast<std::size_t>(a)], expected[static_cast<std::size_t>(a)]) << a;
    }
    EXPECT_EQ(device.eprom[0x40], 0xAB);
    EXPECT_EQ(device.eprom[0x41], 0xFF);

    const ChildRun verify = run({"verify", (dir / "sparse.ihx").string()});
    EXPECT_EQ(verify.exitCode, 0) << verify.err;
    // Verify compares only the 7 given addresses, so the chip's 0F at 0x05 counts as no mismatch.
    EXPECT_NE(verify.out.find("at the 7 addresses it gives."), std::string::npos) << verify.out;

    // batch programs every chip with the whole image: a gap is refused there.
    const ChildRun batch = run({"--yes", "batch", "--image", (dir / "sparse.ihx").string(), "--log",
                                (dir / "log.jsonl").string(), "--count", "1"});
    // 0x05 is the first address the image leaves out, so batch names it when it refuses.
    EXPECT_EQ(batch.exitCode, 2);
    EXPECT_NE(batch.err.find("it gives no byte for address 0x05, and every byte is needed here"),
              std::string::npos)
        << batch.err;
}

TEST_F(CliWrite, VerifyNamesTheFirstMismatchAndListsThemAll) {
    writeBench("{}");
    // On a blank chip both given bytes differ from the FF there.
    const auto image = imageWith({{0x30, 0x00}, {0x31, 0x01}});
    ChildRun raw;
    const json doc = runJson({"verify", image.string()}, &raw);
    EXPECT_EQ(raw.exitCode, 3);
    EXPECT_EQ(doc["match"], false);
    ASSERT_EQ(doc["mismatches"].size(), 2u);
    // Each mismatch gives the address and both values as two-digit hex.
    EXPECT_EQ(doc["mismatches"][1], json({{"address", 0x31}, {"chip", "FF"}, {"file", "01"}}));
    const ChildRun text = run({"verify", image.string()});
    EXPECT_EQ(text.exitCode, 3);
    EXPECT_NE(text.out.find(
                  "differs from the chip at 2 addresses; the first is 0x30: the chip holds FF, the file 00."),
              std::string::npos)
        << text.out;
}

// ---- status ----

TEST_F(CliBench, StatusShowsWhatTheBytesMeanAndProtectAndStatusWriteProgramThem) {
    // Status is 8 bytes. Byte 0 is FE, so only bit 0 is clear and only page 0 is protected. Byte 7
    // is 00.
    writeBench("{\"status\": \"FEFFFFFFFFFFFF00\"}");
    const ChildRun status = run({"status"});
    EXPECT_EQ(status.exitCode, 0) << status.err;
    EXPECT_NE(status.out.find("0x00 write protection FE: pages 0 protected"), std::string::npos)
        << status.out;
    EXPECT_NE(status.out.find("0x07 factory byte: 00 (programmed to 0x00)"), std::string::npos);

    ChildRun raw;
    // Protecting pages 3 and 0 clears bit 3: FE & ~0x08 = F6. Bit 0 is already clear, so one pulse
    // is enough.
    json doc = runJson({"--yes", "protect", "3", "0"}, &raw);
    EXPECT_EQ(raw.exitCode, 0) << raw.err;
    EXPECT_EQ(doc["status"], "F6FFFFFFFFFFFF00");
    EXPECT_EQ(doc["protected_pages"], json::array({0, 3}));
    EXPECT_EQ(countLines(traceText(), " vpp on"), 1); // page 0 was protected already

    // 7F from FF only clears bit 7, so it can be programmed. The lowercase hex is accepted.
    doc = runJson({"--yes", "status", "write", "02", "7f"}, &raw);
    EXPECT_EQ(raw.exitCode, 0) << raw.err;
    EXPECT_EQ(doc["status"], "F6FF7FFFFFFFFF00");
    EXPECT_EQ(benchDevice().status[2], 0x7F);

    // 0x02 now holds 7F: FF would need a 1 bit back.
    const ChildRun refused = run({"--yes", "status", "write", "02", "FF"});
    // FF from 7F would need bit 7 back at 1, so this write is refused with exit 4 before any
    // voltage is switched.
    EXPECT_EQ(refused.exitCode, 4);
    EXPECT_NE(refused.err.find("Status 0x02 holds 7F; FF needs a 1 bit where the chip has 0."),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(countLines(traceText(), " vpp "), 0);
}

// ---- authentication and key ----

TEST_F(CliBench, AuthTellsGenuineFromNotAndProgramKeyKeepsTheKeyOutOfTheTrace) {
    const std::string key = "00112233445566778899AABBCCDDEEFF";
    writeBench("{\"key\": \"" + key + "\"}");
    ChildRun raw;
    json doc = runJson({"auth", "--key", key}, &raw);
    EXPECT_EQ(raw.exitCode, 0) << raw.err;
    EXPECT_EQ(doc["genuine"], true);
    // The message the chip was challenged with comes back as 40 hex digits, the length --message
    // takes.
    EXPECT_EQ(doc["message"].get<std::string>().size(), 40u);
    // A zero key against a fixed message must fail with exit 1 and exactly this line on stdout.
    const ChildRun wrong = run({"auth", "--key", std::string(32, '0'), "--message", std::string(40, 'A')});
    EXPECT_EQ(wrong.exitCode, 1);
    EXPECT_EQ(wrong.out, "Authentication Failed\n");

    const fs::path keyFile = dir / "key.txt";
    // program-key writes the new key into the file named by --key-out. That file must not exist
    // yet.
    const ChildRun programmed = run({"--yes", "program-key", "--key-out", keyFile.string()});
    EXPECT_EQ(programmed.exitCode, 0) << programmed.err;
    // stdout must not carry the key text the bench started with.
    EXPECT_EQ(programmed.out.find(key), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(keyFile.c_str(), &info), 0);
    // The key file must be readable and writable by its owner only, mode 0600.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The key, then the chip it is for.
    const std::string keyText = readText(keyFile);
    // 33 + 24 bytes: 32 hex digits and a newline, then the 23-character device ID and a newline.
    ASSERT_EQ(keyText.size(), 33u + 24u) << keyText;
    std::string newKey = keyText.substr(0, 32);
    EXPECT_EQ(keyText.substr(32), "\nFB 00 00 00 00 00 01 09\n");
    const std::string text = traceText();
    EXPECT_EQ(countLines(text, " vpp on"), 2);
    EXPECT_GT(countLines(text, "write **"), 40); // both messages masked
    // The chip's first key byte must equal the first two digits of the written key, and auth with
    // the new key must succeed.
    EXPECT_EQ(benchDevice().key[0], std::stoi(newKey.substr(0, 2), nullptr, 16));
    doc = runJson({"auth", "--key", newKey}, &raw);
    EXPECT_EQ(doc["genuine"], true) << raw.err;

    // An existing key file is refused before anything is sent.
    const ChildRun exists = run({"--yes", "program-key", "--key-out", keyFile.string()});
    EXPECT_EQ(exists.exitCode, 2);
    EXPECT_NE(exists.err.find("it must be a new file"), std::string::npos);
    EXPECT_EQ(readText(keyFile), keyText);
}

// ---- ID ROM ----

TEST_F(CliBench, ProgramIdOnABlankChipAndRefusalOnAProgrammedOne) {
    writeBench("{\"id\": \"FFFFFFFFFFFFFFFF\"}");
    ChildRun raw;
    // The serial may be typed with spaces between bytes. In the printed ID, the family 09 comes
    // last and the serial's bytes come just before it.
    json doc = runJson({"--yes", "program-id", "--family", "09", "--serial", "00 00 00 00 00 01"}, &raw);
    EXPECT_EQ(raw.exitCode, 0) << raw.err;
    EXPECT_EQ(doc["id"], "FB 00 00 00 00 00 01 09");
    // Programming the ID also leaves status byte 7 at 00.
    EXPECT_EQ(benchDevice().status[7], 0x00);
    const ChildRun list = run({"list"});
    // list starts its line with the 23-character ID.
    EXPECT_EQ(list.out.substr(0, 23), "FB 00 00 00 00 00 01 09");

    // ID ROM byte 0x01 holds 01, and 02 would need bit 1 back at 1, so the new ID is refused with
    // exit 4 before any pulse.
    const ChildRun again = run({"--yes", "program-id", "--family", "09", "--serial", "000000000002"});
    EXPECT_EQ(again.exitCode, 4);
    EXPECT_NE(again.err.find("ID ROM 0x01: the chip holds 01, the new ID 02"), std::string::npos)
        << again.err;
    EXPECT_EQ(countLines(traceText(), " vpp "), 0);

    const ChildRun inhibit = run({"--yes", "inhibit-id"});
    EXPECT_EQ(inhibit.exitCode, 0) << inhibit.err;
    EXPECT_TRUE(benchDevice().idRomInhibited);
}

// ---- the production loop ----

std::vector<json> jsonLines(const std::string& text) {
    // Each line of the log is one JSON document. json::parse throws on a line that is not JSON, an
    // empty one included.
    std::vector<json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(json::parse(line));
    }
    return lines;
}

TEST_F(CliWrite, BatchProgramsVerifiesAndLogsAChipAndKnowsItWhenItComesBack) {
    writeBench("{\"id\": \"FFFFFFFFFFFFFFFF\"}");
    const auto image = imageWith({{0x00, 0xAB}});
    const fs::path log = dir / "log.jsonl";
    const fs::path record = dir / "line.db";
    // Index 9 of this vector is the --serial-start value, which the other-pool case below
    // replaces.
    const std::vector<std::string> command = {
        "--yes", "batch",          "--image",      image.string(), "--record", record.string(), "--family",
        "09",    "--serial-start", "000000000001", "--count",      "1",        "--log",         log.string()};
    const ChildRun batch = run(command);
    EXPECT_EQ(batch.exitCode, 0) << batch.err;
    // The output shows the ID the chip came with, the ID it was given, and the serial handed out.
    EXPECT_NE(batch.out.find("FF FF FF FF FF FF FF FF -> FB 00 00 00 00 00 01 09: ok (serial 000000000001)"),
              std::string::npos)
        << batch.out;
    // A line before the first pulse, and one when the chip is done; each with what it was given.
    const auto lines = jsonLines(readText(log));
    // One log line is written before the first pulse ("started") and one when the chip is done.
    ASSERT_EQ(lines.size(), 2u) << readText(log);
    EXPECT_EQ(lines[0]["result"], "started");
    const json& done = lines[1];
    EXPECT_EQ(done["result"], "ok");
    EXPECT_EQ(done["id"], "FF FF FF FF FF FF FF FF");
    EXPECT_EQ(done["serial"], "000000000001");
    EXPECT_EQ(done["id_programmed"], "FB 00 00 00 00 00 01 09");
    // The image hash is SHA-256 in hex, 64 digits.
    EXPECT_EQ(done["image_sha256"].get<std::string>().size(), 64u);
    EXPECT_EQ(done["tool_version"], PALISADE_VERSION);
    EXPECT_FALSE(done["station"].get<std::string>().empty());
    EXPECT_FALSE(done["time"].get<std::string>().empty());
    EXPECT_EQ(benchDevice().eprom[0], 0xAB);

    // The same command again, from the shell's history, with the same chip on the bench: the
    // record knows it, so nothing is sent and no serial is handed out.
    const ChildRun again = run(command);
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_NE(again.out.find("already done: serial 000000000001, verified"), std::string::npos) << again.out;
    // The repeat must send no voltage, so the record alone decided that the chip was done.
    EXPECT_EQ(countLines(traceText(), " vpp "), 0);
    const ChildRun shown = cli({"--json", "record", "show", "--record", record.string()});
    // The record counts one verified chip, and its pool reports one serial handed out, not two.
    EXPECT_EQ(json::parse(shown.out)["counts"]["verified"], 1) << shown.out;
    EXPECT_NE(json::parse(shown.out)["pool"].get<std::string>().find("1 handed out"), std::string::npos);

    // Another pool over the same record is refused before anything is sent.
    std::vector<std::string> otherPool = command;
    // Index 9 holds the --serial-start value, so this asks the same record for a pool starting at
    // serial 2.
    otherPool[9] = "000000000002";
    const ChildRun second = run(otherPool);
    EXPECT_EQ(second.exitCode, 4) << second.err;
    EXPECT_EQ(countLines(traceText(), " vpp "), 0);
}

TEST_F(CliBench, RecordInitSaysWhichPoolItSetUpAndARefusalNamesNone) {
    // record init runs through cli, with no bench file and no device, since it works on the record
    // alone.
    const std::string record = (dir / "line.db").string();
    const std::vector<std::string> init = {"record",   "init", "--record",       record,
                                           "--family", "09",   "--serial-start", "000000000001"};
    const ChildRun created = cli(init);
    EXPECT_EQ(created.exitCode, 0) << created.err;
    // rfind with position 0 can only match at the start, so this is a starts-with test.
    EXPECT_EQ(created.out.rfind("Set up the serial pool of " + record + ": ", 0), 0u) << created.out;
    const ChildRun again = cli(init);
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.out.rfind("The serial pool of " + record + " was set up before: ", 0), 0u) << again.out;

    // Refused, by the record or before it is opened: only the error speaks, of no pool at all.
    std::vector<std::string> otherFamily = init;
    otherFamily[5] = "0A";
    std::vector<std::string> badFamily = init;
    badFamily[5] = "1G";
    for (const auto& args : {otherFamily, badFamily}) {
        const ChildRun refused = cli(args);
        EXPECT_NE(refused.exitCode, 0) << args[5];
        // A refusal prints nothing on stdout: no pool is named there.
        EXPECT_EQ(refused.out, "") << args[5];
        EXPECT_NE(refused.err, "") << args[5];
    }
}

TEST_F(CliWrite, CtrlCInBatchFinishesTheChipInHandAndStopsWithItsOwnExitCode) {
    writeBench("{}");
    const auto image = imageWith({{0x08, 0x11}});
    const fs::path log = dir / "log.jsonl";
    // The chip stays on the bench, so after it the loop waits for it to be taken away.
    auto child =
        testing_support::startChild(PALISADE_CLI, {"--adapter", "sim:" + bench.string(), "--yes", "batch",
                                                   "--image", image.string(), "--log", log.string()});
    // Interrupted as soon as the chip is in hand: before its first pulse.
    for (int i = 0; i < 1000 && readText(log).empty(); ++i) {
        ::usleep(2000);
    }
    ::kill(child.pid, SIGINT);
    // The loop polled the log for up to 1000 × 2 ms = 2 s, until its first line showed the chip
    // was in hand, and then sent SIGINT. finishChild collects the output and the exit code.
    const ChildRun run = testing_support::finishChild(child);
    // Exit 7 reports the interruption, yet the chip in hand was finished: the log ends ok and 0x08
    // holds 0x11.
    EXPECT_EQ(run.exitCode, 7) << run.err;
    EXPECT_NE(run.out.find("1 of 1 chips programmed."), std::string::npos) << run.out;
    EXPECT_EQ(jsonLines(readText(log)).back()["result"], "ok");
    EXPECT_EQ(benchDevice().eprom[0x08], 0x11);
}

// ---- over the bus emulator ----

TEST(CliSerial, ReadAndWriteOverTheBusEmulatorGiveWhatTheBenchHolds) {
    SteadyClock benchClock;
    std::vector<sim::DeviceConfig> devices{sim::DeviceConfig::factory()};
    // This is the same (i*7 + 3) pattern as patternEpromHex. 0xB0 is then set to FF so it can be
    // programmed to 42 later.
    for (std::size_t i = 0; i < 192; ++i) {
        devices[0].memory.eprom[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    devices[0].memory.eprom[0xB0] = 0xFF;
    sim::SimBench bench(benchClock, devices);
    serial::BusEmulator emulator(bench);
    emulator.start();
    // The emulator serves the bench from its own thread. adapterArgument gives the text that
    // follows "serial:" in --adapter.
    emulator.runInThread();
    const std::string adapter = "serial:" + emulator.adapterArgument();

    const ChildRun read = cli({"--adapter", adapter, "--json", "read"});
    ASSERT_EQ(read.exitCode, 0) << read.err;
    std::string expected = patternEpromHex();
    // Address 0xB0 is hex digits 352 and 353.
    expected.replace(0xB0 * 2, 2, "FF");
    EXPECT_EQ(json::parse(read.out)["eprom"], expected);

    std::string image = expected;
    image.replace(0xB0 * 2, 2, "42");
    const fs::path file =
        fs::temp_directory_path() / ("palisade-cli-serial-" + std::to_string(::getpid()) + ".hex");
    writeText(file, listingOf(image));
    const ChildRun write = cli({"--adapter", adapter, "--yes", "--json", "write", file.string()});
    fs::remove(file);
    ASSERT_EQ(write.exitCode, 0) << write.err;
    // 0xB0 starts an 8-byte block and is the only byte changed, so that block alone is programmed.
    EXPECT_EQ(json::parse(write.out)["programmed_blocks"], json::array({0xB0}));
    // The byte is read through withBench, since the emulator's thread is still serving the bench.
    EXPECT_EQ(emulator.withBench([](sim::SimBench& b) { return b.device(0).memory().eprom[0xB0]; }), 0x42);
}

// ---- a failure nobody expected ----

// The simulated bench behind a driver with a bug: it switches the programming voltage on and then
// throws an exception of its own.
class ThrowingDriver final : public ForwardingAdapter {
public:
    using ForwardingAdapter::ForwardingAdapter;
    // The call is forwarded first, so the simulated voltage really comes on. Only the switch-on
    // then throws; switching off returns normally, so the voltage can still be shut off.
    DriverStatus setProgrammingVoltage(bool on) override {
        const DriverStatus status = ForwardingAdapter::setProgrammingVoltage(on);
        if (on) {
            throw std::runtime_error("the driver's buffer broke");
        }
        return status;
    }
};

TEST(CliEscapedFailure, IsSaidAsTheWindowSaysItWithTheVoltageOffAndTheChipAsAFinishedPulseLeavesIt) {
    for (const bool asJson : {false, true}) {
        SCOPED_TRACE(asJson ? "json" : "text");
        sim::VirtualClock clock;
        sim::SimBench bench(clock);
        AdapterRegistry registry;
        // The factory ignores the argument and the clock, and each call wraps the same simulated
        // bench.
        registry.add("throwing", [&bench](const std::string&, Clock&) -> std::unique_ptr<Adapter> {
            return std::make_unique<ThrowingDriver>(bench);
        });
        std::ostringstream out;
        std::ostringstream err;
        std::istringstream in;
        // The last flag tells whether stderr is a terminal, as the progress test below shows.
        cli::CliEnvironment environment{registry, clock, {}, out, err, in, false, false};
        std::vector<std::string> args = {"palisade-cli", "--adapter", "throwing", "--yes", "protect", "3"};
        if (asJson) {
            // --json goes right after the program name, ahead of the other options.
            args.insert(args.begin() + 1, "--json");
        }
        // An exception from the driver ends the run with exit 1 and the same text the window uses.
        EXPECT_EQ(cli::runCommandLine(args, environment), 1);
        const std::string expected = device_text::escapedFailureText("the driver's buffer broke");
        if (asJson) {
            EXPECT_EQ(json::parse(out.str())["error"], expected);
        } else {
            EXPECT_EQ(err.str(), "palisade-cli: " + expected + "\n");
        }
        EXPECT_FALSE(bench.vppOn());
        // The voltage came on armed, just before the exception: the pulse still ran its full
        // width, so the chip is exactly as a finished protect leaves it, not half-programmed.
        const sim::SimDevice& device = bench.device(0);
        // The longest pulse ran at least 0.07 s and under 0.08 s: one full pulse, neither cut
        // short nor left on.
        EXPECT_GE(device.longestPulse(), 0.07 - 1e-6);
        EXPECT_LT(device.longestPulse(), 0.08);
        // 0xFF & ~(1 << 3) = 0xF7, so only bit 3 is cleared.
        EXPECT_EQ(device.memory().status[0], 0xFF & ~(1 << 3)) << "page 3 protected, nothing else";
    }
}

// ---- the progress bar ----

TEST(CliProgress, DrawnOnStderrOnlyWhenItIsATerminal) {
    sim::VirtualClock clock;
    AdapterRegistry registry;
    // The registry holds only the sim adapters, and the command line below names none.
    sim::registerSimAdapters(registry);
    for (const bool terminal : {false, true}) {
        std::ostringstream out;
        std::ostringstream err;
        std::istringstream in;
        cli::CliEnvironment environment{registry, clock, {}, out, err, in, false, terminal};
        EXPECT_EQ(cli::runCommandLine({"palisade-cli", "read"}, environment), 0);
        // 12 × 52 = 624. Each line is "00:" (3 characters), 16 times " FF" (48) and a newline (1),
        // and 192 / 16 = 12 lines.
        EXPECT_EQ(out.str().size(), 12u * 52u); // "00:" and 16 times " FF", a line each
        if (terminal) {
            // \r returns to the start of the line, so the bar is redrawn in place. 6/6 is its
            // finished count.
            EXPECT_NE(err.str().find("\rReading [##############################] 6/6"), std::string::npos)
                << err.str();
        } else {
            EXPECT_EQ(err.str(), "");
        }
    }
}

} // namespace
} // namespace palisade
