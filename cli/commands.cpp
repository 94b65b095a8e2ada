#include "cli/commands.h"

#include "auth/auth_check.h"
#include "auth/auth_messages.h"
#include "auth/control_register.h"
#include "auth/key_programming.h"
#include "auth/message_digest.h"
#include "device/crc8.h"
#include "device/device_texts.h"
#include "files/file_io.h"
#include "files/image_formats.h"
#include "memory/eprom_plan.h"
#include "memory/hex_byte.h"
#include "memory/id_rom.h"
#include "memory/memory_texts.h"
#include "memory/status.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <sys/random.h>
#include <unistd.h>

namespace palisade::cli {

namespace {

using nlohmann::json;

std::string hexText(const std::uint8_t* bytes, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += HexByteText(bytes[i]);
    }
    return text;
}

std::string addressText(int address) {
    return "0x" + HexByteText(address);
}

// ---- reading ----

EpromImage readChip(Session& session, const std::string& label = "Reading") {
    EpromImage image{};
    EpromReadOutcome outcome;
    {
        auto progress = session.progress(label, kEpromPageCount);
        outcome = ReadEpromImage(session.bus(), image, [&](int page) { progress->step(page + 1); });
    }
    session.passNotices();
    if (!outcome.started) {
        throw Failure(kExitDeviceFailed, device_text::kNoDeviceDetected);
    }
    std::string failures;
    for (int page = 0; page < kEpromPageCount; ++page) {
        const auto result = outcome.pages[static_cast<std::size_t>(page)];
        if (result != Outcome::Ok) {
            failures += (failures.empty() ? "" : "\n") + std::string("Page ") + std::to_string(page) + ": " +
                        pageReadMessage(result);
        }
    }
    if (!outcome.deviceAnswered) {
        failures += (failures.empty() ? "" : "\n") + std::string(device_text::kNoDeviceDetected);
    }
    if (!failures.empty()) {
        throw Failure(kExitDeviceFailed, failures);
    }
    return image;
}

std::vector<std::uint8_t> readStatusBytes(Session& session) {
    const StatusReadResult read = ReadStatus(session.bus());
    session.passNotices();
    if (!read.ok()) {
        throw Failure(kExitDeviceFailed, statusReadMessage(read.outcome));
    }
    return read.bytes;
}

// The image a command takes from FILE, in the format --format names (empty: the one its name and
// content agree on).
FileImage imageForCommand(const std::string& path, const std::string& format, ImageGaps gaps) {
    const ImageLoad load = loadImageFile(path, imageFormatNamed(format), gaps);
    if (!load.ok()) {
        throw Failure(kExitUsage, "Cannot use " + path + ": " + load.error);
    }
    return load.image;
}

struct Mismatch {
    int address;
    int chip;
    int file;
};

// Only the addresses in `given` are compared: a byte the file leaves out is no mismatch.
std::vector<Mismatch> compareImages(const EpromImage& chip, const EpromImage& file,
                                    const EpromMask& given = EpromMask().set()) {
    std::vector<Mismatch> mismatches;
    for (int a = 0; a < kEpromSize; ++a) {
        const auto i = static_cast<std::size_t>(a);
        if (given.test(i) && chip[i] != file[i]) {
            mismatches.push_back({a, chip[i], file[i]});
        }
    }
    return mismatches;
}

json mismatchesJson(const std::vector<Mismatch>& mismatches) {
    json array = json::array();
    for (const auto& m : mismatches) {
        array.push_back(
            {{"address", m.address}, {"chip", HexByteText(m.chip)}, {"file", HexByteText(m.file)}});
    }
    return array;
}

std::string mismatchText(const Mismatch& m) {
    return addressText(m.address) + ": the chip holds " + HexByteText(m.chip) + ", the file " +
           HexByteText(m.file);
}

std::vector<int> protectedPages(int protectionByte) {
    std::vector<int> pages;
    for (int page = 0; page < kProtectedPageCount; ++page) {
        if (PageProtected(protectionByte, page)) {
            pages.push_back(page);
        }
    }
    return pages;
}

std::string pagesText(const std::vector<int>& pages) {
    std::string text;
    for (const int page : pages) {
        text += (text.empty() ? "" : ", ") + std::to_string(page);
    }
    return text;
}

void requireProgramming(Session& session) {
    if (!session.bus().adapter().canProgram()) {
        throw Failure(kExitRefused, device_text::kCannotProgram);
    }
}

// ---- EPROM programming, shared by write and batch ----

struct ImageProgramming {
    std::vector<int> programmedBlocks;
    bool verified = false;
};

// Refuses a plan with conflicts (kExitRefused, every address listed), then programs the changed
// blocks and reads them back. `confirm` runs between the plan and the first pulse. Addresses not
// in `given` are neither changed nor verified.
ImageProgramming programImage(Session& session, const EpromImage& image, bool dryRun, bool verify,
                              const std::function<void(const EpromWritePlan&)>& confirm,
                              const EpromMask& given = EpromMask().set()) {
    const EpromImage chip = readChip(session);
    const auto status = readStatusBytes(session);
    const EpromWritePlan plan = planEpromWrite(chip, status.at(kProtectionStatusAddress), image, given);
    json& out = session.json();
    out["programmed_blocks"] = json::array();
    out["verified"] = false;
    if (plan.refused()) {
        json conflicts = json::array();
        std::string text = "The image cannot be programmed over what the chip holds; nothing was sent:";
        for (const auto& conflict : plan.conflicts) {
            conflicts.push_back({{"address", conflict.address},
                                 {"chip", HexByteText(conflict.chip)},
                                 {"file", HexByteText(conflict.image)},
                                 {"reason", conflict.reason == EpromConflictReason::ProtectedPage
                                                ? "write-protected page"
                                                : "needs a 1 bit where the chip has 0"}});
            text += "\n  " + conflictText(conflict);
        }
        out["refused"] = conflicts;
        throw Failure(kExitRefused, text);
    }
    json planned = json::array();
    for (const int block : plan.blocks) {
        planned.push_back(block);
    }
    out["planned_blocks"] = planned;
    ImageProgramming result;
    if (plan.blocks.empty()) {
        session.say("The chip already holds the image; nothing to program.");
        result.verified = true;
        out["verified"] = true;
        return result;
    }
    std::string blocksText;
    for (const int block : plan.blocks) {
        blocksText += (blocksText.empty() ? "" : " ") + addressText(block);
    }
    if (dryRun) {
        session.say("Would program " + std::to_string(plan.blocks.size()) + " blocks: " + blocksText);
        out["dry_run"] = true;
        return result;
    }
    requireProgramming(session);
    if (confirm) {
        confirm(plan);
    }
    BlockWriteOutcome written;
    {
        auto progress = session.progress("Programming", static_cast<int>(plan.blocks.size()));
        written = WriteEpromBlocks(session.bus(), plan.program, plan.blocks,
                                   [&](int done) { progress->step(done); });
    }
    session.passNotices();
    for (int i = 0; i < written.blocksProgrammed; ++i) {
        result.programmedBlocks.push_back(plan.blocks[static_cast<std::size_t>(i)]);
        out["programmed_blocks"].push_back(plan.blocks[static_cast<std::size_t>(i)]);
    }
    if (written.outcome != Outcome::Ok) {
        throw Failure(kExitDeviceFailed, epromProgramMessage(written.outcome, WriteTiming::WholeImage));
    }
    session.say("Programmed " + std::to_string(written.blocksProgrammed) + " blocks: " + blocksText);
    if (!verify) {
        return result;
    }
    const auto mismatches = compareImages(readChip(session, "Verifying"), image, given);
    out["mismatches"] = mismatchesJson(mismatches);
    if (!mismatches.empty()) {
        throw Failure(kExitMismatch, "Verify found " + std::to_string(mismatches.size()) +
                                         " bytes that differ; the first at " +
                                         mismatchText(mismatches.front()));
    }
    result.verified = true;
    out["verified"] = true;
    session.say("Verified.");
    return result;
}

// ---- ID ROM ----

IdRomImage parseIdRequest(const std::string& family, const std::string& serial) {
    IdRomImage image{};
    const std::int16_t code = ValidateHexByte(family);
    if (code == kInvalidHexByte || family.size() > 2) {
        throw Failure(kExitUsage, std::string("--family: ") + kInvalidFamilyCodeMessage);
    }
    image[1] = code;
    if (!parseSerialDigits(withoutSpaces(serial), image)) {
        throw Failure(kExitUsage, std::string("--serial: ") + kInvalidSerialMessage);
    }
    image[8] = static_cast<std::int16_t>(idRomCrc(image));
    return image;
}

// The ID in the order the window shows it: CRC first.
std::string idText(const IdRomImage& image) {
    std::string text;
    for (int entry = 8; entry >= 1; --entry) {
        text += HexByteText(image[static_cast<std::size_t>(entry)]) + (entry > 1 ? " " : "");
    }
    return text;
}

// One-time ID ROM: every byte of the new ID may only clear bits of the present one.
void refuseIdConflicts(Session& session, const IdRomImage& image) {
    const SearchedId& present = session.searchedId();
    std::string text;
    for (int address = 0; address < 8; ++address) {
        const int have = present[static_cast<std::size_t>(address)];
        const int want = image[static_cast<std::size_t>(address + 1)];
        if ((want & ~have) != 0) {
            text += "\n  ID ROM " + addressText(address) + ": the chip holds " + HexByteText(have) +
                    ", the new ID " + HexByteText(want) + " (a 1 bit where the chip has 0)";
        }
    }
    if (!text.empty()) {
        throw Failure(kExitRefused, "The ID " + idText(image) + " cannot be programmed over " +
                                        session.deviceId() + "; nothing was sent:" + text);
    }
}

void programId(Session& session, const IdRomImage& image) {
    WriteIdRomRequest request;
    request.familyCodeText = HexByteText(image[1]);
    request.serialText = serialText(image);
    const WriteIdRomOutcome outcome = writeIdRom(session.bus(), IdRomCopy::ProgramPage, request);
    session.passNotices();
    if (!outcome.ok()) {
        const int code = outcome.outcome == Outcome::CannotProgram ? kExitRefused : kExitDeviceFailed;
        throw Failure(code,
                      writeIdRomMessage(outcome) +
                          (outcome.failedAddress >= 0 ? " (ID ROM " + addressText(outcome.failedAddress) + ")"
                                                      : std::string()));
    }
}

// ---- random bytes for messages that must not be guessed ----

void secureRandom(std::uint8_t* bytes, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = getrandom(bytes + done, count - done, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw Failure(kExitDeviceFailed,
                          std::string("No random numbers from the system: ") + std::strerror(errno));
        }
        done += static_cast<std::size_t>(n);
    }
}

