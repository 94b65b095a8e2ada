// batch: the production loop, chip after chip.

#include "cli/command_images.h"
#include "cli/command_support.h"
#include "cli/commands.h"
#include "cli/result_printers.h"
#include "memory/memory_texts.h"
#include "memory/status.h"

#include <CLI/CLI.hpp>
#include <chrono>
#include <ctime>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

namespace palisade::cli {

namespace {

using nlohmann::json;

struct BatchOptions {
    std::string image;
    std::string family;
    std::string serialStart;
    int count = 0; // 0: no limit
    std::string log;
    bool keepGoing = false;
};

std::string nowText() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return buffer;
}

int runBatch(Session& session, const BatchOptions& options, BatchResult& result) {
    const EpromImage image = loadCommandImage(options.image, {}, ImageGaps::Refuse).bytes;
    if (options.family.empty() != options.serialStart.empty()) {
        throw Failure(kExitUsage, "--family and --serial-start go together.");
    }
    std::optional<IdRomImage> id;
    if (!options.family.empty()) {
        id = parseIdRequest(options.family, options.serialStart);
    }
    std::ofstream log(options.log, std::ios::out | std::ios::app);
    if (!log) {
        throw Failure(kExitUsage, "Cannot append to the log " + options.log + ".");
    }
    session.open();
    requireProgramming(session);
    session.confirm("Program every chip that is put on the bus from " + options.image + "?");
    Bus& bus = session.bus();
    constexpr float kPollWait = 0.2f;
    int firstFailure = kExitDone;
    while ((options.count == 0 || result.chips < options.count) && !session.stopRequested()) {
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
        ImageProgramming programmed;
        auto sayProgramming = [&] {
            for (const auto& line : programmingLines(programmed)) {
                session.sayNow(line);
            }
        };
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
                ImageProgramming refusal;
                programImage(session, image, true, false, {}, refusal); // throws with every address listed
            }
            if (id) {
                programId(session, *id);
                record["id_programmed"] = idText(*id);
            }
            programImage(session, image, false, true, {}, programmed);
            record["programmed_blocks"] = programmed.programmedBlocks;
            record["result"] = "ok";
            ++result.ok;
            sayProgramming();
            session.sayNow(batchChipLine(session.deviceId()));
            if (id && !stepSerialNumber(*id)) {
                session.note(kSerialWrapMessage);
            }
        } catch (const Failure& failure) {
            code = failure.code();
            sayProgramming();
            record["result"] = "failed";
            record["exit_code"] = code;
            record["failure"] = failure.what();
            const std::string chipFailure =
                (session.deviceId().empty() ? std::string("chip") : session.deviceId()) + ": " +
                failure.what();
            session.environment().err << chipFailure << "\n";
            if (result.firstFailure.empty()) {
                result.firstFailure = chipFailure;
            }
        }
        ++result.chips;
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
        if (options.count != 0 && result.chips >= options.count) {
            break;
        }
        session.note("Take the chip away.");
        bus.BusReset();
        while (bus.PresenceFlag == Adapter::kPresence && !session.stopRequested()) {
            bus.ChipWait(kPollWait);
            bus.BusReset();
        }
    }
    return firstFailure;
}

} // namespace

void addBatchCommand(CLI::App& app, CommandChoice& choice) {
    auto options = std::make_shared<BatchOptions>();
    auto* batch = app.add_subcommand("batch", "Production loop: program and verify chip after chip");
    batch->add_option("--image", options->image, "The EPROM image")->required()->type_name("FILE");
    batch->add_option("--family", options->family, "Family code for the ID ROM, one hex byte")
        ->type_name("HEX");
    batch->add_option("--serial-start", options->serialStart, "First serial number, 12 hex digits")
        ->type_name("HEX");
    batch->add_option("--count", options->count, "Stop after N chips (default: until stopped)")
        ->check(CLI::Range(1, 1000000));
    batch->add_option("--log", options->log, "Append one JSON line per chip to FILE")
        ->required()
        ->type_name("FILE");
    batch->add_flag("--keep-going", options->keepGoing, "Go on after a failed chip");
    choice.on(batch, producing<BatchResult>(
                         [options](Session& s, BatchResult& r) { return runBatch(s, *options, r); }));
}

} // namespace palisade::cli
