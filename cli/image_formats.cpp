#include "cli/image_formats.h"

#include "device/crc8.h"
#include "files/eprom_data_file.h"
#include "files/file_io.h"
#include "files/ini_document.h"
#include "memory/hex_byte.h"

#include <cctype>
#include <sstream>

namespace palisade::cli {

std::optional<ImageFormat> imageFormatNamed(const std::string& name) {
    if (name == "epr") {
        return ImageFormat::Epr;
    }
    if (name == "hex") {
        return ImageFormat::Hex;
    }
    if (name == "bin") {
        return ImageFormat::Bin;
    }
    return std::nullopt;
}

ImageFormat imageFormatForPath(const std::filesystem::path& path) {
    const std::string extension = path.extension().string();
    if (extension == ".epr" || extension == ".EPR") {
        return ImageFormat::Epr;
    }
    if (extension == ".bin" || extension == ".BIN") {
        return ImageFormat::Bin;
    }
    return ImageFormat::Hex;
}

std::string formatImage(const EpromImage& image, ImageFormat format) {
    switch (format) {
    case ImageFormat::Epr: {
        EpromCells cells;
        for (std::size_t a = 0; a < image.size(); ++a) {
            cells[a] = HexByteText(image[a]);
        }
        return epromDataFileText(cells);
    }
    case ImageFormat::Hex: {
        std::string text;
        for (int row = 0; row < kEpromSize / 16; ++row) {
            text += HexByteText(row * 16) + ":";
            for (int i = 0; i < 16; ++i) {
                text += " " + HexByteText(image[static_cast<std::size_t>(row * 16 + i)]);
            }
            text += "\n";
        }
        return text;
    }
    case ImageFormat::Bin:
        return std::string(image.begin(), image.end());
    }
    return {};
}

namespace {

std::string trimmed(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])) != 0) {
        ++begin;
    }
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])) != 0) {
        --end;
    }
    return text.substr(begin, end - begin);
}

bool looksLikeDataFile(const std::string& bytes) {
    const std::string start = trimmed(bytes.substr(0, 256));
    const std::size_t skip = start.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    return start.size() > skip && start[skip] == '[';
}

bool looksLikeHexListing(const std::string& bytes) {
    const std::string start = trimmed(bytes.substr(0, 16));
    return start.size() >= 3 && std::isxdigit(static_cast<unsigned char>(start[0])) != 0 &&
           std::isxdigit(static_cast<unsigned char>(start[1])) != 0 && start[2] == ':';
}

std::string addressText(int address) {
    return "0x" + HexByteText(address);
}

ImageLoad parseDataFile(const std::string& bytes) {
    ImageLoad load;
    load.format = ImageFormat::Epr;
    const IniDocument document = IniDocument::parse(bytes);
    for (int a = 0; a < kEpromSize; ++a) {
        const std::string value = document.value(kEpromDataSection, epromKey(a));
        const std::int16_t byte = ValidateHexByte(value);
        if (byte == kInvalidHexByte) {
            load.error = "the data file has no hex byte for address " + addressText(a) +
                         (value.empty() ? std::string() : " (it holds \"" + value + "\")");
            return load;
        }
        load.image[static_cast<std::size_t>(a)] = static_cast<std::uint8_t>(byte);
    }
    return load;
}

ImageLoad parseHexListing(const std::string& bytes) {
    ImageLoad load;
    load.format = ImageFormat::Hex;
    std::vector<bool> given(kEpromSize, false);
    std::istringstream lines(bytes);
    std::string line;
    int lineNumber = 0;
    while (std::getline(lines, line)) {
        ++lineNumber;
        const std::string text = trimmed(line);
        if (text.empty()) {
            continue;
        }
        const auto colon = text.find(':');
        const std::int16_t row =
            colon == std::string::npos ? kInvalidHexByte : ValidateHexByte(text.substr(0, colon));
        if (row == kInvalidHexByte || row % 16 != 0 || row >= kEpromSize) {
            load.error =
                "line " + std::to_string(lineNumber) + " does not start with a row address 00: to B0:";
            return load;
        }
        std::istringstream fields(text.substr(colon + 1));
        std::string field;
        int count = 0;
        while (fields >> field) {
            const std::int16_t byte = field.size() == 2 ? ValidateHexByte(field) : kInvalidHexByte;
            if (byte == kInvalidHexByte || count == 16) {
                load.error = "line " + std::to_string(lineNumber) + " must hold 16 bytes of two hex digits";
                return load;
            }
            load.image[static_cast<std::size_t>(row + count)] = static_cast<std::uint8_t>(byte);
            given[static_cast<std::size_t>(row + count)] = true;
            ++count;
        }
        if (count != 16) {
            load.error = "line " + std::to_string(lineNumber) + " must hold 16 bytes of two hex digits";
            return load;
        }
    }
    for (int a = 0; a < kEpromSize; a += 16) {
        if (!given[static_cast<std::size_t>(a)]) {
            load.error = "the hex listing has no row " + HexByteText(a) + ":";
            return load;
        }
    }
    return load;
}

} // namespace

ImageLoad parseImage(const std::string& bytes) {
    if (looksLikeDataFile(bytes)) {
        return parseDataFile(bytes);
    }
    if (looksLikeHexListing(bytes)) {
        return parseHexListing(bytes);
    }
    ImageLoad load;
    load.format = ImageFormat::Bin;
    if (bytes.size() != static_cast<std::size_t>(kEpromSize)) {
        load.error = "it is neither a data file, nor a hex listing, nor 192 raw bytes (it has " +
                     std::to_string(bytes.size()) + " bytes)";
        return load;
    }
    for (std::size_t a = 0; a < bytes.size(); ++a) {
        load.image[a] = static_cast<std::uint8_t>(bytes[a]);
    }
    return load;
}

ImageLoad loadImage(const std::filesystem::path& path) {
    const ReadResult read = readWholeFile(path);
    if (!read.ok()) {
        ImageLoad load;
        load.error = read.error;
        return load;
    }
    return parseImage(read.bytes);
}

} // namespace palisade::cli
