#pragma once

#include "device/hex_digits.h"
#include "memory/eprom.h"
#include "memory/id_rom.h"
#include "memory/status.h"

#include <string>
#include <string_view>

namespace palisade {

// The texts the EPROM and status transactions' outcomes are told with, by the window and the
// command line alike.
namespace memory_text {
inline constexpr char kReadCommandCrc[] = "CRC did not match for Read Memory/Page CRC Command and Address.";
inline constexpr char kReadDataCrc[] = "CRC did not match for read Page data CRC.";
inline constexpr char kWriteCommandCrc[] =
    "CRC mismatch of Write Memory Command, low byte and high byte address. Programming canceled, try again.";
inline constexpr char kImageDataCrc[] =
    "CRC mismatch of 8 bytes of data. Programming canceled up to last successful write, try again.";
inline constexpr char kByteDataCrc[] = "CRC mismatch of 8 bytes of data. Programming canceled, try again.";
inline constexpr char kNotProgrammed[] = "Data not programmed correctly.";
inline constexpr char kStatusReadFailed[] = "Read STATUS ERROR. CRC did not match.";
inline constexpr char kStatusWriteFailed[] = "Write STATUS Error. CRC did not match.";
inline constexpr char kCannotClear[] = "This bit cannot be cleared once programmed.";
inline constexpr char kInvalidHexByteValue[] = "Enter a valid hex byte value.";
} // namespace memory_text

// The ID ROM groups' texts.
inline constexpr char kIdRomCrcErrorMessage[] = "CRC error, verify communication line and try again.";
inline constexpr char kIdRomProgramErrorMessage[] = "Program Error. Try again";
inline constexpr char kIdStatusProgramErrorMessage[] = "STATUS Byte Program Error. Try again";
inline constexpr char kIdStatusNotZeroMessage[] = "MSByte of STATUS did not get programmed to 0";
inline constexpr char kSerialWrapMessage[] = "Serial number must start from 0.";
inline constexpr char kInhibitErrorMessage[] = "Inhibit Error";
inline constexpr const char* kInvalidFamilyCodeMessage = memory_text::kInvalidHexByteValue;
inline constexpr char kInvalidSerialMessage[] =
    "Enter the 48-bit serial number as 12 hexadecimal digits (spaces allowed).";

// The message a Write ID ROM sequence ends with; empty when it went through.
std::string writeIdRomMessage(const WriteIdRomOutcome& outcome);

// Each text is empty for Outcome::Ok.
// A page read's failure.
std::string pageReadMessage(Outcome outcome);
// An EPROM programming's failure, as the whole-image write (WholeImage) or the single-byte write
// (SingleByte) tells it.
std::string epromProgramMessage(Outcome outcome, WriteTiming timing);
std::string statusReadMessage(Outcome outcome);
// A status byte programming's or a page protection's failure.
std::string statusProgramMessage(Outcome outcome);

// Why the whole-image write refuses an image whose text at `address` is `text` (empty or not a hex
// byte): nothing is programmed.
std::string imageRefusalText(int address, std::string_view text);

// The typed text followed by " is not a valid hex byte": the EPROM editor ends it there, the
// status editor with a full stop.
enum class SentenceEnd { None, FullStop };
std::string notAHexByteText(std::string_view typed, SentenceEnd end);

} // namespace palisade
