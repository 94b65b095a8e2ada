#include "files/eprom_data_file.h"

#include "files/ini_file.h"

#include <algorithm>
#include <vector>

namespace palisade {
namespace {

constexpr int kCheckedCellCount = 0x80;

void setImage(IniDocument& doc, const EpromTexts& texts) {
    doc.setEntry(kDeviceSection, kDeviceNameKey, kDeviceName);
    IniDocument::Entries entries;
    entries.reserve(texts.size());
    for (int a = 0; a < kEpromSize; ++a) {
        entries.emplace_back(epromKey(a), texts[static_cast<std::size_t>(a)]);
    }
    doc.setEntries(kEpromDataSection, entries);
}

} // namespace

std::string epromKey(int address) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string key;
    do {
        key.insert(key.begin(), digits[address % 16]);
        address /= 16;
    } while (address > 0);
    return key;
}

bool epromImageComplete(const EpromTexts& texts) {
    return std::none_of(texts.begin(), texts.begin() + kCheckedCellCount,
                        [](const std::string& text) { return text.empty(); });
}

namespace {

EpromLoad epromCellsOf(IniFileRead read) {
    EpromLoad load;
    if (!read.ok()) {
        load.error = std::move(read.error);
        return load;
    }
    std::vector<std::string> keys;
    keys.reserve(kEpromSize);
    for (int a = 0; a < kEpromSize; ++a) {
        keys.push_back(epromKey(a));
    }
    load.encoding = read.encoding;
    auto values = read.document.values(kEpromDataSection, keys);
    std::move(values.begin(), values.end(), load.texts.begin());
    return load;
}

} // namespace

EpromLoad loadEpromDataFile(const std::filesystem::path& path, const IoFaults* faults) {
    return epromCellsOf(readIniFile(path, faults));
}

EpromLoad parseEpromDataFile(std::string_view bytes) {
    return epromCellsOf(parseIniFile(bytes));
}

FileStatus saveEpromDataFile(const std::filesystem::path& path, const EpromTexts& texts,
                             const IoFaults* faults) {
    for (int a = 0; a < kEpromSize; ++a) {
        if (texts[static_cast<std::size_t>(a)].find_first_of(std::string_view("\r\n\0", 3)) !=
            std::string::npos) {
            return {"the cell of address " + epromKey(a) +
                    " holds a line break, which a data file cannot keep"};
        }
    }
    return updateIniFile(
        path, [&](IniDocument& doc) { setImage(doc, texts); }, faults);
}

std::string epromDataFileText(const EpromTexts& texts) {
    IniDocument doc;
    setImage(doc, texts);
    return doc.text();
}

} // namespace palisade
