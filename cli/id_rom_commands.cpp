// program-id and inhibit-id: the chip's ID ROM.

#include "cli/command_support.h"
#include "cli/commands.h"
#include "device/device_texts.h"
#include "memory/memory_texts.h"

#include <CLI/CLI.hpp>
#include <memory>

namespace palisade::cli {

namespace {

struct IdRomOptions {
    std::string family;
    std::string serial;
};

int runProgramId(Session& session, const IdRomOptions& options, ProgramIdResult& result) {
    const RomId id = parseIdRequest(options.family, options.serial);
    session.open();
    session.selectDevice(true);
    refuseIdConflicts(session, id);
    requireProgramming(session);
    session.confirm("Program the ID " + id.text() + " into " + session.deviceId() +
                    "? This cannot be undone.");
    programId(session, id);
    result.id = id.text();
    return kExitDone;
}

int runInhibitId(Session& session, InhibitIdResult& result) {
    session.open();
    session.selectDevice(true);
    requireProgramming(session);
    session.confirm("Lock the ID ROM of " + session.deviceId() + " against writes for good?");
    const InhibitOutcome outcome = inhibitIdRomWrites(session.bus(), session.device(), IdRomPulsing::LeadIn);
    session.passNotices();
    if (outcome.outcome == Outcome::CannotProgram) {
        throw Failure(kExitRefused, device_text::kCannotProgram);
    }
    if (!outcome.profileInhibited) {
        throw Failure(kExitDeviceFailed, kInhibitErrorMessage);
    }
    result.inhibited = true;
    return kExitDone;
}

} // namespace

void addIdRomCommands(CLI::App& app, CommandChoice& choice) {
    auto options = std::make_shared<IdRomOptions>();

    auto* programId = app.add_subcommand("program-id", "Program the ID ROM: family code and serial number");
    programId->add_option("--family", options->family, "Family code, one hex byte")
        ->required()
        ->type_name("HEX");
    programId->add_option("--serial", options->serial, "Serial number, 12 hex digits (blanks allowed)")
        ->required()
        ->type_name("HEX");
    choice.on(programId, producing<ProgramIdResult>([options](Session& s, ProgramIdResult& r) {
                  return runProgramId(s, *options, r);
              }));

    auto* inhibitId = app.add_subcommand("inhibit-id", "Lock the ID ROM against further writes");
    choice.on(inhibitId, producing<InhibitIdResult>(runInhibitId));
}

} // namespace palisade::cli
