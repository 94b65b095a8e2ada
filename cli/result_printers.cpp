#include "cli/result_printers.h"

#include "auth/auth_messages.h"
#include "device/crc8.h"
#include "device/device_texts.h"
#include "device/hex_digits.h"
#include "memory/status.h"

#include <ostream>

namespace palisade::cli {

namespace {

using nlohmann::json;

constexpr char kProgramName[] = "palisade-cli";

std::string listText(const std::vector<int>& numbers, const char* separator, bool asAddresses) {
    std::string text;
    for (const int n : numbers) {
        text += (text.empty() ? "" : separator) + (asAddresses ? addressText(n) : std::to_string(n));
    }
    return text;
}

std::string verifyMismatchText(const VerifyResult& result) {
    const auto& mismatches = *result.mismatches;
    return result.file + " differs from the chip at " + std::to_string(mismatches.size()) +
           " addresses; the first is " + mismatchText(mismatches.front()) + ".";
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

// ---- text: the lines each result shows on stdout ----

using Lines = std::vector<std::string>;

void statusLines(const StatusBytes& bytes, Lines& lines) {
    const auto pages = protectedPages(bytes[0]);
    lines.push_back("Status: " + hexText(bytes, " "));
    lines.push_back("  0x00 write protection " + HexByteText(bytes[0]) + ": " +
                    (pages.empty() ? std::string("no page protected")
                                   : "pages " + listText(pages, ", ", false) + " protected"));
    for (int i = 1; i <= 6; ++i) {
        lines.push_back("  " + addressText(i) + " redirection for page " + std::to_string(i - 1) + ": " +
                        HexByteText(bytes[static_cast<std::size_t>(i)]));
    }
    lines.push_back("  0x07 factory byte: " + HexByteText(bytes[7]) +
                    (bytes[7] == 0 ? " (programmed to 0x00)" : " (not programmed to 0x00)"));
}

struct TextLines {
    const RunReport& report;
    Lines& lines;
    std::string& data; // stdout bytes that are the data asked for, shown even with --quiet

    void operator()(const std::monostate&) const {}

    void operator()(const ListResult& result) const {
        for (const auto& device : result.devices) {
            lines.push_back(device.id + "   family " + HexByteText(device.family) +
                            (device.blank   ? std::string("   ") + device_text::kBlankRomId
                             : device.crcOk ? std::string()
                                            : std::string("   CRC does not match")));
        }
    }

    void operator()(const ReadResult& result) const {
        if (!result.image) {
            return;
        }
        if (result.outputFile.empty()) {
            data = result.data;
        } else {
            lines.push_back("Read the EPROM of " + report.device + " into " + result.outputFile + ".");
        }
    }

    void operator()(const WriteResult& result) const {
        const Lines programming = programmingLines(result.programming);
        lines.insert(lines.end(), programming.begin(), programming.end());
    }

    void operator()(const VerifyResult& result) const {
        if (!result.mismatches) {
            return;
        }
        lines.push_back(
            result.mismatches->empty()
                ? "The EPROM of " + report.device + " matches " + result.file +
                      (result.bytesGiven == kEpromSize
                           ? std::string(".")
                           : " at the " + std::to_string(result.bytesGiven) + " addresses it gives.")
                : verifyMismatchText(result));
    }

    void operator()(const StatusResult& result) const {
        if (result.status) {
            statusLines(*result.status, lines);
        }
    }

    void operator()(const StatusWriteResult& result) const {
        if (result.alreadyHeld) {
            lines.push_back("Status " + addressText(result.address) + " already holds " +
                            HexByteText(result.value) + ".");
        }
        if (result.status) {
            statusLines(*result.status, lines);
        }
        if (result.programmed) {
            lines.push_back("Programmed status " + addressText(result.address) + " with " +
                            HexByteText(result.value) + ".");
        }
    }

    void operator()(const ProtectResult& result) const {
        for (const int page : result.alreadyProtected) {
            lines.push_back("Page " + std::to_string(page) + " is already protected.");
        }
        if (!result.protectedNow.empty()) {
            lines.push_back(std::string(result.protectedNow.size() == 1 ? "Write-protected page "
                                                                        : "Write-protected pages ") +
                            listText(result.protectedNow, ", ", false) + ".");
        }
        if (result.status) {
            statusLines(*result.status, lines);
        }
    }

    void operator()(const AuthResult& result) const {
        if (result.genuine) {
            lines.emplace_back(*result.genuine ? auth_text::kSuccessful : auth_text::kFailed);
        }
    }

    void operator()(const KeyResult& result) const {
        if (result.halvesProgrammed >= 1) {
            lines.emplace_back(auth_text::kLowerHalfProgrammed);
        }
        if (result.halvesProgrammed >= 2) {
            lines.emplace_back(auth_text::kKeyProgrammed);
        }
        if (!result.keyFile.empty()) {
            lines.push_back("The key is in " + result.keyFile + ".");
        }
    }

    void operator()(const ProgramIdResult& result) const {
        if (!result.id.empty()) {
            lines.push_back("Programmed the ID " + result.id + ".");
        }
    }

    void operator()(const InhibitIdResult& result) const {
        if (result.inhibited) {
            lines.push_back("The ID ROM of " + report.device + " is locked against writes.");
        }
    }

    void operator()(const BatchResult& result) const {
        if (!result.started) {
            return;
        }
        lines.push_back(
            std::to_string(result.ok) + " of " + std::to_string(result.chips) + " chips programmed" +
            (result.skipped > 0
                 ? "; " + std::to_string(result.skipped) +
                       (result.skipped == 1 ? " chip the record knew was" : " chips the record knew were") +
                       " not touched"
                 : std::string()) +
            ".");
        if (result.interrupted) {
            lines.emplace_back("Stopped by a signal" +
                               (result.stoppedAt.empty() ? std::string(".") : ": " + result.stoppedAt + "."));
        }
    }

    void operator()(const RecordInitResult& result) const {
        if (result.pool.empty()) {
            return; // refused before a pool was set up or found: the error says why
        }
        lines.push_back((result.created ? "Set up the serial pool of " : "The serial pool of ") +
                        result.record + (result.created ? ": " : " was set up before: ") + result.pool + ".");
    }

    void operator()(const RecordShowResult& result) const {
        lines.push_back("Record: " + result.record + " (schema " + std::to_string(result.schemaVersion) +
                        ")");
        lines.push_back("Pool: " +
                        (result.pool.empty() ? std::string("none yet (record init)") : result.pool));
        std::string counts;
        for (const auto& [state, count] : result.counts) {
            counts += (counts.empty() ? "" : ", ") + state + " " + std::to_string(count);
        }
        lines.push_back("Chips: " + counts + "; key programmed " + std::to_string(result.keyProgrammed));
        if (result.inProgress.empty()) {
            lines.emplace_back("No chip is in progress.");
            return;
        }
        lines.push_back("In progress (" + std::to_string(result.inProgress.size()) + "):");
        for (const auto& chip : result.inProgress) {
            lines.push_back("  " + chip.serial + "  " + chip.originalId + " -> " + chip.id + "  station " +
                            chip.station + ": " + chip.where);
        }
    }

    void operator()(const RecordExportResult& result) const { data = result.text; }

    void operator()(const AdaptersResult& result) const {
        for (const auto& port : result.ports) {
            std::string text = port.device;
            if (!port.driver.empty()) {
                text += "   " + port.driver;
            }
            if (port.usb) {
                text += "   USB " + port.vendorId + ":" + port.productId;
                for (const auto* part : {&port.manufacturer, &port.product}) {
                    if (!part->empty()) {
                        text += " " + *part;
                    }
                }
                if (!port.serialNumber.empty()) {
                    text += ", serial number " + port.serialNumber;
                }
            }
            if (!port.deviceExists) {
                text += "   (no " + port.device + ")";
            }
            lines.push_back(text);
            if (!port.probe) {
                continue;
            }
            if (port.answered) {
                lines.push_back("    line driver: answered (use --adapter linedriver:" + port.device +
                                "); programming supply " +
                                (port.supplyPresent ? "present" : "absent: it reads but cannot program"));
            } else {
                lines.push_back("    line driver: " + *port.probe +
                                (port.probeDetail.empty() || *port.probe == "not a line driver"
                                     ? std::string()
                                     : ": " + port.probeDetail));
            }
        }
    }
};

// ---- JSON: the fields each result adds to the document ----

json mismatchesJson(const std::vector<ByteMismatch>& mismatches) {
    json array = json::array();
    for (const auto& m : mismatches) {
        array.push_back(
            {{"address", m.address}, {"chip", HexByteText(m.chip)}, {"file", HexByteText(m.file)}});
    }
    return array;
}

void statusJson(const StatusBytes& bytes, json& out) {
    out["status"] = hexText(bytes);
    out["protected_pages"] = protectedPages(bytes[0]);
    json redirection = json::array();
    for (int i = 1; i <= 6; ++i) {
        redirection.push_back(HexByteText(bytes[static_cast<std::size_t>(i)]));
    }
    out["redirection"] = redirection;
    out["factory_byte"] = HexByteText(bytes[7]);
}

struct JsonFields {
    json& out;

    void operator()(const std::monostate&) const {}

    void operator()(const ListResult& result) const {
        json devices = json::array();
        for (const auto& device : result.devices) {
            devices.push_back({{"id", device.id},
                               {"family", HexByteText(device.family)},
                               {"crc_ok", device.crcOk},
                               {"blank", device.blank}});
        }
        out["devices"] = devices;
    }

    void operator()(const ReadResult& result) const {
        if (result.image) {
            out["eprom"] = hexText(*result.image);
        }
        if (!result.outputFile.empty()) {
            out["output"] = result.outputFile;
        }
    }

    void operator()(const WriteResult& result) const {
        const ImageProgramming& p = result.programming;
        out["file"] = result.file;
        out["programmed_blocks"] = p.programmedBlocks;
        out["verified"] = p.verified;
        if (!p.refused.empty()) {
            json refused = json::array();
            for (const auto& conflict : p.refused) {
                refused.push_back({{"address", conflict.address},
                                   {"chip", HexByteText(conflict.chip)},
                                   {"file", HexByteText(conflict.image)},
                                   {"reason", conflict.reason == EpromConflictReason::ProtectedPage
                                                  ? "write-protected page"
                                                  : "needs a 1 bit where the chip has 0"}});
            }
            out["refused"] = refused;
        }
        if (p.plannedBlocks) {
            out["planned_blocks"] = *p.plannedBlocks;
        }
        if (p.dryRun) {
            out["dry_run"] = true;
        }
        if (p.mismatches) {
            out["mismatches"] = mismatchesJson(*p.mismatches);
        }
    }

    void operator()(const VerifyResult& result) const {
        out["file"] = result.file;
        out["bytes_given"] = result.bytesGiven;
        if (result.mismatches) {
            out["match"] = result.mismatches->empty();
            out["mismatches"] = mismatchesJson(*result.mismatches);
        }
    }

    void operator()(const StatusResult& result) const {
        if (result.status) {
            statusJson(*result.status, out);
        }
    }

    void operator()(const StatusWriteResult& result) const {
        out["address"] = result.address;
        out["value"] = HexByteText(result.value);
        out["already_held"] = result.alreadyHeld;
        out["programmed"] = result.programmed;
        if (result.status) {
            statusJson(*result.status, out);
        }
    }

    void operator()(const ProtectResult& result) const {
        out["already_protected"] = result.alreadyProtected;
        out["protected_now"] = result.protectedNow;
        if (result.status) {
            statusJson(*result.status, out);
        }
    }

    void operator()(const AuthResult& result) const {
        if (!result.keyMaster.empty()) {
            out["key_master"] = result.keyMaster;
        }
        if (!result.message.empty()) {
            out["message"] = result.message;
        }
        if (result.genuine) {
            out["genuine"] = *result.genuine;
            out["digest"] = result.digest;
        }
    }

    void operator()(const KeyResult& result) const {
        if (!result.id.empty()) {
            out["id"] = result.id;
        }
        out["halves_programmed"] = result.halvesProgrammed;
        out["key_programmed"] = result.halvesProgrammed == 2;
        if (!result.keyFile.empty()) {
            out["key_file"] = result.keyFile;
        }
    }

    void operator()(const ProgramIdResult& result) const {
        if (!result.id.empty()) {
            out["id"] = result.id;
        }
    }

    void operator()(const InhibitIdResult& result) const {
        if (result.inhibited) {
            out["inhibited"] = true;
        }
    }

    void operator()(const BatchResult& result) const {
        out["chips"] = result.chips;
        out["ok"] = result.ok;
        out["skipped"] = result.skipped;
        out["interrupted"] = result.interrupted;
        out["pool_used_up"] = result.poolUsedUp;
        if (!result.record.empty()) {
            out["record"] = result.record;
            out["pool"] = result.pool;
        }
        out["station"] = result.station;
        if (!result.keyMaster.empty()) {
            out["key_master"] = result.keyMaster;
        }
        out["left_in_progress"] = result.leftInProgress;
        if (!result.stoppedAt.empty()) {
            out["stopped_at"] = result.stoppedAt;
        }
    }

    void operator()(const RecordInitResult& result) const {
        out["record"] = result.record;
        out["pool"] = result.pool;
        out["created"] = result.created;
    }

    void operator()(const RecordShowResult& result) const {
        out["record"] = result.record;
        out["schema_version"] = result.schemaVersion;
        out["pool"] = result.pool.empty() ? json(nullptr) : json(result.pool);
        json counts = json::object();
        for (const auto& [state, count] : result.counts) {
            counts[state] = count;
        }
        out["counts"] = counts;
        out["key_programmed"] = result.keyProgrammed;
        json chips = json::array();
        for (const auto& chip : result.inProgress) {
            chips.push_back({{"serial", chip.serial},
                             {"id", chip.id},
                             {"original_id", chip.originalId},
                             {"station", chip.station},
                             {"state", chip.state},
                             {"where", chip.where}});
        }
        out["in_progress"] = chips;
    }

    void operator()(const AdaptersResult& result) const {
        json ports = json::array();
        for (const auto& port : result.ports) {
            json entry = {{"device", port.device}, {"name", port.name}, {"driver", port.driver}};
            entry["usb"] = port.usb ? json{{"vendor_id", port.vendorId},
                                           {"product_id", port.productId},
                                           {"manufacturer", port.manufacturer},
                                           {"product", port.product},
                                           {"serial_number", port.serialNumber}}
                                    : json(nullptr);
            if (port.probe) {
                entry["probe"] = {{"result", *port.probe}};
                if (port.answered) {
                    entry["probe"]["programming_supply"] = port.supplyPresent;
                } else {
                    entry["probe"]["detail"] = port.probeDetail;
                }
            }
            ports.push_back(entry);
        }
        out["ports"] = ports;
    }

    void operator()(const RecordExportResult& result) const {
        if (result.format == "json") {
            out["chips"] = json::parse(result.text).at("chips");
        } else {
            out["csv"] = result.text;
        }
    }
};

} // namespace

void printText(const RunReport& report, std::ostream& out, bool quiet) {
    Lines lines;
    std::string data;
    std::visit(TextLines{report, lines, data}, report.result);
    out << data;
    if (!quiet) {
        for (const auto& line : lines) {
            out << line << "\n";
        }
    }
}

void printReport(const RunReport& report, const ReportOutput& output) {
    if (output.json) {
        output.out << jsonOf(report).dump(2) << "\n";
    } else {
        printText(report, output.out, output.quiet);
    }
    output.out.flush();
    if (!report.error) {
        return;
    }
    switch (report.voice) {
    case ErrorVoice::Stderr:
        output.err << kProgramName << ": " << *report.error << "\n";
        break;
    case ErrorVoice::Usage:
        output.err << *report.error << "\nRun with --help for more information.\n";
        break;
    case ErrorVoice::Verdict:
        if (output.quiet && !output.json) {
            output.err << kProgramName << ": " << *report.error << "\n";
        }
        break;
    case ErrorVoice::AlreadySaid:
        break;
    }
    output.err.flush();
}

json jsonOf(const RunReport& report) {
    json out = json::object();
    std::visit(JsonFields{out}, report.result);
    if (!report.adapter.empty()) {
        out["adapter"] = report.adapter;
    }
    if (!report.device.empty()) {
        out["device"] = report.device;
    }
    if (!report.notices.empty()) {
        out["notices"] = report.notices;
    }
    out["exit_code"] = report.exitCode;
    out["error"] = report.error ? json(*report.error) : json(nullptr);
    return out;
}

std::optional<Verdict> verdictOf(const CommandResult& result) {
    if (const auto* verify = std::get_if<VerifyResult>(&result);
        verify != nullptr && verify->mismatches && !verify->mismatches->empty()) {
        return Verdict{verifyMismatchText(*verify)};
    }
    if (const auto* auth = std::get_if<AuthResult>(&result); auth != nullptr && auth->genuine == false) {
        return Verdict{auth_text::kFailed};
    }
    if (const auto* batch = std::get_if<BatchResult>(&result);
        batch != nullptr && !batch->firstFailure.empty()) {
        // Each failed chip was told on stderr as it left the station.
        return Verdict{batch->firstFailure, ErrorVoice::AlreadySaid};
    }
    if (const auto* batch = std::get_if<BatchResult>(&result); batch != nullptr && batch->poolUsedUp) {
        return Verdict{"The serial pool of " + batch->record + " is used up.", ErrorVoice::AlreadySaid};
    }
    if (const auto* batch = std::get_if<BatchResult>(&result); batch != nullptr && batch->interrupted) {
        return Verdict{"Stopped by a signal after " + std::to_string(batch->chips) + " chips" +
                           (batch->stoppedAt.empty() ? std::string(".") : ": " + batch->stoppedAt + "."),
                       ErrorVoice::AlreadySaid};
    }
    return std::nullopt;
}

std::string addressText(int address) {
    return "0x" + HexByteText(address);
}

std::string mismatchText(const ByteMismatch& m) {
    return addressText(m.address) + ": the chip holds " + HexByteText(m.chip) + ", the file " +
           HexByteText(m.file);
}

std::vector<std::string> programmingLines(const ImageProgramming& p) {
    Lines lines;
    if (!p.plannedBlocks) {
        return lines;
    }
    const auto& planned = *p.plannedBlocks;
    const std::string blocks = listText(planned, " ", true);
    const std::size_t done = p.programmedBlocks.size();
    if (planned.empty()) {
        lines.emplace_back("The chip already holds the image; nothing to program.");
    } else if (p.dryRun) {
        lines.push_back("Would program " + std::to_string(planned.size()) + " blocks: " + blocks);
    } else if (done == planned.size()) {
        lines.push_back("Programmed " + std::to_string(done) + " blocks: " + blocks);
    } else if (done > 0) {
        lines.push_back("Programmed " + std::to_string(done) + " of " + std::to_string(planned.size()) +
                        " blocks: " + listText(p.programmedBlocks, " ", true));
    }
    if (p.mismatches && p.mismatches->empty() && !planned.empty()) {
        lines.emplace_back("Verified.");
    }
    return lines;
}

std::string batchChipLine(const std::string& deviceId) {
    return deviceId + ": ok";
}

} // namespace palisade::cli
