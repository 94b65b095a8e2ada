// Every transaction tells every failure it can end with, through the one outcome type: a text of
// its own where it has one, the common text otherwise, and nothing for Ok.

#include "auth/auth_messages.h"
#include "device/device_texts.h"
#include "memory/memory_texts.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace palisade {
namespace {

constexpr Outcome kEveryOutcome[] = {
    Outcome::Ok,           Outcome::NoDevice,           Outcome::CannotProgram,
    Outcome::InvalidInput, Outcome::CommandCrcMismatch, Outcome::DataCrcMismatch,
    Outcome::EchoMismatch, Outcome::ReadBackMismatch};

struct Teller {
    const char* transaction;
    std::function<std::string(Outcome)> text;
};

std::vector<Teller> tellers() {
    return {
        {"page read", pageReadMessage},
        {"image write", [](Outcome o) { return epromProgramMessage(o, WriteTiming::WholeImage); }},
        {"byte write", [](Outcome o) { return epromProgramMessage(o, WriteTiming::SingleByte); }},
        {"status read", statusReadMessage},
        {"status write", statusProgramMessage},
        {"ID ROM write",
         [](Outcome o) {
             WriteIdRomOutcome out;
             out.outcome = o;
             out.part = WriteIdRomOutcome::Part::IdByte;
             return writeIdRomMessage(out);
         }},
        {"control read",
         [](Outcome o) {
             ControlReadOutcome out;
             out.outcome = o;
             return messageFor(out);
         }},
        {"control write",
         [](Outcome o) {
             ControlWriteOutcome out;
             out.outcome = o;
             return messageFor(out);
         }},
        {"message write",
         [](Outcome o) {
             MessageWriteOutcome out;
             out.outcome = o;
             out.address = 3;
             return messageFor(out);
         }},
        {"digest read",
         [](Outcome o) {
             DigestReadOutcome out;
             out.outcome = o;
             return messageFor(out);
         }},
    };
}

TEST(OutcomeTexts, EveryFailureOfEveryTransactionIsToldAndSuccessIsNot) {
    for (const auto& teller : tellers()) {
        for (const Outcome outcome : kEveryOutcome) {
            SCOPED_TRACE(std::string(teller.transaction) + ", outcome " +
                         std::to_string(static_cast<int>(outcome)));
            EXPECT_EQ(teller.text(outcome).empty(), outcome == Outcome::Ok);
        }
    }
}

TEST(OutcomeTexts, TheSharedOutcomesSayTheSameEverywhere) {
    // Any transaction that programs says the same about a missing device or an adapter that cannot
    // program, whichever front end asks.
    for (const auto& text : {epromProgramMessage(Outcome::NoDevice, WriteTiming::WholeImage),
                             epromProgramMessage(Outcome::NoDevice, WriteTiming::SingleByte),
                             statusProgramMessage(Outcome::NoDevice)}) {
        EXPECT_EQ(text, device_text::kNoPresencePulse);
    }
    for (const auto& text : {epromProgramMessage(Outcome::CannotProgram, WriteTiming::WholeImage),
                             statusProgramMessage(Outcome::CannotProgram)}) {
        EXPECT_EQ(text, device_text::kCannotProgram);
    }
    WriteIdRomOutcome id;
    id.outcome = Outcome::CannotProgram;
    EXPECT_EQ(writeIdRomMessage(id), device_text::kCannotProgram);
    const KeyHalfOutcome key; // nothing sent
    EXPECT_EQ(messageFor(key), device_text::kCannotProgram);
}

TEST(OutcomeTexts, AKeyHalfTellsTheStepThatFailed) {
    KeyHalfOutcome message;
    message.message.outcome = Outcome::EchoMismatch;
    message.message.address = 0x05;
    EXPECT_EQ(messageFor(message), messageFor(message.message));

    KeyHalfOutcome control;
    control.control = ControlWriteOutcome{Outcome::DataCrcMismatch, 0x12, -1};
    EXPECT_EQ(messageFor(control), "Incorrect data may have been programmed to Control.");

    KeyHalfOutcome done;
    done.control = ControlWriteOutcome{};
    EXPECT_EQ(messageFor(done), "");
}

} // namespace
} // namespace palisade
