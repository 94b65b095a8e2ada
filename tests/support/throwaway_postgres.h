#pragma once

// A PostgreSQL server of a test's own: a cluster in a temporary folder, reached through a unix
// socket in that folder (no port of the machine is taken, no network is involved), stopped and
// removed when the object goes. The server binaries come from the postgresql package
// (scripts/install-deps installs it); without them the constructor throws, it never skips.
//
// initdb and postgres refuse to run as root, and tests run as root: then the server runs as the
// `postgres` system user the package creates, with the folder handed to it.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace palisade::testing_support {

class ThrowawayPostgres {
public:
    // `durable`: fsync on, as a production server runs, for benchmarks. Tests run without it:
    // they never crash the machine, and a commit then costs no disk flush.
    explicit ThrowawayPostgres(bool durable = false) : m_durable(durable) {
        m_bin = binaryFolder();
        lookUpUser();
        char folder[] = "/tmp/palisade-pg-XXXXXX";
        if (mkdtemp(folder) == nullptr) {
            throw std::runtime_error("cannot create a temporary folder for PostgreSQL");
        }
        m_folder = folder;
        handOver(m_folder);
        const std::string templateData = clusterTemplate();
        if (run({"/bin/cp", "-a", templateData, m_folder + "/data"}, false) != 0) {
            throw std::runtime_error("cannot copy the PostgreSQL cluster " + templateData + " to " +
                                     m_folder);
        }
        start();
    }

