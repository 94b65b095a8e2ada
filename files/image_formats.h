#pragma once

#include "files/eprom_data_file.h"
#include "files/file_image.h"
#include "files/file_io.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace palisade {

// The forms an EPROM image is kept in outside the chip, for both front ends.
enum class ImageFormat {
    DataFile, // the window's data file (.epr)
    Listing,  // the tool's own listing, "00: FF FF ..." one row of 16 bytes a line (.hex, .txt)
    IntelHex, // Intel HEX records (.ihx, .ihex, and .hex)
    Binary,   // the 192 bytes as they stand (.bin)
};

// Every format, the data file first: it is the one a choice falls back on.
inline constexpr std::array<ImageFormat, 4> kImageFormats{ImageFormat::DataFile, ImageFormat::Listing,
                                                          ImageFormat::IntelHex, ImageFormat::Binary};

// The word that names a format on the command line: "epr", "hex", "ihex", "bin".
std::string_view imageFormatName(ImageFormat format);
std::optional<ImageFormat> imageFormatNamed(std::string_view name);
// What a message calls the format: "a data file", "a listing", "Intel HEX", "raw binary".
std::string_view imageFormatTitle(ImageFormat format);
// The extensions, lower case with their dot, a file of the format is named with; a new file gets
// the first.
const std::vector<std::string_view>& imageFormatExtensions(ImageFormat format);

// The formats the name's extension (in any letter case) says a file may hold: one, or for .hex a
// listing and Intel HEX; none for any other extension.
std::vector<ImageFormat> imageFormatsOfName(const std::filesystem::path& name);
// The format a new file of this name is written in: its extension's (a listing for .hex), else none.
std::optional<ImageFormat> imageFormatForNewFile(const std::filesystem::path& name);

// A file dialog's choice: a name and the format of the filter picked beside it. The extension is
// what the file is known by afterwards, so it decides when it names a format; the picked format
// decides only between a listing and Intel HEX for .hex, and for a name whose extension says none.
// To open: the format to ask loadImageFile for (none: the extension and the content decide).
std::optional<ImageFormat> imageFormatToOpen(const std::filesystem::path& name, ImageFormat picked);
// To save: the format the file is written in.
ImageFormat imageFormatToSave(const std::filesystem::path& name, ImageFormat picked);

// What a command makes of addresses a file gives no byte for.
enum class ImageGaps {
    Refuse, // every one of the 192 bytes must be given
    Keep,   // a gap is a byte the command leaves as it is
};

struct [[nodiscard]] ImageLoad {
    FileImage image;
    ImageFormat format = ImageFormat::DataFile;
    std::string error; // empty on success: what is wrong with the file, for the user
    bool ok() const { return error.empty(); }
};

// Reads an image. With `format`, the file must hold that format. Without it, the name's extension
// says which formats the file may hold and its content must be one of them (a .hex file holds a
// listing or Intel HEX records); a file whose content does not match its extension, and a name
// whose extension names no format, are refused. Raw binary is taken only from a .bin file or when
// asked for: any file of 192 bytes would pass for it. A file that gives no byte at all is refused,
// and with ImageGaps::Refuse one that leaves out any byte.
ImageLoad loadImageFile(const std::filesystem::path& path, std::optional<ImageFormat> format, ImageGaps gaps,
                        const IoFaults* faults = nullptr);
// The same for bytes already read from a file of the name `name`.
ImageLoad parseImage(std::string_view bytes, const std::filesystem::path& name,
                     std::optional<ImageFormat> format, ImageGaps gaps);

struct [[nodiscard]] ImageText {
    std::string bytes;
    std::string error; // empty on success
    bool ok() const { return error.empty(); }
};

// The bytes of a file of `format` holding `image`, a data file as one written from scratch.
// Intel HEX and the data file keep gaps (no record; an empty entry); a listing and raw binary hold
// every byte, so an image with gaps is refused for them.
ImageText imageFileText(const FileImage& image, ImageFormat format);

// Writes `image` to `path` in `format` as replaceFileContents does: the file holds the image and
// nothing else, a data file as one written from scratch.
FileStatus saveImageFile(const std::filesystem::path& path, const FileImage& image, ImageFormat format,
                         const IoFaults* faults = nullptr);

// An image as one text per address, as the window edits it. Opening a data file gives its texts as
// they stand (loadEpromDataFile); any other format gives two upper-case hex digits for each byte the
// file gives and an empty text for each gap, as a data file holding the same bytes would. `format` and the
// refusals are those of loadImageFile.
EpromLoad loadEpromTexts(const std::filesystem::path& path, std::optional<ImageFormat> format,
                         const IoFaults* faults = nullptr);

// Saves one text per address in `format`: a data file keeps them as they stand (saveEpromDataFile);
// the other formats take each text as a hex byte, as the Write command does, and an empty text as a
// gap.
FileStatus saveEpromTexts(const std::filesystem::path& path, const EpromTexts& texts, ImageFormat format,
                          const IoFaults* faults = nullptr);

} // namespace palisade
