#pragma once

#include "auth/control_register.h"
#include "auth/key_programming.h"
#include "auth/message_digest.h"

#include <string>

namespace palisade {

// The texts the outcomes of the authentication and key transactions are told with; empty for an
// outcome that tells nothing.
namespace auth_text {
inline constexpr char kKeyLength[] = "Ensure that the Key is equivalent to 128 bits.";
inline constexpr char kSuccessful[] = "Authentication Successful";
inline constexpr char kFailed[] = "Authentication Failed";
inline constexpr char kStatusDesign[] = "Authentication Status";
inline constexpr char kLowerHalfProgrammed[] = "Lower 64 bits of key programmed.";
inline constexpr char kKeyProgrammed[] = "128 bits of key programmed.";
inline constexpr char kNotFinished[] = "The chip did not finish the authentication (DONE was never read).";
} // namespace auth_text

std::string messageFor(const ControlReadOutcome& outcome);
std::string messageFor(const ControlWriteOutcome& outcome);
std::string messageFor(const MessageWriteOutcome& outcome);
std::string messageFor(const DigestReadOutcome& outcome);
// The failing step's text; empty when both steps went through.
std::string messageFor(const KeyHalfOutcome& outcome);

} // namespace palisade
