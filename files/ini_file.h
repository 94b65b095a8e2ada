#pragma once

#include "files/file_io.h"
#include "files/ini_document.h"
#include "files/text_encoding.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace palisade {

struct [[nodiscard]] IniFileRead {
    IniDocument document;
    TextEncoding encoding = TextEncoding::Bytes; // how the file stores its text
    std::string error;                           // empty on success
    bool missing = false;                        // no file of that name (error is set as well)
    bool ok() const { return error.empty(); }
};

// Reads and parses an INI-layout file, a UTF-16 one (known by its byte-order mark) as its text in
// UTF-8. Besides the failures of readWholeFile and decodeText, a file holding a NUL character is
// refused: it is no text file, and reading it as one would find nothing in it.
IniFileRead readIniFile(const std::filesystem::path& path, const IoFaults* faults = nullptr);
// The same for a file's bytes already read.
IniFileRead parseIniFile(std::string_view bytes);

// Applies `edit` to the file's document (an empty one when the file does not exist yet) and
// writes the result back in the file's own encoding, through replaceFileContents. A file that
// exists but cannot be read is left alone and reported, never replaced by a document that lost
// its contents.
FileStatus updateIniFile(const std::filesystem::path& path, const std::function<void(IniDocument&)>& edit,
                         const IoFaults* faults = nullptr);

// The value of one entry of an INI-layout file by the reading rules (IniDocument). When the entry
// is missing or empty, a non-empty `defaultValue` is written into the file as the entry (creating
// the file or section as needed) and returned; an empty default returns empty text and writes
// nothing. Errors are not reported: a file that cannot be read counts as having no entry, and a
// failed write of the default still returns the default.
std::string ReadIniValue(std::string_view section, std::string_view key, std::string_view defaultValue,
                         const std::filesystem::path& file);

} // namespace palisade
