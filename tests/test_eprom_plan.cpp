// Planning a write before any pulse: which blocks change, which bytes refuse the whole write
// because one-time memory cannot take them, and what the blocks are programmed with when the image
// leaves bytes out.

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

EpromImage filled(std::uint8_t value) {
    EpromImage image;
    image.fill(value);
    return image;
}

struct PlanCase {
    const char* name;
    std::vector<std::pair<int, int>> chipBytes;  // the chip: FF but for these
    std::vector<std::pair<int, int>> imageBytes; // the image: the chip's bytes but for these
    std::vector<int> gaps;                       // addresses the image does not give
    int protection = 0xFF;                       // status byte 0x00: no page protected
    std::vector<int> blocks;
    std::vector<int> conflicts; // addresses
};

void PrintTo(const PlanCase& c, std::ostream* os) {
    *os << c.name;
}

class EpromWritePlanning : public testing::TestWithParam<PlanCase> {};

TEST_P(EpromWritePlanning, ProgramsOnlyTheGivenBytesThatChange) {
    const auto& c = GetParam();
    EpromImage chip = filled(0xFF);
    for (const auto& [a, v] : c.chipBytes) {
        chip[static_cast<std::size_t>(a)] = static_cast<std::uint8_t>(v);
    }
    EpromImage image = chip;
    for (const auto& [a, v] : c.imageBytes) {
        image[static_cast<std::size_t>(a)] = static_cast<std::uint8_t>(v);
    }
    EpromMask given;
    given.set();
    for (const int a : c.gaps) {
        given.reset(static_cast<std::size_t>(a));
    }
    const EpromWritePlan plan = planEpromWrite(chip, c.protection, image, given);
    EXPECT_EQ(plan.blocks, c.blocks);
    std::vector<int> conflicts;
    for (const auto& conflict : plan.conflicts) {
        conflicts.push_back(conflict.address);
    }
    EXPECT_EQ(conflicts, c.conflicts);
    for (int a = 0; a < kEpromSize; ++a) {
        const auto i = static_cast<std::size_t>(a);
        EXPECT_EQ(plan.program[i], given.test(i) ? image[i] : chip[i]) << "address " << a;
    }
    if (given.all()) {
        // A whole image plans as it did before gaps existed.
        const EpromWritePlan whole = planEpromWrite(chip, c.protection, image);
        EXPECT_EQ(whole.blocks, plan.blocks);
        EXPECT_EQ(whole.conflicts.size(), plan.conflicts.size());
        EXPECT_EQ(whole.program, image);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Eprom, EpromWritePlanning,
    testing::Values(
        PlanCase{"nothing_changes", {}, {}, {}, 0xFF, {}, {}},
        PlanCase{"whole_image_two_blocks", {}, {{0x00, 0x12}, {0xBF, 0x00}}, {}, 0xFF, {0x00, 0xB8}, {}},
        PlanCase{"whole_image_conflict", {{0x05, 0x0F}}, {{0x05, 0xFF}}, {}, 0xFF, {0x00}, {0x05}},
        PlanCase{"gap_over_a_needed_one_bit_is_left_alone",
                 {{0x05, 0x0F}},
                 {{0x05, 0xFF}, {0x06, 0x00}},
                 {0x05},
                 0xFF,
                 {0x00},
                 {}},
        PlanCase{"block_whose_only_differences_are_gaps",
                 {},
                 {{0x10, 0x00}, {0x17, 0x00}},
                 {0x10, 0x17},
                 0xFF,
                 {},
                 {}},
        PlanCase{"gap_on_a_protected_page", {}, {{0x21, 0x00}, {0x41, 0x00}}, {0x21}, 0xFD, {0x40}, {}},
        PlanCase{"given_byte_on_a_protected_page", {}, {{0x21, 0x00}}, {0x22}, 0xFD, {0x20}, {0x21}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace palisade
