#include "cli/command_support.h"

#include "cli/result_printers.h"
#include "device/crc8.h"
#include "device/device_texts.h"
#include "device/hex_digits.h"
#include "memory/hex_byte.h"
#include "memory/memory_texts.h"
#include "memory/status.h"

namespace palisade::cli {

EpromImage readChip(Session& session, const std::string& label) {
    EpromImage image{};
    EpromReadOutcome outcome;
    {
        auto progress = session.progress(label, kEpromPageCount);
        outcome = ReadEpromImage(session.bus(), session.device(), image,
                                 [&](int page) { progress->step(page + 1); });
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
        session.deviceFailed(failures, !outcome.deviceAnswered);
    }
    return image;
}

StatusBytes readStatusBytes(Session& session) {
    const StatusReadResult read = ReadStatus(session.bus(), session.device());
    session.passNotices();
    if (!read.ok()) {
        session.deviceFailed(statusReadMessage(read.outcome), read.outcome == Outcome::NoDevice);
    }
    return read.bytes;
}

void requireProgramming(Session& session) {
    if (!session.bus().adapter().canProgram()) {
        throw Failure(kExitRefused, device_text::kCannotProgram);
    }
}

std::vector<ByteMismatch> compareImages(const EpromImage& chip, const EpromImage& file,
                                        const EpromMask& given) {
    std::vector<ByteMismatch> mismatches;
    for (int a = 0; a < kEpromSize; ++a) {
        const auto i = static_cast<std::size_t>(a);
        if (given.test(i) && chip[i] != file[i]) {
            mismatches.push_back({a, chip[i], file[i]});
        }
    }
    return mismatches;
}

void programImage(Session& session, const EpromImage& image, bool dryRun, bool verify,
                  const std::function<void(const EpromWritePlan&)>& confirm, ImageProgramming& into,
                  const EpromMask& given) {
    const EpromImage chip = readChip(session);
    const auto status = readStatusBytes(session);
    const EpromWritePlan plan = planEpromWrite(chip, status.at(kProtectionStatusAddress), image, given);
    if (plan.refused()) {
        into.refused = plan.conflicts;
        std::string text = "The image cannot be programmed over what the chip holds; nothing was sent:";
        for (const auto& conflict : plan.conflicts) {
            text += "\n  " + conflictText(conflict);
        }
        throw Failure(kExitRefused, text);
    }
    into.plannedBlocks = plan.blocks;
    if (plan.blocks.empty()) {
        into.verified = true;
        return;
    }
    if (dryRun) {
        into.dryRun = true;
        return;
    }
    requireProgramming(session);
    if (confirm) {
        confirm(plan);
    }
    BlockWriteOutcome written;
    {
        auto progress = session.progress("Programming", static_cast<int>(plan.blocks.size()));
        written = WriteEpromBlocks(session.bus(), session.device(), plan.program, plan.blocks, [&](int done) {
            into.programmedBlocks.push_back(plan.blocks[static_cast<std::size_t>(done - 1)]);
            progress->step(done);
        });
    }
    session.passNotices();
    if (written.outcome != Outcome::Ok) {
        session.deviceFailed(epromProgramMessage(written.outcome, WriteTiming::WholeImage),
                             written.outcome == Outcome::NoDevice);
    }
    if (!verify) {
        return;
    }
    into.mismatches = compareImages(readChip(session, "Verifying"), image, given);
    if (!into.mismatches->empty()) {
        throw Failure(kExitMismatch, "Verify found " + std::to_string(into.mismatches->size()) +
                                         " bytes that differ; the first at " +
                                         mismatchText(into.mismatches->front()));
    }
    into.verified = true;
}

record::Pool parsePoolOptions(const std::string& family, const std::string& serialStart,
                              const std::string& serialEnd) {
    const auto code = parseFamilyCode(family);
    if (!code) {
        throw Failure(kExitUsage, std::string("--family: ") + kInvalidFamilyCodeMessage);
    }
    const auto start = record::parseSerial(serialStart);
    if (!start) {
        throw Failure(kExitUsage, std::string("--serial-start: ") + kInvalidSerialMessage);
    }
    std::optional<record::Serial> end;
    if (!serialEnd.empty()) {
        end = record::parseSerial(serialEnd);
        if (!end) {
            throw Failure(kExitUsage, std::string("--serial-end: ") + kInvalidSerialMessage);
        }
    }
    return {*code, *start, end};
}

KeyMaster loadKeyMasterOption(const std::string& path) {
    KeyMasterLoad load = loadKeyMaster(path);
    if (!load.master) {
        throw Failure(kExitUsage, load.error);
    }
    return std::move(*load.master);
}

RomId parseIdRequest(const std::string& family, const std::string& serial) {
    const auto parsed = parseWriteIdRomRequest(family, serial);
    if (!parsed.request) {
        throw Failure(kExitUsage,
                      (parsed.refusal.part == WriteIdRomOutcome::Part::Serial ? "--serial: " : "--family: ") +
                          writeIdRomMessage(parsed.refusal));
    }
    return RomId::of(parsed.request->familyCode, parsed.request->serial);
}

void refuseIdConflicts(Session& session, const RomId& id) {
    const RomId& present = session.deviceRomId();
    std::string text;
    for (int address = 0; address < 8; ++address) {
        const int have = present[static_cast<std::size_t>(address)];
        const int want = id[static_cast<std::size_t>(address)];
        if ((want & ~have) != 0) {
            text += "\n  ID ROM " + addressText(address) + ": the chip holds " + HexByteText(have) +
                    ", the new ID " + HexByteText(want) + " (a 1 bit where the chip has 0)";
        }
    }
    if (!text.empty()) {
        throw Failure(kExitRefused, "The ID " + id.text() + " cannot be programmed over " +
                                        session.deviceId() + "; nothing was sent:" + text);
    }
}

void programId(Session& session, const RomId& id) {
    const WriteIdRomRequest request{id.familyCode(), id.serial(), false};
    const WriteIdRomOutcome outcome = writeIdRom(session.bus(), IdRomPulsing::LeadIn, request);
    session.passNotices();
    if (!outcome.ok()) {
        const int code = outcome.outcome == Outcome::CannotProgram ? kExitRefused : kExitDeviceFailed;
        throw Failure(code,
                      writeIdRomMessage(outcome) +
                          (outcome.failedAddress >= 0 ? " (ID ROM " + addressText(outcome.failedAddress) + ")"
                                                      : std::string()));
    }
}

} // namespace palisade::cli
