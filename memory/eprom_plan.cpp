#include "memory/eprom_plan.h"

#include "device/crc8.h"
#include "device/hex_digits.h"
#include "memory/status.h"

namespace palisade {

EpromWritePlan planEpromWrite(const EpromImage& chip, int protectionByte, const EpromImage& image,
                              const EpromMask& given) {
    EpromWritePlan plan;
    for (int a = 0; a < kEpromSize; ++a) {
        const auto i = static_cast<std::size_t>(a);
        plan.program[i] = given.test(i) ? image[i] : chip[i];
    }
    for (int block = 0; block < kEpromBlockCount; ++block) {
        bool changes = false;
        for (int i = 0; i < kEpromBlockSize; ++i) {
            const int address = block * kEpromBlockSize + i;
            const int have = chip[static_cast<std::size_t>(address)];
            const int want = plan.program[static_cast<std::size_t>(address)];
            if (have == want) {
                continue;
            }
            changes = true;
            if (PageProtected(protectionByte, address / kEpromPageSize)) {
                plan.conflicts.push_back({address, have, want, EpromConflictReason::ProtectedPage});
            } else if ((want & ~have) != 0) {
                plan.conflicts.push_back({address, have, want, EpromConflictReason::NeedsOneBit});
            }
        }
        if (changes) {
            plan.blocks.push_back(block * kEpromBlockSize);
        }
    }
    return plan;
}

std::string conflictText(const EpromConflict& conflict) {
    return "0x" + HexByteText(conflict.address) + ": the chip holds " + HexByteText(conflict.chip) +
           ", the image " + HexByteText(conflict.image) +
           (conflict.reason == EpromConflictReason::ProtectedPage ? " (its page is write-protected)"
                                                                  : " (a 1 bit where the chip has 0)");
}

BlockWriteOutcome WriteEpromBlocks(Bus& bus, const DeviceState& device, const EpromImage& image,
                                   const std::vector<int>& blocks,
                                   const std::function<void(int programmed)>& afterBlock) {
    BlockWriteOutcome outcome;
    if (!bus.adapter().canProgram()) {
        outcome.outcome = Outcome::CannotProgram;
        return outcome;
    }
    if (!bus.TestOrigin(device)) {
        outcome.outcome = Outcome::NoDevice;
        return outcome;
    }
    for (const int start : blocks) {
        EpromBlock data{};
        for (int i = 0; i < kEpromBlockSize; ++i) {
            data[static_cast<std::size_t>(i)] = image[static_cast<std::size_t>(start + i)];
        }
        const auto result = WriteMemory(bus, device, start, data, WriteTiming::WholeImage);
        if (result == Outcome::CommandCrcMismatch) {
            outcome.outcome = Outcome::CommandCrcMismatch;
            return outcome;
        }
        if (result == Outcome::DataCrcMismatch) {
            outcome.outcome = Outcome::DataCrcMismatch;
            return outcome;
        }
        ++outcome.blocksProgrammed;
        if (afterBlock) {
            afterBlock(outcome.blocksProgrammed);
        }
    }
    return outcome;
}

namespace {

class ImageCollector : public EpromReadListener {
public:
    ImageCollector(EpromImage& image, const std::function<void(int)>& afterPage)
        : m_image(image), m_afterPage(afterPage) {}
    void byteRead(int address, int value) override {
        m_image[static_cast<std::size_t>(address)] = static_cast<std::uint8_t>(value);
    }
    void pageFinished(int page) override {
        if (m_afterPage) {
            m_afterPage(page);
        }
    }

private:
    EpromImage& m_image;
    const std::function<void(int)>& m_afterPage;
};

} // namespace

EpromReadOutcome ReadEpromImage(Bus& bus, DeviceState& device, EpromImage& image,
                                const std::function<void(int page)>& afterPage) {
    ImageCollector collector(image, afterPage);
    return ReadMemory(bus, device, collector);
}

} // namespace palisade
