// status, status write and protect: the status bytes and the write protection of the pages.

#include "cli/command_support.h"
#include "cli/commands.h"
#include "cli/result_printers.h"
#include "device/crc8.h"
#include "device/hex_digits.h"
#include "memory/hex_byte.h"
#include "memory/memory_texts.h"
#include "memory/status.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <memory>

namespace palisade::cli {

namespace {

struct StatusOptions {
    std::string address;
    std::string value;
    std::vector<int> pages;
};

std::string pagesText(const std::vector<int>& pages) {
    std::string text;
    for (const int page : pages) {
        text += (text.empty() ? "" : ", ") + std::to_string(page);
    }
    return text;
}

int runStatus(Session& session, StatusResult& result) {
    session.open();
    session.selectDevice();
    result.status = readStatusBytes(session);
    return kExitDone;
}

int runStatusWrite(Session& session, const StatusOptions& options, StatusWriteResult& result) {
    const auto typedAddress = ValidateHexByte(options.address);
    if (!typedAddress || *typedAddress > 0x06) {
        throw Failure(kExitUsage, "status write takes an address from 00 to 06, not \"" + options.address +
                                      "\" (0x07 is programmed with the ID).");
    }
    const auto typedValue = ValidateHexByte(options.value);
    if (!typedValue) {
        throw Failure(kExitUsage, notAHexByteText(options.value, SentenceEnd::FullStop));
    }
    const int address = *typedAddress;
    const int value = *typedValue;
    result.address = address;
    result.value = value;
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
        result.alreadyHeld = true;
        result.status = before;
        return kExitDone;
    }
    requireProgramming(session);
    session.confirm("Program status " + addressText(address) + " of " + session.deviceId() + " with " +
                    HexByteText(value) + "? This cannot be undone.");
    const Outcome outcome = ProgramStatusByte(session.bus(), session.device(), address, value);
    session.passNotices();
    if (outcome != Outcome::Ok) {
        session.deviceFailed(statusProgramMessage(outcome), outcome == Outcome::NoDevice);
    }
    result.programmed = true;
    result.status = readStatusBytes(session);
    const int after = (*result.status)[static_cast<std::size_t>(address)];
    if (after != value) {
        throw Failure(kExitMismatch, "Status " + addressText(address) + " reads " + HexByteText(after) +
                                         " after programming, not " + HexByteText(value) + ".");
    }
    return kExitDone;
}

int runProtect(Session& session, const StatusOptions& options, ProtectResult& result) {
    session.open();
    session.selectDevice();
    const auto before = readStatusBytes(session);
    std::vector<int> todo;
    for (const int page : options.pages) {
        if (PageProtected(before[0], page)) {
            result.alreadyProtected.push_back(page);
        } else if (std::find(todo.begin(), todo.end(), page) == todo.end()) {
            todo.push_back(page);
        }
    }
    if (!todo.empty()) {
        requireProgramming(session);
        session.confirm("Write-protect page(s) " + pagesText(todo) + " of " + session.deviceId() +
                        " for good? This cannot be undone.");
        for (const int page : todo) {
            const Outcome outcome = ProtectPage(session.bus(), session.device(), page);
            session.passNotices();
            if (outcome != Outcome::Ok) {
                session.deviceFailed("Page " + std::to_string(page) + ": " + statusProgramMessage(outcome),
                                     outcome == Outcome::NoDevice);
            }
            result.protectedNow.push_back(page);
        }
    }
    result.status = readStatusBytes(session);
    for (const int page : options.pages) {
        if (!PageProtected((*result.status)[0], page)) {
            throw Failure(kExitMismatch,
                          "Page " + std::to_string(page) + " is not protected after programming.");
        }
    }
    return kExitDone;
}

} // namespace

void addStatusCommands(CLI::App& app, CommandChoice& choice) {
    auto options = std::make_shared<StatusOptions>();

    auto* status = app.add_subcommand("status", "The status bytes and what they mean");
    auto* statusWrite = status->add_subcommand("write", "Program status byte ADDR (00-06) with VALUE");
    statusWrite->add_option("ADDR", options->address, "Status address, hex")->required();
    statusWrite->add_option("VALUE", options->value, "The byte, hex")->required();
    choice.on(status, [options, statusWrite](Session& s, CommandResult& r) {
        return statusWrite->parsed() ? runStatusWrite(s, *options, r.emplace<StatusWriteResult>())
                                     : runStatus(s, r.emplace<StatusResult>());
    });

    auto* protect = app.add_subcommand("protect", "Write-protect EPROM pages for good");
    protect->add_option("PAGE", options->pages, "Page numbers 0-5")->required()->check(CLI::Range(0, 5));
    choice.on(protect, producing<ProtectResult>(
                           [options](Session& s, ProtectResult& r) { return runProtect(s, *options, r); }));
}

} // namespace palisade::cli
