#pragma once

#include <cstdint>

namespace palisade {

// How a transaction or a device action ended. Every transaction of the core (a page read, a status
// write, a control read, ...) and every action built from them (programming an image, a byte, an
// ID) reports one of these, so that the window and the command line decide on the same values and
// tell them with the same texts (memory/memory_texts.h, auth/auth_messages.h). The search reports
// how its passes went in SearchOutcome, and a driver the state of the line in DriverStatus.
enum class Outcome : std::uint8_t {
    // Done as asked: everything read with good CRCs, or the confirm byte and the pulse sent.
    Ok,
    // The presence test saw nobody; nothing after it was sent.
    NoDevice,
    // The adapter cannot switch the programming voltage; nothing was sent at all.
    CannotProgram,
    // The input was refused before anything was sent.
    InvalidInput,
    // The device's CRC of the command and address disagreed: nothing after it was read or sent.
    CommandCrcMismatch,
    // The CRC that follows the data disagreed. On a write nothing was confirmed or programmed; on a
    // read the bytes arrived all the same.
    DataCrcMismatch,
    // The device echoed another byte than the one sent.
    EchoMismatch,
    // A byte read back after its pulse differs from the one programmed.
    ReadBackMismatch,
    // The device never said it had finished (the DONE bit of an authentication).
    NotFinished,
};

} // namespace palisade
