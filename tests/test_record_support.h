#pragma once

// The two places a production record lives, for tests that run the same cases over both: a
// SQLite file in a temporary folder, and a database on a throw-away PostgreSQL server (one server
// per test process, a new database per location).

#include "record/production_record.h"
#include "record/sql_connection.h"
#include "support/throwaway_postgres.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace palisade::testing_support {

class TempFolder {
public:
    TempFolder() {
        char name[] = "/tmp/palisade-record-XXXXXX";
        if (mkdtemp(name) == nullptr) {
            throw std::runtime_error("cannot create a temporary folder");
        }
        m_path = name;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

struct SqliteBackend {
    static constexpr const char* kName = "Sqlite";
    std::string freshLocation() { return m_folder.path() + "/record" + std::to_string(++m_count) + ".db"; }

private:
    TempFolder m_folder;
    int m_count = 0;
};

struct PostgresBackend {
    static constexpr const char* kName = "Postgres";
    static ThrowawayPostgres& server() {
        static ThrowawayPostgres server;
        return server;
    }
    std::string freshLocation() { return server().createDatabase("record" + std::to_string(++s_count)); }

private:
    static inline int s_count = 0;
};

// Time texts that count up by one second a call, so every step's time is known to the test.
struct StepClock {
    int tick = 0;
    std::string operator()() {
        char text[64];
        std::snprintf(text, sizeof text, "2024-05-01T12:%02d:%02d.000Z", (tick / 60) % 60, tick % 60);
        ++tick;
        return text;
    }
};

// What a station knows of a chip before its first pulse, in the tests' usual form.
inline record::ChipStart chipStart(const std::string& station = "line-1",
                                   const std::string& originalId = "FF FF FF FF FF FF FF FF") {
    return {station, "1.0.1", "image.epr", std::string(64, 'A'), originalId, std::nullopt};
}

} // namespace palisade::testing_support
