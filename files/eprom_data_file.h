#pragma once

#include "files/file_io.h"
#include "files/text_encoding.h"

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

namespace palisade {

// The EPROM image as the DATA page shows it: the text of each address's cell, 0x00 to 0xBF.
inline constexpr int kEpromCellCount = 192;
using EpromCells = std::array<std::string, kEpromCellCount>;

inline constexpr const char* kDeviceSection = "Device";
inline constexpr const char* kDeviceNameKey = "Name";
inline constexpr const char* kDeviceName = "Palisade";
inline constexpr const char* kEpromDataSection = "EPROM Data";

// The key of an address: upper-case hexadecimal without leading zeros ("0", "A", "10", "BF").
std::string epromKey(int address);

// True when no cell of addresses 0x00 to 0x7F (grid rows 1 to 8) is empty; the upper rows and the
// texts themselves are not checked.
bool epromImageComplete(const EpromCells& cells);

struct [[nodiscard]] EpromLoad {
    EpromCells cells;
    // TextEncoding::Bytes: the cells hold the file's bytes as they are; otherwise UTF-8.
    TextEncoding encoding = TextEncoding::Bytes;
    std::string error; // empty on success
    bool ok() const { return error.empty(); }
};

// Loads the 192 cell texts of a data file. A missing entry, or a file without an "EPROM Data"
// section, gives empty texts. A file that cannot be read (missing, a folder, too large, not text,
// a read error) is a failure, so the caller can leave its grid as it was.
EpromLoad loadEpromDataFile(const std::filesystem::path& path, const IoFaults* faults = nullptr);
// The same for a file's bytes already read.
EpromLoad parseEpromDataFile(std::string_view bytes);

// Stores the cell texts: Device/Name, then the 192 entries in ascending address order, into a new
// file or into the existing one in place (its other lines kept byte for byte, its encoding kept),
// written as replaceFileContents does. Cell texts holding a line break are refused: they would
// break the file's layout.
FileStatus saveEpromDataFile(const std::filesystem::path& path, const EpromCells& cells,
                             const IoFaults* faults = nullptr);

// The exact text of a data file written from scratch (195 lines, CR LF).
std::string epromDataFileText(const EpromCells& cells);

} // namespace palisade
