// Serials, IDs, states and the texts that describe them, shared by both backends and the export.
#include "device/crc8.h"
#include "device/hex_digits.h"
#include "device/rom_id.h"
#include "record/production_record.h"

#include <cctype>

namespace palisade::record {

namespace {

// The hex digits of `text` with blanks dropped, upper case; empty when anything else is in it.
std::string hexDigitsOnly(std::string_view text) {
    std::string digits;
    for (const char c : text) {
        if (c == ' ' || c == '\t') {
            continue;
        }
        if (hexDigitValue(c) < 0) {
            return {};
        }
        digits += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return digits;
}

} // namespace

std::string serialText(Serial serial) {
    std::string text;
    for (int shift = 40; shift >= 0; shift -= 8) {
        text += HexByteText(static_cast<int>((serial >> shift) & 0xFF));
    }
    return text;
}

std::optional<Serial> parseSerial(std::string_view text) {
    const std::string digits = hexDigitsOnly(text);
    if (digits.size() != 12) {
        return std::nullopt;
    }
    Serial serial = 0;
    for (const char c : digits) {
        serial = (serial << 4) | static_cast<Serial>(hexDigitValue(c));
    }
    return serial;
}

std::string chipIdText(int family, Serial serial) {
    return RomId::of(static_cast<std::uint8_t>(family), serial).text();
}

std::optional<std::string> canonicalIdText(std::string_view text) {
    const auto id = RomId::parse(text);
    if (!id) {
        return std::nullopt;
    }
    return id->text();
}

std::string_view stateName(ChipState state) {
    switch (state) {
    case ChipState::Allocated:
        return "allocated";
    case ChipState::IdProgrammed:
        return "id_programmed";
    case ChipState::Programmed:
        return "programmed";
    case ChipState::Verified:
        return "verified";
    case ChipState::Failed:
        return "failed";
    }
    return "unknown";
}

std::optional<ChipState> parseStateName(std::string_view name) {
    for (const ChipState state : kChipStates) {
        if (stateName(state) == name) {
            return state;
        }
    }
    return std::nullopt;
}

std::string_view stepName(Step step) {
    switch (step) {
    case Step::IdProgrammingStarted:
        return "ID programming started";
    case Step::IdProgrammed:
        return "id_programmed";
    case Step::Programmed:
        return "programmed";
    case Step::Verified:
        return "verified";
    case Step::KeyProgrammed:
        return "key programmed";
    }
    return "unknown";
}

bool ChipRow::inProgress() const {
    if (state == ChipState::Failed) {
        return false;
    }
    return state != ChipState::Verified || (!keyMasterFingerprint.empty() && keyProgrammed.empty());
}

std::string progressText(const ChipRow& row) {
    switch (row.state) {
    case ChipState::Allocated:
        return row.idProgrammingStarted.empty()
                   ? "serial handed out, no ID pulse yet"
                   : "ID programming started: the ID ROM may be partly programmed";
    case ChipState::IdProgrammed:
        return "ID programmed, EPROM not programmed";
    case ChipState::Programmed:
        return "EPROM programmed, not verified";
    case ChipState::Verified:
        if (row.keyMasterFingerprint.empty()) {
            return "verified";
        }
        return row.keyProgrammed.empty() ? "verified, key not programmed" : "verified, key programmed";
    case ChipState::Failed:
        return "failed: " + row.failure;
    }
    return std::string(stateName(row.state));
}

std::uint64_t StateCounts::total() const {
    std::uint64_t sum = 0;
    for (const auto count : byState) {
        sum += count;
    }
    return sum;
}

std::string poolText(const PoolState& state) {
    std::string text = "family " + HexByteText(state.pool.family) + ", serials " +
                       serialText(state.pool.start) + " to " + serialText(state.pool.lastSerial()) + ", ";
    if (state.handedOut() == 0) {
        return text + "none handed out";
    }
    return text + std::to_string(state.handedOut()) + " handed out (" + serialText(state.pool.start) +
           " to " + serialText(state.next - 1) + ")";
}

} // namespace palisade::record