std::string randomRowText() {
    AddressedBytes bytes{};
    secureRandom(bytes.data(), bytes.size());
    return messageRowText(bytes);
}

bool isHexDigits(const std::string& text, std::size_t count) {
    if (text.size() != count) {
        return false;
    }
    for (const char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c)) == 0) {
            return false;
        }
    }
    return true;
}

std::string upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

std::string nowText() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return buffer;
}

} // namespace

int runList(Session& session) {
    session.open();
    const SearchResult search = searchBus(session.bus());
    session.passNotices();
    json devices = json::array();
    for (const auto& entry : search.entries) {
        if (entry.pass != SearchPassKind::Found) {
            continue;
        }
        std::string id = entry.text();
        id.pop_back();
        devices.push_back({{"id", id}, {"family", HexByteText(entry.id[0])}, {"crc_ok", entry.crcMatches()}});
        session.say(id + "   family " + HexByteText(entry.id[0]) +
                    (entry.crcMatches() ? "" : "   CRC does not match"));
    }
    session.json()["devices"] = devices;
    if (search.outcome != SearchOutcome::Done) {
        throw Failure(kExitDeviceFailed, searchOutcomeText(search));
    }
    return kExitDone;
}

int runRead(Session& session, const CommandOptions& options) {
    const auto format = !options.format.empty()  ? imageFormatNamed(options.format)
                        : options.output.empty() ? ImageFormat::Listing
                                                 : imageFormatForNewFile(options.output);
    if (!format) {
        throw Failure(kExitUsage, "Cannot write " + options.output +
                                      ": its extension names no image format; " +
                                      "give --format epr, hex, ihex or bin");
    }
    session.open();
    session.selectDevice();
    const EpromImage image = readChip(session);
    session.json()["eprom"] = hexText(image.data(), image.size());
    if (!options.output.empty()) {
        const FileStatus saved = saveImageFile(options.output, FileImage::full(image), *format);
        if (!saved.ok()) {
            throw Failure(kExitUsage, "Cannot write " + options.output + ": " + saved.error);
        }
        session.say("Read the EPROM of " + session.deviceId() + " into " + options.output + ".");
    } else if (!session.options().json) {
        session.environment().out << imageFileText(FileImage::full(image), *format).bytes;
    }
    return kExitDone;
}

