#pragma once

#include "device/bus.h"
#include "device/rom_id.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace palisade {

// A search whose passes never finish (devices leaving the bus mid-search make the same passes
// repeat) stops after this many passes; so does one over a bus with more devices than that.
inline constexpr std::size_t kMaxSearchPasses = 10000;

// How one pass of the search ended.
enum class SearchPassKind : std::uint8_t {
    Found,      // it went through all 64 positions: the ID is a device's
    NoPresence, // nothing answered the reset; the ID is the previous pass's, unchanged
    BrokeOff,   // no device answered a position (both bits 1); the ID is what the pass had so far
};

// One pass of a search: the ID in the search buffer after the pass.
struct SearchEntry {
    RomId id;
    SearchPassKind pass = SearchPassKind::Found;
};

enum class SearchOutcome {
    Done,           // the last device was reached
    NoDevice,       // no presence pulse on the first pass
    NoDevicesFound, // the first pass broke off: nothing answered the search
    PassBound,      // kMaxSearchPasses (or the caller's bound) passes without reaching the last device
    Stopped,        // the caller asked the search to stop between passes
};

struct SearchResult {
    SearchOutcome outcome = SearchOutcome::NoDevice;
    // One entry per pass from the first one that found a device, in search order. Empty when the
    // first pass found none.
    std::vector<SearchEntry> entries;
    std::size_t passes = 0;
    // Passes after the first that saw no presence or broke off, and IDs found a second time: the
    // evidence that devices left or joined the bus while the search ran.
    std::size_t incompletePasses = 0;
    std::size_t repeatedIds = 0;
    // Found IDs whose CRC does not match (a device that answers with a damaged ID).
    std::size_t crcMismatches = 0;

    // Different IDs found by complete passes.
    std::size_t devicesFound = 0;

    bool busChanged() const { return incompletePasses != 0 || repeatedIds != 0; }
};

struct SearchOptions {
    std::size_t maxPasses = kMaxSearchPasses;
    // Called after every pass with the passes so far; returning false stops the search there. The
    // window uses it to let its events through, so that a long search leaves it live.
    std::function<bool(std::size_t passes)> afterPass;
};

// Searches the bus from a cleared state: one pass, then further passes until the last device is
// reached, the pass bound is met, or `afterPass` says stop.
SearchResult searchBus(Bus& bus, const SearchOptions& options = {});

// Whether one device answers, asked without addressing any: a single search pass that takes the
// branch of `id` at every fork, so only a device with exactly that ID completes it.
enum class IdSearchAnswer {
    Answered,
    NotAnswered, // other devices answered the reset, none with that ID
    NoPresence,  // nothing answered the reset
};
IdSearchAnswer searchForId(Bus& bus, const RomId& id);

// What the user is told about a search that did not end with the last device; empty for Done and
// Stopped. The texts say what actually happened, as far as the passes show it.
std::string searchOutcomeText(const SearchResult& result);

} // namespace palisade
