/*
 * Gives each test its own folder under the system temp directory, created in SetUp and removed in
 * TearDown. It has helpers that write and read files as raw bytes and list the folder's entries.
 */
#pragma once

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace palisade::testing_support {

// A fresh folder per test, removed afterwards, with byte-exact file helpers.
class TempFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // Static, so it is shared by every fixture in the process. Together with the pid it keeps
        // folder names apart between tests and between processes.
        static std::atomic<int> counter{0};
        m_dir = std::filesystem::temp_directory_path() /
                ("palisade-files-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        // Clears anything left by an earlier run that reused the same pid and count.
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::filesystem::remove_all(m_dir, ec);
    }

    std::filesystem::path path(const std::string& name) const { return m_dir / name; }

    static void writeBytes(const std::filesystem::path& p, const std::string& bytes) {
        // Binary mode prevents newline translation, and trunc replaces any existing contents.
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // A fatal assertion in a void helper returns only from the helper, so the calling test
        // carries on.
        ASSERT_TRUE(out.good()) << p;
    }
    static std::string readBytes(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        // Reads up to end of file; a file that cannot be opened yields an empty string.
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Every name in the folder, so a test can tell that no temporary file was left behind.
    std::vector<std::string> folderNames() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir)) {
            names.push_back(entry.path().filename().string());
        }
        // Sorted so that tests can compare against a fixed vector regardless of directory order.
        std::sort(names.begin(), names.end());
        return names;
    }

    std::filesystem::path m_dir;
};

} // namespace palisade::testing_support