int runWrite(Session& session, const CommandOptions& options) {
    // A byte the file leaves out is one the write leaves as the chip holds it.
    const FileImage image = imageForCommand(options.file, options.format, ImageGaps::Keep);
    session.open();
    session.selectDevice();
    programImage(
        session, image.bytes, options.dryRun, !options.noVerify,
        [&](const EpromWritePlan& plan) {
            session.confirm("Program " + std::to_string(plan.blocks.size()) + " blocks of the EPROM of " +
                            session.deviceId() + " from " + options.file + "? This cannot be undone.");
        },
        image.given);
    return kExitDone;
}

int runVerify(Session& session, const CommandOptions& options) {
    const FileImage image = imageForCommand(options.file, options.format, ImageGaps::Keep);
    session.open();
    session.selectDevice();
    const auto mismatches = compareImages(readChip(session), image.bytes, image.given);
    session.json()["match"] = mismatches.empty();
    session.json()["mismatches"] = mismatchesJson(mismatches);
    if (!mismatches.empty()) {
        session.say(options.file + " differs from the chip at " + std::to_string(mismatches.size()) +
                    " addresses; the first is " + mismatchText(mismatches.front()) + ".");
        return kExitMismatch;
    }
    session.say(
        "The EPROM of " + session.deviceId() + " matches " + options.file +
        (image.complete() ? "." : " at the " + std::to_string(image.given.count()) + " addresses it gives."));
    return kExitDone;
}

