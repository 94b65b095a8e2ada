#include "files/image_formats.h"

#include "device/crc8.h"
#include "device/hex_digits.h"
#include "files/image_listing.h"
#include "files/intel_hex.h"
#include "files/text_encoding.h"
#include "files/text_lines.h"
#include "memory/hex_byte.h"

#include <algorithm>
#include <cctype>

namespace palisade {
namespace {

const std::vector<std::string_view> kDataFileExtensions{".epr"};
const std::vector<std::string_view> kListingExtensions{".hex", ".txt"};
const std::vector<std::string_view> kIntelHexExtensions{".ihx", ".ihex", ".hex"};
const std::vector<std::string_view> kBinaryExtensions{".bin"};

// What a file's content looks like, told before it is parsed as any format.
enum class Content { Empty, DataFile, Listing, IntelHex, Text, Binary };

std::string holdsText(Content content) {
    switch (content) {
    case Content::Empty:
        return "it is empty";
    case Content::DataFile:
        return "it holds a data file";
    case Content::Listing:
        return "it holds a listing";
    case Content::IntelHex:
        return "it holds Intel HEX records";
    case Content::Text:
        return "it holds text in none of the formats";
    case Content::Binary:
        return "it holds binary data";
    }
    return {};
}

bool isControl(unsigned char c) {
    return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F;
}

bool validUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        if (lead < 0x80) {
            length = 1;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
        } else {
            return false;
        }
        if (i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

struct Sniffed {
    Content content = Content::Binary;
    std::string text; // the file's text (a UTF-16 file's in UTF-8, without a byte-order mark)
};

// Told by the first line that is neither blank nor a comment. A data file may hold a stray control
// character or 8-bit text and still be one (its reader then says what is wrong, or keeps the
// text); the other text formats are UTF-8 without control characters, so raw bytes that happen to
// start like a listing are not taken for one.
Sniffed sniff(std::string_view bytes) {
    Sniffed sniffed;
    if (bytes.empty()) {
        sniffed.content = Content::Empty;
        return sniffed;
    }
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
        DecodedText decoded = decodeText(bytes);
        if (!decoded.ok()) {
            return sniffed;
        }
        sniffed.text = std::move(decoded.text);
    } else {
        sniffed.text = bytes.starts_with("\xEF\xBB\xBF") ? bytes.substr(3) : bytes;
    }
    std::string_view first;
    TextLines lines(sniffed.text);
    while (lines.next()) {
        if (!isCommentOrBlank(lines.line())) {
            first = lines.line();
            break;
        }
    }
    if (first.size() >= 2 && first.front() == '[' && first.back() == ']') {
        sniffed.content = Content::DataFile;
        return sniffed;
    }
    if (!validUtf8(sniffed.text) || std::any_of(sniffed.text.begin(), sniffed.text.end(), [](char c) {
            return isControl(static_cast<unsigned char>(c));
        })) {
        return sniffed;
    }
    if (!first.empty() && first.front() == ':') {
        sniffed.content = Content::IntelHex;
    } else if (first.size() >= 3 && hexDigitValue(first[0]) >= 0 && hexDigitValue(first[1]) >= 0 &&
               first[2] == ':') {
        sniffed.content = Content::Listing;
    } else {
        sniffed.content = Content::Text;
    }
    return sniffed;
}

bool contentIs(Content content, ImageFormat format) {
    switch (format) {
    case ImageFormat::DataFile:
        return content == Content::DataFile;
    case ImageFormat::Listing:
        return content == Content::Listing;
    case ImageFormat::IntelHex:
        return content == Content::IntelHex;
    case ImageFormat::Binary:
        return content == Content::Binary;
    }
    return false;
}

std::string lowerExtension(const std::filesystem::path& name) {
    std::string extension = name.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

// ".epr (data file), .hex or .txt (listing), ...", for a name that says no format.
std::string formatListText() {
    std::string text;
    for (const ImageFormat format : kImageFormats) {
        const auto& extensions = imageFormatExtensions(format);
        std::string names;
        for (std::size_t i = 0; i < extensions.size(); ++i) {
            names += (i == 0 ? "" : i + 1 == extensions.size() ? " or " : ", ") + std::string(extensions[i]);
        }
        text += (text.empty() ? "" : "; ") + names + ": " + std::string(imageFormatTitle(format));
    }
    return text;
}

struct Detected {
    ImageFormat format = ImageFormat::DataFile;
    std::string text;
    std::string error;
};

Detected detect(std::string_view bytes, const std::filesystem::path& name,
                std::optional<ImageFormat> format) {
    Detected detected;
    Sniffed sniffed = sniff(bytes);
    detected.text = std::move(sniffed.text);
    if (format) {
        detected.format = *format;
        // Asked for raw binary, any bytes are taken as they stand; its size is checked when read.
        if (*format != ImageFormat::Binary && !contentIs(sniffed.content, *format)) {
            detected.error =
                holdsText(sniffed.content) + ", not " + std::string(imageFormatTitle(*format)) + " as asked";
        }
        return detected;
    }
    const auto formats = imageFormatsOfName(name);
    if (formats.empty()) {
        const std::string extension = name.extension().string();
        detected.error = (extension.empty() ? std::string("its name has no extension to say its format")
                                            : "its extension " + extension + " names no image format") +
                         " (" + formatListText() + "); or name the format: epr, hex, ihex or bin";
        return detected;
    }
    for (const ImageFormat candidate : formats) {
        if (contentIs(sniffed.content, candidate)) {
            detected.format = candidate;
            return detected;
        }
    }
    std::string says;
    for (const ImageFormat candidate : formats) {
        says += (says.empty() ? "" : " or ") + std::string(imageFormatTitle(candidate));
    }
    detected.format = formats.front();
    detected.error = "its extension " + name.extension().string() + " says " + says + ", but " +
                     holdsText(sniffed.content);
    return detected;
}

ImageParse parseDataFileBytes(std::string_view bytes) {
    ImageParse parse;
    const EpromLoad load = parseEpromDataFile(bytes);
    if (!load.ok()) {
        parse.error = load.error;
        return parse;
    }
    for (int a = 0; a < kEpromSize; ++a) {
        const std::string& value = load.texts[static_cast<std::size_t>(a)];
        if (value.empty()) {
            continue;
        }
        const auto byte = ValidateHexByte(value);
        if (!byte) {
            parse.error = "the data file holds \"" + value + "\" for address " + imageAddressText(a) +
                          ", which is not a hex byte";
            return parse;
        }
        parse.image.bytes[static_cast<std::size_t>(a)] = *byte;
        parse.image.given.set(static_cast<std::size_t>(a));
    }
    return parse;
}

ImageParse parseBinary(std::string_view bytes) {
    ImageParse parse;
    if (bytes.size() != static_cast<std::size_t>(kEpromSize)) {
        parse.error = "raw binary is exactly 192 bytes, and the file has " + std::to_string(bytes.size());
        return parse;
    }
    std::copy(bytes.begin(), bytes.end(), parse.image.bytes.begin());
    parse.image.given.set();
    return parse;
}

ImageParse parseAs(ImageFormat format, std::string_view bytes, std::string_view text) {
    switch (format) {
    case ImageFormat::DataFile:
        return parseDataFileBytes(bytes);
    case ImageFormat::Listing:
        return parseListing(text);
    case ImageFormat::IntelHex:
        return parseIntelHex(text);
    case ImageFormat::Binary:
        return parseBinary(bytes);
    }
    return {};
}

// Detection and parsing, without any rule about gaps.
ImageLoad readImage(std::string_view bytes, const std::filesystem::path& name,
                    std::optional<ImageFormat> format) {
    ImageLoad load;
    Detected detected = detect(bytes, name, format);
    load.format = detected.format;
    if (!detected.error.empty()) {
        load.error = std::move(detected.error);
        return load;
    }
    ImageParse parse = parseAs(detected.format, bytes, detected.text);
    load.image = parse.image;
    load.error = std::move(parse.error);
    return load;
}

// A data file's texts, or the grid's, holding the image: two hex digits a byte, empty for a gap.
EpromTexts cellsOf(const FileImage& image) {
    EpromTexts texts;
    for (int a = 0; a < kEpromSize; ++a) {
        const auto i = static_cast<std::size_t>(a);
        texts[i] = image.given.test(i) ? HexByteText(image.bytes[i]) : std::string();
    }
    return texts;
}

std::string missingBytesText(const FileImage& image, ImageFormat format) {
    return std::string(imageFormatTitle(format)) + " holds all 192 bytes, and the image has none for " +
           firstGapText(image);
}

} // namespace

std::string_view imageFormatName(ImageFormat format) {
    switch (format) {
    case ImageFormat::DataFile:
        return "epr";
    case ImageFormat::Listing:
        return "hex";
    case ImageFormat::IntelHex:
        return "ihex";
    case ImageFormat::Binary:
        return "bin";
    }
    return {};
}

std::optional<ImageFormat> imageFormatNamed(std::string_view name) {
    for (const ImageFormat format : kImageFormats) {
        if (imageFormatName(format) == name) {
            return format;
        }
    }
    return std::nullopt;
}

std::string_view imageFormatTitle(ImageFormat format) {
    switch (format) {
    case ImageFormat::DataFile:
        return "a data file";
    case ImageFormat::Listing:
        return "a listing";
    case ImageFormat::IntelHex:
        return "Intel HEX";
    case ImageFormat::Binary:
        return "raw binary";
    }
    return {};
}

const std::vector<std::string_view>& imageFormatExtensions(ImageFormat format) {
    switch (format) {
    case ImageFormat::DataFile:
        break;
    case ImageFormat::Listing:
        return kListingExtensions;
    case ImageFormat::IntelHex:
        return kIntelHexExtensions;
    case ImageFormat::Binary:
        return kBinaryExtensions;
    }
    return kDataFileExtensions;
}

std::vector<ImageFormat> imageFormatsOfName(const std::filesystem::path& name) {
    const std::string extension = lowerExtension(name);
    std::vector<ImageFormat> formats;
    for (const ImageFormat format : kImageFormats) {
        const auto& extensions = imageFormatExtensions(format);
        if (std::find(extensions.begin(), extensions.end(), extension) != extensions.end()) {
            formats.push_back(format);
        }
    }
    return formats;
}

std::optional<ImageFormat> imageFormatForNewFile(const std::filesystem::path& name) {
    const auto formats = imageFormatsOfName(name);
    if (formats.empty()) {
        return std::nullopt;
    }
    return formats.front();
}

std::optional<ImageFormat> imageFormatToOpen(const std::filesystem::path& name, ImageFormat picked) {
    if (imageFormatsOfName(name).empty()) {
        return picked;
    }
    return std::nullopt;
}

ImageFormat imageFormatToSave(const std::filesystem::path& name, ImageFormat picked) {
    const auto formats = imageFormatsOfName(name);
    if (formats.empty() || std::find(formats.begin(), formats.end(), picked) != formats.end()) {
        return picked;
    }
    return formats.front();
}

ImageLoad parseImage(std::string_view bytes, const std::filesystem::path& name,
                     std::optional<ImageFormat> format, ImageGaps gaps) {
    ImageLoad load = readImage(bytes, name, format);
    if (!load.ok()) {
        return load;
    }
    if (load.image.given.none()) {
        load.error = "it gives no byte at all";
    } else if (gaps == ImageGaps::Refuse && !load.image.complete()) {
        load.error = "it gives no byte for " + firstGapText(load.image) + ", and every byte is needed here";
    }
    return load;
}

ImageLoad loadImageFile(const std::filesystem::path& path, std::optional<ImageFormat> format, ImageGaps gaps,
                        const IoFaults* faults) {
    const ReadResult read = readWholeFile(path, kMaxDataFileSize, faults);
    if (!read.ok()) {
        ImageLoad load;
        load.error = read.error;
        return load;
    }
    return parseImage(read.bytes, path, format, gaps);
}

ImageText imageFileText(const FileImage& image, ImageFormat format) {
    ImageText text;
    switch (format) {
    case ImageFormat::DataFile:
        text.bytes = epromDataFileText(cellsOf(image));
        break;
    case ImageFormat::IntelHex:
        text.bytes = intelHexText(image);
        break;
    case ImageFormat::Listing:
    case ImageFormat::Binary:
        if (!image.complete()) {
            text.error = missingBytesText(image, format);
        } else if (format == ImageFormat::Listing) {
            text.bytes = listingText(image.bytes);
        } else {
            text.bytes.assign(image.bytes.begin(), image.bytes.end());
        }
        break;
    }
    return text;
}

FileStatus saveImageFile(const std::filesystem::path& path, const FileImage& image, ImageFormat format,
                         const IoFaults* faults) {
    const ImageText text = imageFileText(image, format);
    if (!text.ok()) {
        return {text.error};
    }
    return replaceFileContents(path, text.bytes, faults);
}

EpromLoad loadEpromTexts(const std::filesystem::path& path, std::optional<ImageFormat> format,
                         const IoFaults* faults) {
    EpromLoad load;
    const ReadResult read = readWholeFile(path, kMaxDataFileSize, faults);
    if (!read.ok()) {
        load.error = read.error;
        return load;
    }
    Detected detected = detect(read.bytes, path, format);
    if (!detected.error.empty()) {
        load.error = std::move(detected.error);
        return load;
    }
    if (detected.format == ImageFormat::DataFile) {
        return parseEpromDataFile(read.bytes);
    }
    const ImageParse parse = parseAs(detected.format, read.bytes, detected.text);
    if (!parse.ok()) {
        load.error = parse.error;
        return load;
    }
    load.texts = cellsOf(parse.image);
    return load;
}

FileStatus saveEpromTexts(const std::filesystem::path& path, const EpromTexts& texts, ImageFormat format,
                          const IoFaults* faults) {
    if (format == ImageFormat::DataFile) {
        return saveEpromDataFile(path, texts, faults);
    }
    FileImage image;
    for (int a = 0; a < kEpromSize; ++a) {
        const auto i = static_cast<std::size_t>(a);
        if (texts[i].empty()) {
            continue;
        }
        const auto byte = ValidateHexByte(texts[i]);
        if (!byte) {
            return {"the cell of address " + imageAddressText(a) + " holds \"" + texts[i] +
                    "\", which is not a hex byte"};
        }
        image.bytes[i] = *byte;
        image.given.set(i);
    }
    return saveImageFile(path, image, format, faults);
}

} // namespace palisade
