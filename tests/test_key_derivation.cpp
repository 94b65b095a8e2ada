// Keys derived from a production line's master secret: the published constructions they rest on,
// a pinned derivation (chips in the field depend on it never changing), the chip programmed with
// the derived messages holding exactly the derived key, and the master file's checks.

#include "auth/key_derivation.h"
#include "auth/key_programming.h"
#include "auth/sha1.h"
#include "auth/sha256.h"
#include "device/bus.h"
#include "sim/sim_bench.h"
#include "sim/virtual_clock.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace palisade {
namespace {

namespace fs = std::filesystem;

// Views a string's characters as bytes without copying; the span stays valid only while the
// characters do, which for the string literals passed here is the whole run.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A secret of size bytes counting up from 0. countingSecret(32) holds the same bytes as the 64 hex
// digits of KeyMasterFile, which is why both tests expect the same fingerprint.
std::vector<std::uint8_t> countingSecret(std::size_t size) {
    std::vector<std::uint8_t> secret(size);
    for (std::size_t i = 0; i < size; ++i) {
        secret[i] = static_cast<std::uint8_t>(i);
    }
    return secret;
}

// The pinned values below hold only for exactly these eight bytes, which feed keyMessages, chipKey
// and the simulated chip.
constexpr std::array<std::uint8_t, 8> kFactoryIdBusOrder = {0x09, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFB};

TEST(Sha256, MatchesThePublishedTestVectors) {
    EXPECT_EQ(hexText(sha256(bytesOf("abc"))),
              "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
    EXPECT_EQ(hexText(sha256({})), "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
    // RFC 4231, test case 2.
    EXPECT_EQ(hexText(hmacSha256(bytesOf("Jefe"), bytesOf("what do ya want for nothing?"))),
              "5BDCC146BF60754E6A042426089575C75A003F089D2739839DEC58B964EC3843");
}

// Any change to how the messages, the fingerprint or the chip key are derived breaks the pinned
// strings. chipKey must equal DetermineKey of the two messages, so the key the master predicts is
// the one a chip gets from them. Changing one ID byte, or the low bit of the secret's last byte,
// must change the key, and the secret's change must also change the fingerprint.
TEST(KeyMaster, DerivesTheSameMessagesForTheSameMasterAndIdAndOthersOtherwise) {
    const KeyMaster master(countingSecret(32));
    // Pinned: a chip programmed today must be checkable with the same master years from now.
    const auto messages = master.keyMessages(kFactoryIdBusOrder);
    EXPECT_EQ(messages[0], "09C7CBFB84F0161FCE4F7ED55A6A7E3BA3FE1D03");
    EXPECT_EQ(messages[1], "4EA8A845C0002708AD75D1771FF66109F832BAAE");
    EXPECT_EQ(master.fingerprint(), "9AB3BAD8EE7D9DE0");
    EXPECT_EQ(master.chipKey(kFactoryIdBusOrder), DetermineKey(messages[0], messages[1]));

    auto otherId = kFactoryIdBusOrder;
    otherId[1] = 0x02;
    EXPECT_NE(master.chipKey(otherId), master.chipKey(kFactoryIdBusOrder));
    auto otherSecret = countingSecret(32);
    otherSecret[31] ^= 0x01;
    const KeyMaster other(std::move(otherSecret));
    EXPECT_NE(other.chipKey(kFactoryIdBusOrder), master.chipKey(kFactoryIdBusOrder));
    EXPECT_NE(other.fingerprint(), master.fingerprint());
}

// Programs the two halves on a simulated bench under a virtual clock, message 0 as the lower half
// and message 1 as the upper, then compares the key held in the simulated device's memory, as hex,
// with chipKey. The secret here is 40 bytes long.
TEST(KeyMaster, AChipProgrammedWithTheDerivedMessagesHoldsTheDerivedKey) {
    sim::VirtualClock clock;
    sim::SimBench bench(clock);
    Bus bus(bench, clock);
    const DeviceState device;
    ASSERT_TRUE(OpenFirstFreeDevice(bus));
    const KeyMaster master(countingSecret(40));
    const auto messages = master.keyMessages(kFactoryIdBusOrder);
    ASSERT_TRUE(ProgramKeyHalf(bus, device, KeyHalfIndex::Lower, messages[0]).ok());
    ASSERT_TRUE(ProgramKeyHalf(bus, device, KeyHalfIndex::Upper, messages[1]).ok());
    EXPECT_EQ(hexText(bench.device(0).memory().key), master.chipKey(kFactoryIdBusOrder));
}

// Each test gets its own folder named by process ID and test name, so tests and parallel runs
// share no files; it is cleared before use and removed afterwards.
class KeyMasterFile : public testing::Test {
protected:
    fs::path folder;
    void SetUp() override {
        folder = fs::temp_directory_path() / ("palisade-key-master-" + std::to_string(::getpid()) + "-" +
                                              testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }
    // Replaces master.hex with text and sets its permission bits to mode, since loadKeyMaster
    // judges the file by its mode as well as its content.
    fs::path write(const std::string& text, mode_t mode) {
        const fs::path path = folder / "master.hex";
        fs::remove(path);
        std::ofstream(path) << text;
        ::chmod(path.c_str(), mode);
        return path;
    }
};

// Modes 0600 and 0400 load, while group or other read bits refuse the file. Digits may be in
// either case and split by blanks and line ends. digits64.substr(2) drops one byte, leaving 31,
// and one extra digit makes the count odd.
TEST_F(KeyMasterFile, IsTakenOnlyAsAnOwnerOnlyFileOfEnoughHexDigits) {
    const std::string digits64 = "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F";
    struct Case {
        const char* what;
        std::string text;
        mode_t mode;
        std::string error; // a part of the message; empty: loaded
    };
    const std::vector<Case> cases = {
        {"32 bytes, mode 0600", digits64 + "\n", 0600, ""},
        {"lower case, spread over lines, mode 0400",
         "000102030405060708090a0b0c0d0e0f\n"
         "10111213 14151617 18191a1b 1c1d1e1f\n",
         0400, ""},
        {"readable by the group", digits64, 0640, "mode 0640"},
        {"readable by everybody", digits64, 0644, "chmod 600"},
        {"31 bytes", digits64.substr(2), 0600, "holds 31 bytes; at least 32"},
        {"an odd digit", digits64 + "A", 0600, "two for each byte"},
        {"not hex", digits64 + "xyz", 0600, "hex digits only"},
    };
    for (const auto& c : cases) {
        const auto load = loadKeyMaster(write(c.text, c.mode).string());
        if (c.error.empty()) {
            ASSERT_TRUE(load.master.has_value()) << c.what << ": " << load.error;
            EXPECT_EQ(load.master->fingerprint(), "9AB3BAD8EE7D9DE0") << c.what;
        } else {
            EXPECT_FALSE(load.master.has_value()) << c.what;
            EXPECT_NE(load.error.find(c.error), std::string::npos) << c.what << ": " << load.error;
            EXPECT_NE(load.error.find("master.hex"), std::string::npos) << load.error;
            // The secret's first digits must not appear in the message, so no refusal echoes any
            // part of the file's content.
            EXPECT_EQ(load.error.find("0001020304"), std::string::npos) << "the secret is never shown";
        }
    }
}

// A missing path is reported with its name and the system's text; a folder given as the file is
// reported as not a regular file.
TEST_F(KeyMasterFile, AMissingFileOrAFolderIsSaidWithItsName) {
    auto load = loadKeyMaster((folder / "none").string());
    EXPECT_FALSE(load.master.has_value());
    EXPECT_NE(load.error.find("none: No such file"), std::string::npos) << load.error;
    load = loadKeyMaster(folder.string());
    EXPECT_FALSE(load.master.has_value());
    EXPECT_NE(load.error.find("not a regular file"), std::string::npos) << load.error;
}

} // namespace
} // namespace palisade