namespace {

void reportStatus(Session& session, const std::vector<std::uint8_t>& bytes) {
    const auto pages = protectedPages(bytes[0]);
    json& out = session.json();
    out["status"] = hexText(bytes.data(), bytes.size());
    out["protected_pages"] = pages;
    json redirection = json::array();
    for (int i = 1; i <= 6; ++i) {
        redirection.push_back(HexByteText(bytes[static_cast<std::size_t>(i)]));
    }
    out["redirection"] = redirection;
    out["factory_byte"] = HexByteText(bytes[7]);
    session.say("Status: " + [&] {
        std::string text;
        for (const auto b : bytes) {
            text += (text.empty() ? "" : " ") + HexByteText(b);
        }
        return text;
    }());
    session.say(
        "  0x00 write protection " + HexByteText(bytes[0]) + ": " +
        (pages.empty() ? std::string("no page protected") : "pages " + pagesText(pages) + " protected"));
    for (int i = 1; i <= 6; ++i) {
        session.say("  " + addressText(i) + " redirection for page " + std::to_string(i - 1) + ": " +
                    HexByteText(bytes[static_cast<std::size_t>(i)]));
    }
    session.say("  0x07 factory byte: " + HexByteText(bytes[7]) +
                (bytes[7] == 0 ? " (programmed to 0x00)" : " (not programmed to 0x00)"));
}

} // namespace

