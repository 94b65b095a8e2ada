// Planning a whole-image write before any pulse: which blocks change, and which bytes refuse the
// whole write because one-time memory cannot take them.

#include "memory/eprom_plan.h"

#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace palisade {
namespace {

constexpr int kAddress = 0x45; // page 2, block 0x40
constexpr int kNoPageProtected = 0xFF;
constexpr int kPage2Protected = 0xFF & ~(1 << 2);

TEST(EpromWritePlan, EachByteIsRefusedExactlyWhenProgrammingCannotTurnTheChipsByteIntoTheImages) {
    struct Case {
        int chip;
        int image;
        int protection;
        std::optional<EpromConflictReason> refusal; // none: the byte can be programmed (or is equal)
    };
    using R = EpromConflictReason;
    const std::vector<Case> cases = {
        {0xFF, 0x0F, kNoPageProtected, std::nullopt},
        {0x5A, 0x50, kNoPageProtected, std::nullopt},
        {0x5A, 0x5A, kNoPageProtected, std::nullopt},
        {0x0F, 0xFF, kNoPageProtected, R::NeedsOneBit},
        // The numbers alone say nothing: F0 over 0F is smaller, yet needs four 1 bits back, and
        // 7F under 80 needs seven.
        {0xF0, 0x0F, kNoPageProtected, R::NeedsOneBit},
        {0x80, 0x7F, kNoPageProtected, R::NeedsOneBit},
        {0x0F, 0xF0, kNoPageProtected, R::NeedsOneBit},
        {0x01, 0x02, kNoPageProtected, R::NeedsOneBit},
        {0xFF, 0x00, kPage2Protected, R::ProtectedPage},
        {0x0F, 0xFF, kPage2Protected, R::ProtectedPage},
        {0x00, 0x00, kPage2Protected, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "chip " << std::hex << c.chip << ", image " << c.image
                                        << ", protection " << c.protection);
        EpromImage chip{};
        chip.fill(0xFF);
        EpromImage image = chip;
        chip[kAddress] = static_cast<std::uint8_t>(c.chip);
        image[kAddress] = static_cast<std::uint8_t>(c.image);
        const EpromWritePlan plan = planEpromWrite(chip, c.protection, image);
        if (c.refusal) {
            ASSERT_EQ(plan.conflicts.size(), 1u);
            EXPECT_TRUE(plan.refused());
            EXPECT_EQ(plan.conflicts[0].address, kAddress);
            EXPECT_EQ(plan.conflicts[0].chip, c.chip);
            EXPECT_EQ(plan.conflicts[0].image, c.image);
            EXPECT_EQ(plan.conflicts[0].reason, *c.refusal);
        } else {
            EXPECT_FALSE(plan.refused());
            EXPECT_EQ(plan.blocks, c.chip == c.image ? std::vector<int>{} : std::vector<int>{0x40});
        }
    }
}

} // namespace
} // namespace palisade
