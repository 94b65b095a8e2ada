#include "device/rom_search.h"

#include "device/device_texts.h"

#include <unordered_set>

namespace palisade {

namespace {

std::uint64_t idKey(const RomId& id) {
    std::uint64_t key = 0;
    for (const std::uint8_t byte : id.bytes()) {
        key = key << 8 | byte;
    }
    return key;
}

std::string count(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

SearchResult searchBus(Bus& bus, const SearchOptions& options) {
    SearchResult result;
    SearchState search;
    std::unordered_set<std::uint64_t> seen;

    // A pass that finds no presence leaves the state alone; one that breaks off clears the last
    // discrepancy; only a complete pass can end the search or continue it.
    auto runPass = [&]() -> SearchPassKind {
        const int doneBefore = search.iDoneSearch;
        const BusResetResult reset = bus.SearchRom(search);
        ++result.passes;
        if (!reset.PresenceFlag) {
            return SearchPassKind::NoPresence;
        }
        if (doneBefore == 0 && search.iDoneSearch == 0 && search.iLastDiscrepancy == 0) {
            return SearchPassKind::BrokeOff;
        }
        return SearchPassKind::Found;
    };
    auto record = [&](SearchPassKind kind) {
        const SearchEntry entry{search.SearchIdBuffer, kind};
        if (kind == SearchPassKind::Found) {
            if (seen.insert(idKey(entry.id)).second) {
                ++result.devicesFound;
            } else {
                ++result.repeatedIds;
            }
            if (!entry.id.crcMatches()) {
                ++result.crcMismatches;
            }
        } else {
            ++result.incompletePasses;
        }
        result.entries.push_back(entry);
    };
    auto keepGoing = [&] { return !options.afterPass || options.afterPass(result.passes); };

    const SearchPassKind first = runPass();
    if (first == SearchPassKind::NoPresence) {
        result.outcome = SearchOutcome::NoDevice;
        return result;
    }
    if (first == SearchPassKind::BrokeOff) {
        result.outcome = SearchOutcome::NoDevicesFound;
        return result;
    }
    record(first);
    while (search.iDoneSearch == 0) {
        if (result.passes >= options.maxPasses) {
            result.outcome = SearchOutcome::PassBound;
            return result;
        }
        if (!keepGoing()) {
            result.outcome = SearchOutcome::Stopped;
            return result;
        }
        record(runPass());
    }
    result.outcome = SearchOutcome::Done;
    return result;
}

IdSearchAnswer searchForId(Bus& bus, const RomId& id) {
    // A last discrepancy past the 64th bit makes every fork follow the bit already in the buffer.
    SearchState search;
    search.SearchIdBuffer = id;
    search.iLastDiscrepancy = 65;
    if (!bus.SearchRom(search).PresenceFlag) {
        return IdSearchAnswer::NoPresence;
    }
    // A pass that broke off leaves both at 0, and the buffer partly as it was set above.
    const bool completed = search.iDoneSearch != 0 || search.iLastDiscrepancy != 0;
    return completed && search.SearchIdBuffer == id ? IdSearchAnswer::Answered : IdSearchAnswer::NotAnswered;
}

std::string searchOutcomeText(const SearchResult& result) {
    switch (result.outcome) {
    case SearchOutcome::NoDevice:
        return device_text::kNoDeviceDetected;
    case SearchOutcome::NoDevicesFound:
        return "No devices found.";
    case SearchOutcome::PassBound: {
        const std::string stopped = "The search stopped after " + std::to_string(result.passes) +
                                    " passes without reaching the last device";
        if (!result.busChanged()) {
            return stopped + ": every pass found a different device, so the bus holds more than " +
                   count(result.devicesFound, "device", "devices") +
                   ", more than one search goes through. The devices after those found were not searched.";
        }
        std::string evidence;
        if (result.incompletePasses != 0) {
            evidence = count(result.incompletePasses, "pass", "passes") + " found no device answering";
        }
        if (result.repeatedIds != 0) {
            evidence += evidence.empty() ? "" : " and ";
            evidence += count(result.repeatedIds, "device was", "devices were") + " found more than once";
        }
        return stopped + ": " + evidence +
               ". Devices left or joined the bus while it ran, so the list may be incomplete or repeat a "
               "device. Check the connections and search again.";
    }
    case SearchOutcome::Done:
    case SearchOutcome::Stopped:
        break;
    }
    return {};
}

} // namespace palisade