int runStatus(Session& session) {
    session.open();
    session.selectDevice();
    reportStatus(session, readStatusBytes(session));
    return kExitDone;
}

int runStatusWrite(Session& session, const CommandOptions& options) {
    const std::int16_t address = ValidateHexByte(options.statusAddress);
    if (address == kInvalidHexByte || address > 0x06) {
        throw Failure(kExitUsage, "status write takes an address from 00 to 06, not \"" +
                                      options.statusAddress + "\" (0x07 is programmed with the ID).");
    }
    const std::int16_t value = ValidateHexByte(options.statusValue);
    if (value == kInvalidHexByte) {
        throw Failure(kExitUsage, notAHexByteText(options.statusValue, SentenceEnd::FullStop));
    }
    session.open();
    session.selectDevice();
    const auto before = readStatusBytes(session);
    const int have = before[static_cast<std::size_t>(address)];
    if ((value & ~have) != 0) {
        throw Failure(kExitRefused, "Status " + addressText(address) + " holds " + HexByteText(have) + "; " +
                                        HexByteText(value) +
                                        " needs a 1 bit where the chip has 0. Nothing was sent.");
    }
    if (value == have) {
        session.say("Status " + addressText(address) + " already holds " + HexByteText(value) + ".");
        reportStatus(session, before);
        return kExitDone;
    }
    requireProgramming(session);
    session.confirm("Program status " + addressText(address) + " of " + session.deviceId() + " with " +
                    HexByteText(value) + "? This cannot be undone.");
    const Outcome outcome = ProgramStatusByte(session.bus(), address, value);
    session.passNotices();
    if (outcome != Outcome::Ok) {
        throw Failure(kExitDeviceFailed, statusProgramMessage(outcome));
    }
    const auto after = readStatusBytes(session);
    reportStatus(session, after);
    if (after[static_cast<std::size_t>(address)] != value) {
        throw Failure(kExitMismatch, "Status " + addressText(address) + " reads " +
                                         HexByteText(after[static_cast<std::size_t>(address)]) +
                                         " after programming, not " + HexByteText(value) + ".");
    }
    session.say("Programmed status " + addressText(address) + " with " + HexByteText(value) + ".");
    return kExitDone;
}

int runProtect(Session& session, const CommandOptions& options) {
    session.open();
    session.selectDevice();
    const auto before = readStatusBytes(session);
    std::vector<int> todo;
    for (const int page : options.pages) {
        if (PageProtected(before[0], page)) {
            session.say("Page " + std::to_string(page) + " is already protected.");
        } else if (std::find(todo.begin(), todo.end(), page) == todo.end()) {
            todo.push_back(page);
        }
    }
    if (!todo.empty()) {
        requireProgramming(session);
        session.confirm("Write-protect page(s) " + pagesText(todo) + " of " + session.deviceId() +
                        " for good? This cannot be undone.");
        for (const int page : todo) {
            const Outcome outcome = ProtectPage(session.bus(), page);
            session.passNotices();
            if (outcome != Outcome::Ok) {
                throw Failure(kExitDeviceFailed,
                              "Page " + std::to_string(page) + ": " + statusProgramMessage(outcome));
            }
        }
    }
    const auto after = readStatusBytes(session);
    reportStatus(session, after);
    for (const int page : options.pages) {
        if (!PageProtected(after[0], page)) {
            throw Failure(kExitMismatch,
                          "Page " + std::to_string(page) + " is not protected after programming.");
        }
    }
    return kExitDone;
}

