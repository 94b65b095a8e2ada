#pragma once

#include "auth/key_derivation.h"
#include "cli/command_results.h"
#include "cli/session.h"
#include "memory/eprom.h"
#include "memory/id_rom.h"
#include "record/production_record.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace palisade::cli {

// What several files of commands share: reading a chip, programming an image, programming an ID.

// The whole EPROM, with a progress bar; a failed page ends the command with every page's failure.
EpromImage readChip(Session& session, const std::string& label = "Reading");
StatusBytes readStatusBytes(Session& session);
// Refuses (kExitRefused) an adapter that cannot switch the programming voltage.
void requireProgramming(Session& session);

// Only the addresses in `given` are compared: a byte the file leaves out is no mismatch.
std::vector<ByteMismatch> compareImages(const EpromImage& chip, const EpromImage& file,
                                        const EpromMask& given = EpromMask().set());

// Refuses a plan with conflicts (kExitRefused, every address listed), then programs the changed
// blocks and reads them back, recording each step in `into`. `confirm` runs between the plan and
// the first pulse. Addresses not in `given` are neither changed nor verified.
void programImage(Session& session, const EpromImage& image, bool dryRun, bool verify,
                  const std::function<void(const EpromWritePlan&)>& confirm, ImageProgramming& into,
                  const EpromMask& given = EpromMask().set());

// ---- production ----

// The record's pool as --family, --serial-start and --serial-end give it (--serial-end may be empty);
// kExitUsage, naming the option, when any of them is not valid.
record::Pool parsePoolOptions(const std::string& family, const std::string& serialStart,
                              const std::string& serialEnd);
// The key master in `path`; kExitUsage with the reason when it cannot be used.
KeyMaster loadKeyMasterOption(const std::string& path);

// ---- ID ROM ----

// The ID a --family and a --serial give, with its CRC; kExitUsage when either is not valid.
RomId parseIdRequest(const std::string& family, const std::string& serial);
// One-time ID ROM: every byte of the new ID may only clear bits of the present one (kExitRefused).
void refuseIdConflicts(Session& session, const RomId& id);
void programId(Session& session, const RomId& id);

} // namespace palisade::cli
