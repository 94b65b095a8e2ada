// Serials, IDs and the texts of the production record, without a database.
#include "device/crc8.h"
#include "device/hex_digits.h"
#include "record/production_record.h"
#include "record/sql_connection.h"

#include <gtest/gtest.h>

using namespace palisade::record;

namespace {

TEST(RecordTexts, SerialsAreTwelveHexDigits) {
    EXPECT_EQ(serialText(1), "000000000001");
    EXPECT_EQ(serialText(0x0123456789AB), "0123456789AB");
    EXPECT_EQ(serialText(kLastSerial), "FFFFFFFFFFFF");
    const struct {
        const char* text;
        std::optional<Serial> serial;
    } cases[] = {
        {"000000000001", 1},
        {"00 00 00 00 00 02", 2},
        {"0123456789ab", 0x0123456789AB},
        {"FFFFFFFFFFFF", kLastSerial},
        {"00000000001", std::nullopt},   // eleven digits
        {"0000000000001", std::nullopt}, // thirteen
        {"00000000000G", std::nullopt},
        {"0x0000000001", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseSerial(c.text), c.serial) << c.text;
    }
}

TEST(RecordTexts, AChipIdCarriesTheCrcOfFamilyAndSerial) {
    const struct {
        int family;
        Serial serial;
        const char* id;
    } cases[] = {
        {0x09, 1, "FB 00 00 00 00 00 01 09"}, // the simulated bench's factory chip
        {0x09, 2, "A2 00 00 00 00 00 02 09"},           {0x09, 0x100, "01 00 00 00 00 01 00 09"},
        {0x33, kLastSerial, "41 FF FF FF FF FF FF 33"}, {0x00, 0, "00 00 00 00 00 00 00 00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chipIdText(c.family, c.serial), c.id);
        // The first pair is the CRC of the family code and the serial in bus order.
        std::uint8_t crc = static_cast<std::uint8_t>(palisade::Crc8(c.family, 0));
        for (int i = 0; i < 6; ++i) {
            crc = static_cast<std::uint8_t>(
                palisade::Crc8(static_cast<int>((c.serial >> (8 * i)) & 0xFF), crc));
        }
        EXPECT_EQ(std::string(c.id).substr(0, 2), palisade::HexByteText(crc)) << c.id;
    }
}

TEST(RecordTexts, IdsAreComparedInTheFormTheToolShows) {
    const struct {
        const char* typed;
        std::optional<std::string> canonical;
    } cases[] = {
        {"FB 00 00 00 00 00 01 09", "FB 00 00 00 00 00 01 09"},
        {"fb00000000000109", "FB 00 00 00 00 00 01 09"},
        {" fb 0000 0000 000109\t", "FB 00 00 00 00 00 01 09"},
        {"FB 00 00 00 00 00 01", std::nullopt},
        {"FB 00 00 00 00 00 01 09 00", std::nullopt},
        {"FB-00-00-00-00-00-01-09", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(canonicalIdText(c.typed), c.canonical) << c.typed;
    }
}

TEST(RecordTexts, StateNamesAreTheExportsWords) {
    const char* names[] = {"allocated", "id_programmed", "programmed", "verified", "failed"};
    for (std::size_t i = 0; i < kChipStates.size(); ++i) {
        EXPECT_EQ(stateName(kChipStates[i]), names[i]);
        EXPECT_EQ(parseStateName(names[i]), kChipStates[i]);
    }
    EXPECT_EQ(parseStateName("done"), std::nullopt);
}

TEST(RecordTexts, ProgressSaysWhereAChipStopped) {
    ChipRow row;
    const struct {
        const char* name;
        ChipState state;
        const char* idProgrammingStarted;
        const char* keyMaster;
        const char* keyProgrammed;
        bool inProgress;
        const char* text;
    } cases[] = {
        {"nothing burnt", ChipState::Allocated, "", "", "", true, "serial handed out, no ID pulse yet"},
        {"during the ID", ChipState::Allocated, "T", "", "", true,
         "ID programming started: the ID ROM may be partly programmed"},
        {"ID burnt", ChipState::IdProgrammed, "T", "", "", true, "ID programmed, EPROM not programmed"},
        {"EPROM written", ChipState::Programmed, "T", "", "", true, "EPROM programmed, not verified"},
        {"done without key", ChipState::Verified, "T", "", "", false, "verified"},
        {"waiting for its key", ChipState::Verified, "T", "fp", "", true, "verified, key not programmed"},
        {"done with key", ChipState::Verified, "T", "fp", "T", false, "verified, key programmed"},
        {"failed", ChipState::Failed, "T", "fp", "", false, "failed: EPROM refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        row.state = c.state;
        row.idProgrammingStarted = c.idProgrammingStarted;
        row.keyMasterFingerprint = c.keyMaster;
        row.keyProgrammed = c.keyProgrammed;
        row.failure = c.state == ChipState::Failed ? "EPROM refused" : "";
        EXPECT_EQ(row.inProgress(), c.inProgress);
        EXPECT_EQ(progressText(row), c.text);
    }
}

TEST(RecordTexts, APoolIsShownWithWhatWasHandedOut) {
    EXPECT_EQ(poolText({{0x09, 1, 0x3E8}, 1}),
              "family 09, serials 000000000001 to 0000000003E8, none handed out");
    EXPECT_EQ(poolText({{0x09, 1, 0x3E8}, 6}),
              "family 09, serials 000000000001 to 0000000003E8, 5 handed out (000000000001 to 000000000005)");
    EXPECT_EQ(poolText({{0xFF, 0, std::nullopt}, 1}),
              "family FF, serials 000000000000 to FFFFFFFFFFFF, 1 handed out (000000000000 to 000000000000)");
}

TEST(RecordTexts, TheLocationChoosesTheBackendAndHidesPasswords) {
    const struct {
        const char* location;
        bool postgres;
        const char* shown;
    } cases[] = {
        {"/srv/line.db", false, "/srv/line.db"},
        {"file:/srv/line.db?mode=ro", false, "file:/srv/line.db?mode=ro"},
        {"postgresql://db.line/record", true, "postgresql://db.line/record"},
        {"postgres://op@db.line:5433/record", true, "postgres://op@db.line:5433/record"},
        {"postgresql://op:s3cret@db.line/record", true, "postgresql://op:***@db.line/record"},
        {"postgresql://op:s3cret@db.line?sslmode=require", true,
         "postgresql://op:***@db.line?sslmode=require"},
        {"postgresql:///record?user=op&password=s3cret&sslmode=require", true,
         "postgresql:///record?user=op&password=***&sslmode=require"},
        {"postgresql:///record?password=s3cret", true, "postgresql:///record?password=***"},
        {"postgresql-backup.db", false, "postgresql-backup.db"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detail::isPostgresLocation(c.location), c.postgres) << c.location;
        EXPECT_EQ(detail::displayLocation(c.location), c.shown);
    }
}

} // namespace