int runAuth(Session& session, const CommandOptions& options) {
    if (!isHexDigits(options.key, 32)) {
        throw Failure(kExitUsage, std::string(auth_text::kKeyLength) + " (--key takes 32 hex digits)");
    }
    const std::string messageText = options.message.empty() ? randomRowText() : upper(options.message);
    if (!isHexDigits(messageText, 40)) {
        throw Failure(kExitUsage, "--message takes 40 hex digits, address 0x13 first.");
    }
    session.open();
    session.selectDevice();
    const AddressedBytes message = messageFromRowText(messageText);
    session.json()["message"] = messageText;
    const AuthCheckOutcome check = CheckAuthentication(session.bus(), upper(options.key), message);
    session.passNotices();
    if (!check.ok()) {
        throw Failure(kExitDeviceFailed, check.failure);
    }
    session.json()["genuine"] = check.genuine;
    session.json()["digest"] = messageRowText(check.digest);
    session.say(check.genuine ? auth_text::kSuccessful : auth_text::kFailed);
    return check.genuine ? kExitDone : kExitDeviceFailed;
}

int runProgramKey(Session& session, const CommandOptions& options) {
    // The key file is made first, so that a key is never programmed that cannot be kept.
    int keyFile = -1;
    if (!options.keyOut.empty()) {
        keyFile = ::open(options.keyOut.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (keyFile < 0) {
            throw Failure(kExitUsage, "Cannot create the key file " + options.keyOut + ": " +
                                          std::strerror(errno) + " (it must be a new file).");
        }
    }
    struct KeyFileGuard {
        int fd;
        const std::string& path;
        bool keep = false;
        ~KeyFileGuard() {
            if (fd >= 0) {
                ::close(fd);
                if (!keep) {
                    ::unlink(path.c_str());
                }
            }
        }
    } guard{keyFile, options.keyOut};

    session.open();
    session.selectDevice();
    requireProgramming(session);
    session.confirm("Program a new key into " + session.deviceId() + "?");
    const std::string message1 = randomRowText();
    const std::string message2 = randomRowText();
    session.setTraceRedacted(true);
    for (const KeyHalfIndex half : {KeyHalfIndex::Lower, KeyHalfIndex::Upper}) {
        const KeyHalfOutcome outcome =
            ProgramKeyHalf(session.bus(), half, half == KeyHalfIndex::Lower ? message1 : message2);
        if (!outcome.ok()) {
            session.setTraceRedacted(false);
            session.passNotices();
            throw Failure(kExitDeviceFailed, messageFor(outcome));
        }
        session.say(half == KeyHalfIndex::Lower ? auth_text::kLowerHalfProgrammed
                                                : auth_text::kKeyProgrammed);
    }
    session.setTraceRedacted(false);
    session.passNotices();
    const std::string key = DetermineKey(message1, message2);
    session.json()["key_programmed"] = true;
    if (keyFile >= 0) {
        const std::string line = key + "\n";
        if (::write(keyFile, line.data(), line.size()) != static_cast<ssize_t>(line.size()) ||
            ::fsync(keyFile) != 0) {
            guard.keep = true; // whatever reached the disk may be all that is left of the key
            throw Failure(kExitDeviceFailed, "The key was programmed but could not be written to " +
                                                 options.keyOut + ": " + std::strerror(errno));
        }
        guard.keep = true;
        session.json()["key_file"] = options.keyOut;
        session.say("The key is in " + options.keyOut + ".");
    } else {
        session.json()["key"] = key;
        session.say("Key: " + key);
    }
    return kExitDone;
}

int runProgramId(Session& session, const CommandOptions& options) {
    const IdRomImage image = parseIdRequest(options.family, options.serial);
    session.open();
    session.selectDevice(true);
    refuseIdConflicts(session, image);
    requireProgramming(session);
    session.confirm("Program the ID " + idText(image) + " into " + session.deviceId() +
                    "? This cannot be undone.");
    programId(session, image);
    session.json()["id"] = idText(image);
    session.say("Programmed the ID " + idText(image) + ".");
    return kExitDone;
}

int runInhibitId(Session& session) {
    session.open();
    session.selectDevice(true);
    requireProgramming(session);
    session.confirm("Lock the ID ROM of " + session.deviceId() + " against writes for good?");
    const InhibitOutcome outcome = inhibitIdRomWrites(session.bus(), IdRomCopy::ProgramPage);
    session.passNotices();
    if (outcome.outcome == Outcome::CannotProgram) {
        throw Failure(kExitRefused, device_text::kCannotProgram);
    }
    if (!outcome.profileInhibited) {
        throw Failure(kExitDeviceFailed, kInhibitErrorMessage);
    }
    session.json()["inhibited"] = true;
    session.say("The ID ROM of " + session.deviceId() + " is locked against writes.");
    return kExitDone;
}

int runBatch(Session& session, const CommandOptions& options) {
    const EpromImage image = imageForCommand(options.file, options.format, ImageGaps::Refuse).bytes;
    if (options.family.empty() != options.serial.empty()) {
        throw Failure(kExitUsage, "--family and --serial-start go together.");
    }
    std::optional<IdRomImage> id;
    if (!options.family.empty()) {
        id = parseIdRequest(options.family, options.serial);
    }
    std::ofstream log(options.log, std::ios::out | std::ios::app);
    if (!log) {
        throw Failure(kExitUsage, "Cannot append to the log " + options.log + ".");
    }
    session.open();
    requireProgramming(session);
    session.confirm("Program every chip that is put on the bus from " + options.file + "?");
    Bus& bus = session.bus();
    constexpr float kPollWait = 0.2f;
    int firstFailure = kExitDone;
    int done = 0;
    int ok = 0;
    while ((options.count == 0 || done < options.count) && !session.stopRequested()) {
        session.note("Waiting for a chip...");
        bus.BusReset();
        while (bus.PresenceFlag != Adapter::kPresence && !session.stopRequested()) {
            bus.ChipWait(kPollWait);
            bus.BusReset();
        }
        if (session.stopRequested()) {
            break;
        }
        json record = {{"time", nowText()}};
        int code = kExitDone;
        try {
            session.selectDevice(true);
            record["id"] = session.deviceId();
            if (id) {
                refuseIdConflicts(session, *id);
                record["serial"] = serialText(*id);
            }
            // The EPROM first: a chip whose memory refuses the image keeps its ID unburnt.
            const EpromImage chip = readChip(session);
            const auto status = readStatusBytes(session);
            if (planEpromWrite(chip, status.at(kProtectionStatusAddress), image).refused()) {
                programImage(session, image, true, false, {}); // throws with every address listed
            }
            if (id) {
                programId(session, *id);
                record["id_programmed"] = idText(*id);
            }
            const ImageProgramming programmed = programImage(session, image, false, true, {});
            record["programmed_blocks"] = programmed.programmedBlocks;
            record["result"] = "ok";
            ++ok;
            session.say(session.deviceId() + ": ok");
            if (id && !stepSerialNumber(*id)) {
                session.note(kSerialWrapMessage);
            }
        } catch (const Failure& failure) {
            code = failure.code();
            record["result"] = "failed";
            record["exit_code"] = code;
            record["failure"] = failure.what();
            session.environment().err
                << (session.deviceId().empty() ? std::string("chip") : session.deviceId()) << ": "
                << failure.what() << "\n";
        }
        ++done;
        log << record.dump() << "\n";
        log.flush();
        if (code != kExitDone) {
            if (firstFailure == kExitDone) {
                firstFailure = code;
            }
            if (!options.keepGoing) {
                break;
            }
        }
        if (options.count != 0 && done >= options.count) {
            break;
        }
        session.note("Take the chip away.");
        bus.BusReset();
        while (bus.PresenceFlag == Adapter::kPresence && !session.stopRequested()) {
            bus.ChipWait(kPollWait);
            bus.BusReset();
        }
    }
    session.json()["chips"] = done;
    session.json()["ok"] = ok;
    session.say(std::to_string(ok) + " of " + std::to_string(done) + " chips programmed.");
    return firstFailure;
}

} // namespace palisade::cli
