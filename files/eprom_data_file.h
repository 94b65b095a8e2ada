#pragma once

#include "files/file_io.h"
#include "files/text_encoding.h"
#include "memory/eprom.h"

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

namespace palisade {

inline constexpr const char* kDeviceSection = "Device";
inline constexpr const char* kDeviceNameKey = "Name";
inline constexpr const char* kDeviceName = "Palisade";
inline constexpr const char* kEpromDataSection = "EPROM Data";

// The key of an address: upper-case hexadecimal without leading zeros ("0", "A", "10", "BF").
std::string epromKey(int address);

// True when no text of addresses 0x00 to 0x7F is empty; addresses 0x80 to 0xBF and what the texts
// say are not checked.
bool epromImageComplete(const EpromTexts& texts);

struct [[nodiscard]] EpromLoad {
    EpromTexts texts;
    // TextEncoding::Bytes: the texts hold the file's bytes as they are; otherwise UTF-8.
    TextEncoding encoding = TextEncoding::Bytes;
    std::string error; // empty on success
    bool ok() const { return error.empty(); }
};

// Loads the 192 texts of a data file. A missing entry, or a file without an "EPROM Data"
// section, gives empty texts. A file that cannot be read (missing, a folder, too large, not text,
// a read error) is a failure, so the caller can leave what it shows as it was.
EpromLoad loadEpromDataFile(const std::filesystem::path& path, const IoFaults* faults = nullptr);
// The same for a file's bytes already read.
EpromLoad parseEpromDataFile(std::string_view bytes);

// Stores the texts: Device/Name, then the 192 entries in ascending address order, into a new
// file or into the existing one in place (its other lines kept byte for byte, its encoding kept),
// written as replaceFileContents does. Texts holding a line break are refused: they would
// break the file's layout.
FileStatus saveEpromDataFile(const std::filesystem::path& path, const EpromTexts& texts,
                             const IoFaults* faults = nullptr);

// The exact text of a data file written from scratch (195 lines, CR LF).
std::string epromDataFileText(const EpromTexts& texts);

} // namespace palisade
