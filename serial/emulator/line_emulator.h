#pragma once

#include "sim/sim_bench.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace palisade::serial {

// What every emulator on the far end of a pseudo-terminal has: the simulated bench behind it, the
// line (the terminal's master side; the tool opens the other side as its serial port), a control
// socket that takes one client
// at a time and answers each command byte once it is applied, a wake pipe through which stop()
// and unplug() reach the serving thread, and the loop that serves them. An emulator says what it
// does with what arrives, in the order it needs.
class LineEmulator {
public:
    LineEmulator(const LineEmulator&) = delete;
    LineEmulator& operator=(const LineEmulator&) = delete;

    // Opens the pseudo-terminal and the control socket. A control path of the caller's choosing
    // that an emulator killed earlier left behind is taken over; one in use, or a file that is
    // not a socket, is refused. Throws std::runtime_error.
    void start();
    // The terminal to give the tool, "/dev/pts/N".
    const std::string& portPath() const { return m_portPath; }
    const std::string& controlPath() const { return m_controlPath; }

    // Serves the line and the control socket until stop().
    void run();
    void runInThread();
    // From any thread, and from a signal handler: it only sets a flag and writes to a pipe.
    void stop() noexcept;
    // Closes the terminal as if the adapter were pulled out: the tool's next read or write fails.
    // When the emulator runs in its own thread, returns once the terminal is closed, so that no
    // byte the tool sends afterwards is still answered.
    void unplug();

    // Runs `f` on the bench while the line stands still.
    template <class F> auto withBench(F&& f) {
        std::lock_guard lock(m_mutex);
        return f(m_bench);
    }

protected:
    using Log = std::function<void(const std::string&)>;

    // What a wait of the serving loop found.
    struct Ready {
        bool line = false;      // the tool sent something
        bool control = false;   // the control client sent something, or went away
        bool newClient = false; // a control client is waiting to be accepted
    };

    // With `controlPath` empty, the control socket is `socketName` in a fresh folder
    // "folderPrefix-XXXXXX" under the temporary folder, removed again when the emulator ends.
    LineEmulator(sim::SimBench& bench, std::string controlPath, std::string folderPrefix,
                 std::string socketName, Log log);
    // The serving thread calls the emulator's own functions: each emulator's destructor calls
    // endThread() first, while all of it still exists.
    virtual ~LineEmulator();
    void endThread();

    // On the serving thread: for each wait that found something, and after the last.
    virtual void serve(const Ready& ready) = 0;
    virtual void afterServing() = 0;
    // Applies one control command; false for one it does not know, which is not answered.
    virtual bool applyControl(char command) = 0;
    // What the adapter loses with its port: the line, at least.
    virtual void pullOut() { closeLine(); }
    // The control client is gone (it hung up, or a new one took its place).
    virtual void dropClient() { closeClient(); }

    // Reads the control client's commands and answers each that applyControl() applied.
    void serveControl();
    // Takes a waiting client in place of the one before; false when none came after all.
    bool acceptClient();
    // False when there was no client.
    bool closeClient();
    // Pulls the adapter out now, from the serving thread, as unplug() does.
    void unplugNow();

    // Reads what the tool sent; 0 when nothing was there, or when the line failed (then it is
    // closed).
    std::size_t readLine(std::uint8_t* into, std::size_t size);
    // Writes it all, waiting while the terminal is full; closes the line when it fails.
    void writeLine(const std::uint8_t* data, std::size_t size);
    // The rate the tool set on its side of the terminal; 0 when the line is closed.
    int lineBaud() const;
    int lineFd() const { return m_master; }
    // The emulator's own hold on the tool's side of the terminal, -1 once the line is closed.
    int slaveHold() const { return m_slaveHold; }
    void closeLine();
    void say(const std::string& text) const;

    sim::SimBench& m_bench;
    mutable std::mutex m_mutex; // the bench, and what the emulator keeps of it

private:
    void wake(char why) noexcept;

    Log m_log;
    std::string m_controlOption;
    std::string m_folderPrefix;
    std::string m_socketName;
    std::string m_portPath;
    std::string m_controlPath;
    std::string m_ownFolder;
    bool m_bound = false; // only a socket this emulator made is removed when it ends
    int m_master = -1;
    int m_slaveHold = -1; // keeps the master from hanging up while the tool has the port closed
    int m_listen = -1;
    int m_client = -1;
    int m_wake[2] = {-1, -1};
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_unplug{false};
    std::mutex m_unplugMutex;
    std::condition_variable m_unplugged;
    std::uint64_t m_unplugs = 0; // terminals closed by unplugging, under m_unplugMutex
    std::thread m_thread;
};

// What palisade-bus-emulator prints once an emulator is up.
struct ServingBanner {
    std::string about;   // what is emulated, where, and its control socket: whole lines
    std::string adapter; // the PALISADE_ADAPTER value that reaches it
    bool noDevice = false;
    std::string commands; // what can be typed at it: whole lines, or empty
};

// palisade-bus-emulator's serving of one emulator: starts it, prints `banner()`, and serves until
// SIGINT, SIGTERM or SIGHUP. `alongside`, when given, runs on a thread of its own while the
// emulator serves, and is to return once the descriptor it is given becomes readable. Returns the
// exit code.
int serveUntilSignalled(LineEmulator& emulator, const std::function<ServingBanner()>& banner,
                        const std::function<void(int stop)>& alongside = {});

} // namespace palisade::serial