    ~ThrowawayPostgres() {
        stop();
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

    ThrowawayPostgres(const ThrowawayPostgres&) = delete;
    ThrowawayPostgres& operator=(const ThrowawayPostgres&) = delete;

    // A new, empty database; returns its URL.
    std::string createDatabase(const std::string& name) {
        PGconn* connection = PQconnectdb(conninfo("postgres").c_str());
        const bool connected = PQstatus(connection) == CONNECTION_OK;
        std::string error = PQerrorMessage(connection);
        if (connected) {
            PGresult* result = PQexec(connection, ("CREATE DATABASE " + name).c_str());
            if (PQresultStatus(result) != PGRES_COMMAND_OK) {
                error = PQresultErrorMessage(result);
            } else {
                error.clear();
            }
            PQclear(result);
        }
        PQfinish(connection);
        if (!error.empty()) {
            throw std::runtime_error("cannot create the database " + name + ": " + error);
        }
        return url(name);
    }

    std::string url(const std::string& database) const {
        return "postgresql:///" + database + "?host=" + m_folder + "&port=" + std::to_string(kPort) +
               "&user=palisade";
    }

    // Starts the server on the cluster (again, after stop()); returns once it accepts connections.
    void start() {
        if (m_pid > 0) {
            return;
        }
        std::vector<std::string> args{m_bin + "/postgres",
                                      "-D",
                                      m_folder + "/data",
                                      "-k",
                                      m_folder,
                                      "-p",
                                      std::to_string(kPort),
                                      "-c",
                                      "listen_addresses=",
                                      "-c",
                                      "max_connections=40",
                                      "-c",
                                      "shared_buffers=16MB"};
        if (!m_durable) {
            args.insert(args.end(), {"-c", "fsync=off", "-c", "full_page_writes=off"});
        }
        m_pid = spawn(args, m_folder + "/server.log");
        const std::string info = conninfo("postgres");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (PQping(info.c_str()) != PQPING_OK) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                throw std::runtime_error("the PostgreSQL server did not start:\n" + log());
            }
            if (std::chrono::steady_clock::now() > deadline) {
                stop();
                throw std::runtime_error("the PostgreSQL server did not answer within 60 s:\n" + log());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Immediate shutdown: every connection is dropped, as when a database server goes away.
    void stop() {
        if (m_pid <= 0) {
            return;
        }
        kill(m_pid, SIGQUIT);
        int status = 0;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
    }

    const std::string& folder() const { return m_folder; }

    std::string log() const {
        std::ifstream in(m_folder + "/server.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    static constexpr int kPort = 5432;

    static std::string binaryFolder() {
        std::string best;
        int bestVersion = -1;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", error)) {
            const std::string name = entry.path().filename().string();
            const int version = std::atoi(name.c_str());
            if (version > bestVersion && std::filesystem::exists(entry.path() / "bin" / "initdb") &&
                std::filesystem::exists(entry.path() / "bin" / "postgres")) {
                bestVersion = version;
                best = (entry.path() / "bin").string();
            }
        }
        if (best.empty()) {
            throw std::runtime_error(
                "No PostgreSQL server binaries under /usr/lib/postgresql/*/bin: the PostgreSQL "
                "tests need them (scripts/install-deps installs the postgresql package).");
        }
        return best;
    }

    void lookUpUser() {
        if (geteuid() != 0) {
            m_uid = geteuid();
            m_gid = getegid();
            return;
        }
        const passwd* user = getpwnam("postgres");
        if (user == nullptr) {
            throw std::runtime_error("Running as root, the PostgreSQL server needs the postgres system user "
                                     "(the postgresql package creates it).");
        }
        m_uid = user->pw_uid;
        m_gid = user->pw_gid;
        m_switchUser = true;
    }

    void handOver(const std::string& path) const {
        if (m_switchUser && chown(path.c_str(), m_uid, m_gid) != 0) {
            throw std::runtime_error("cannot hand " + path + " to the postgres user");
        }
    }

    std::string conninfo(const std::string& database) const {
        return "host=" + m_folder + " port=" + std::to_string(kPort) + " user=palisade dbname=" + database +
               " connect_timeout=5";
    }

    // initdb takes seconds; its result is the same every time, so it runs once per machine and
    // user, and every server starts from a copy. The folder appears whole or not at all (rename).
    std::string clusterTemplate() {
        const std::string version = std::filesystem::path(m_bin).parent_path().filename().string();
        const std::string folder = "/tmp/palisade-pg-template-" + version + "-" + std::to_string(m_uid);
        if (std::filesystem::exists(folder + "/data/PG_VERSION")) {
            return folder + "/data";
        }
        std::string building = folder + ".XXXXXX";
        if (mkdtemp(building.data()) == nullptr) {
            throw std::runtime_error("cannot create a temporary folder for initdb");
        }
        handOver(building);
        const int initdb = run({m_bin + "/initdb", "-D", building + "/data", "-U", "palisade", "--auth=trust",
                                "--no-sync", "-E", "UTF8", "--locale=C"},
                               true, building + "/initdb.log");
        if (initdb != 0) {
            std::ifstream in(building + "/initdb.log");
            std::stringstream text;
            text << in.rdbuf();
            throw std::runtime_error("initdb failed:\n" + text.str());
        }
        if (rename(building.c_str(), folder.c_str()) != 0) {
            // Another test built it meanwhile: use theirs.
            std::error_code ignored;
            std::filesystem::remove_all(building, ignored);
        }
        return folder + "/data";
    }

    // Starts `args` (as the server's user when `asServerUser`), output to `logPath`.
    pid_t spawn(const std::vector<std::string>& args, const std::string& logPath,
                bool asServerUser = true) const {
        std::vector<char*> argv;
        std::vector<std::string> copy = args;
        for (auto& arg : copy) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        const int logFd = open(logPath.empty() ? "/dev/null" : logPath.c_str(),
                               O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (logFd < 0) {
            throw std::runtime_error("cannot open " + logPath);
        }
        if (!logPath.empty()) {
            handOver(logPath);
        }
        const bool switchUser = asServerUser && m_switchUser;
        const uid_t uid = m_uid;
        const gid_t gid = m_gid;
        const pid_t pid = fork();
        if (pid == 0) {
            // Only async-signal-safe calls between fork and exec.
            if (switchUser && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) {
                _exit(126);
            }
            // A test that dies takes its server with it (set after setuid, which clears it).
            prctl(PR_SET_PDEATHSIG, SIGQUIT);
            const int devNull = open("/dev/null", O_RDONLY);
            dup2(devNull, 0);
            dup2(logFd, 1);
            dup2(logFd, 2);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(logFd);
        if (pid < 0) {
            throw std::runtime_error("fork failed");
        }
        return pid;
    }

    int run(const std::vector<std::string>& args, bool asServerUser, const std::string& logPath = {}) const {
        const pid_t pid = spawn(args, logPath, asServerUser);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    bool m_durable;
    std::string m_bin;
    std::string m_folder;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    bool m_switchUser = false;
    pid_t m_pid = -1;
};

} // namespace palisade::testing_support
