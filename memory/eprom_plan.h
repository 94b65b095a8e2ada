#pragma once

#include "device/bus.h"
#include "memory/eprom.h"

#include <functional>
#include <vector>

namespace palisade {

// Why a byte of an image cannot be programmed over what a chip holds.
enum class EpromConflictReason {
    NeedsOneBit,   // the image has a 1 bit where the chip has 0: programming only clears bits
    ProtectedPage, // the byte would change, but its page is write-protected
};

struct EpromConflict {
    int address = 0;
    int chip = 0;
    int image = 0;
    EpromConflictReason reason = EpromConflictReason::NeedsOneBit;
};

// What programming `image` over a chip that holds `chip` takes: the blocks whose bytes change,
// and every byte that cannot be programmed. One-time memory cannot be mended after a wrong pulse,
// so a plan with any conflict is refused whole, before anything is sent.
struct EpromWritePlan {
    std::vector<int> blocks; // block start addresses, ascending
    std::vector<EpromConflict> conflicts;
    // What the blocks are programmed with: the image's bytes, and the chip's own where the image
    // gives none, so that a byte left out is pulsed with the value it holds and keeps it.
    EpromImage program{};
    bool refused() const { return !conflicts.empty(); }
};

// Only the addresses in `given` are the image's; the others are left as the chip holds them.
EpromWritePlan planEpromWrite(const EpromImage& chip, int protectionByte, const EpromImage& image,
                              const EpromMask& given = EpromMask().set());

// One sentence for a conflict: "0x13: the chip holds 00, the image FF (a 1 bit where the chip has 0)".
std::string conflictText(const EpromConflict& conflict);

struct BlockWriteOutcome {
    Outcome outcome = Outcome::Ok;
    // The first `blocksProgrammed` blocks of the list were pulsed; on a failure the next one failed.
    int blocksProgrammed = 0;
};

// Programs the listed blocks of `image` (block start addresses) with the Write Memory transaction
// of the whole-image write: presence test first, stopping at the first failure. `afterBlock` runs
// after each pulsed block with the count so far. No read-back: the caller verifies.
BlockWriteOutcome WriteEpromBlocks(Bus& bus, const DeviceState& device, const EpromImage& image,
                                   const std::vector<int>& blocks,
                                   const std::function<void(int programmed)>& afterBlock = {});

// Reads the whole EPROM into `image`; the outcome says which pages failed.
EpromReadOutcome ReadEpromImage(Bus& bus, DeviceState& device, EpromImage& image,
                                const std::function<void(int page)>& afterPage = {});

} // namespace palisade
