#include "files/eprom_data_file.h"

#include "files/ini_file.h"

#include <algorithm>
#include <vector>

namespace palisade {
namespace {

constexpr int kCheckedCellCount = 0x80;

void setImage(IniDocument& doc, const EpromCells& cells) {
    doc.setEntry(kDeviceSection, kDeviceNameKey, kDeviceName);
    IniDocument::Entries entries;
    entries.reserve(cells.size());
    for (int a = 0; a < kEpromCellCount; ++a) {
        entries.emplace_back(epromKey(a), cells[static_cast<std::size_t>(a)]);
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

bool epromImageComplete(const EpromCells& cells) {
    return std::none_of(cells.begin(), cells.begin() + kCheckedCellCount,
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
    keys.reserve(kEpromCellCount);
    for (int a = 0; a < kEpromCellCount; ++a) {
        keys.push_back(epromKey(a));
    }
    load.encoding = read.encoding;
    auto values = read.document.values(kEpromDataSection, keys);
    std::move(values.begin(), values.end(), load.cells.begin());
    return load;
}

} // namespace

EpromLoad loadEpromDataFile(const std::filesystem::path& path, const IoFaults* faults) {
    return epromCellsOf(readIniFile(path, faults));
}

EpromLoad parseEpromDataFile(std::string_view bytes) {
    return epromCellsOf(parseIniFile(bytes));
}

FileStatus saveEpromDataFile(const std::filesystem::path& path, const EpromCells& cells,
                             const IoFaults* faults) {
    for (int a = 0; a < kEpromCellCount; ++a) {
        if (cells[static_cast<std::size_t>(a)].find_first_of(std::string_view("\r\n\0", 3)) !=
            std::string::npos) {
            return {"the cell of address " + epromKey(a) +
                    " holds a line break, which a data file cannot keep"};
        }
    }
    return updateIniFile(
        path, [&](IniDocument& doc) { setImage(doc, cells); }, faults);
}

std::string epromDataFileText(const EpromCells& cells) {
    IniDocument doc;
    setImage(doc, cells);
    return doc.text();
}

} // namespace palisade
