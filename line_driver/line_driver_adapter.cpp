#include "line_driver/line_driver_adapter.h"

#include "device/crc8.h"
#include "device/hex_digits.h"
#include "line_driver/guardian_end.h"
#include "line_driver/line_driver_protocol.h"
#include "serial/posix_serial_port.h"
#include "serial/serial_adapter.h"

#include <algorithm>
#include <functional>
#include <pthread.h>
#include <sched.h>

namespace palisade::line_driver {

using serial::PortResult;

namespace {

// The chip needs a moment after a master reset, and after its timing byte, before it listens.
constexpr double kAfterMasterReset = 0.003;
constexpr double kAfterTimingByte = 0.004;
// After a check that came back garbled, the second master reset takes its time: a far end that
// learns the rate only when it gets round to reading (a pseudo-terminal's) or answers late, and
// bytes still under way, all have this long to settle before the check.
constexpr double kSettleAfterGarble = 0.1;
// How long before a pulse's end the driver stops sleeping and watches the clock.
constexpr double kPulseEndWatch = 0.004;
// A break of a few character times at 9600 baud.
constexpr int kBreakMs = 3;

std::string hex(std::uint8_t byte) {
    return HexByteText(byte);
}

} // namespace

using serial::withDetail;

std::string linePortMessage(const std::string& path, const PortResult& result) {
    if (result.code == PortResult::Code::Timeout) {
        return withDetail("No answer from the line driver on " + path +
                              ": check that the adapter is plugged in and powered (an RS-232 model takes its "
                              "power from the port's DTR and RTS lines).",
                          result);
    }
    if (result.code == PortResult::Code::NotFound) {
        return withDetail("Serial port " + path +
                              " not found. Check that the adapter is plugged in and that the adapter choice "
                              "names its port (palisade-cli adapters lists the serial ports).",
                          result);
    }
    return serial::portFailureMessage(path, result);
}

// What one write to the port carries: the chip's mode switches where needed, the escape of a data
// byte E3, and how many answers each byte brings back.
class LineDriverAdapter::Burst {
public:
    explicit Burst(Mode mode) : m_mode(mode) {}

    void command(std::uint8_t byte, int answers) {
        if (m_mode != Mode::Command) {
            put(kCommandMode, 0);
            m_mode = Mode::Command;
        }
        put(byte, answers);
    }
    void data(std::uint8_t byte) {
        if (m_mode != Mode::Data) {
            put(kDataMode, 0);
            m_mode = Mode::Data;
        }
        if (byte == kCommandMode) {
            // Doubled, or the chip would take it for the switch to command mode.
            put(byte, 0);
        }
        put(byte, 1);
    }

    const std::vector<std::uint8_t>& bytes() const { return m_bytes; }
    const std::vector<std::uint8_t>& answersOf() const { return m_answers; }
    std::size_t answers() const { return m_total; }
    Mode mode() const { return m_mode; }

private:
    void put(std::uint8_t byte, int answers) {
        m_bytes.push_back(byte);
        m_answers.push_back(static_cast<std::uint8_t>(answers));
        m_total += static_cast<std::size_t>(answers);
    }

    Mode m_mode;
    std::vector<std::uint8_t> m_bytes;
    std::vector<std::uint8_t> m_answers;
    std::size_t m_total = 0;
};

LineDriverAdapter::LineDriverAdapter(LineDriverSettings settings)
    : LineDriverAdapter(std::move(settings), std::make_unique<serial::PosixSerialPort>(), Options{}) {}

LineDriverAdapter::LineDriverAdapter(LineDriverSettings settings, std::unique_ptr<serial::SerialPort> port,
                                     Options options)
    : PortAdapter(settings.port, std::move(port),
                  {"line driver adapter", "Line driver on ", "the line driver on ", "line driver on ",
                   "no answer from the line driver"}),
      m_settings(std::move(settings)), m_options(options), m_clock(options.clock) {
    if (m_clock == nullptr) {
        m_ownClock = std::make_unique<SteadyClock>();
        m_clock = m_ownClock.get();
    }
}

LineDriverAdapter::~LineDriverAdapter() {
    closePort();
    {
        std::lock_guard lock(m_enderMutex);
        m_enderQuit = true;
        m_enderWake.notify_all();
    }
    if (m_ender.joinable()) {
        m_ender.join();
    }
}

void LineDriverAdapter::wait(double seconds) {
    const double end = m_clock->now() + seconds;
    while (m_clock->now() < end) {
        m_clock->waitUntil(end);
    }
}

std::string LineDriverAdapter::portMessage(const std::string& path, const PortResult& result) const {
    return linePortMessage(path, result);
}

bool LineDriverAdapter::openPort(const std::string& path) {
    m_path = path;
    const auto opened = m_port->open(path);
    if (!opened.ok()) {
        m_lastError = linePortMessage(path, opened);
        return false;
    }
    if (!setUp()) {
        m_port->close();
        return false;
    }
    if (!startGuardian(m_port->nativeHandle(), &endPulseAndBreak, m_options.pulseHold)) {
        m_port->close();
        return false;
    }
    m_state = State::Ready;
    return true;
}

bool LineDriverAdapter::setUpOnce(bool& garbled, double settle) {
    m_mode = Mode::Command;
    m_vppOn = false;
    m_supplyPresent = false;
    auto refuse = [&](const std::string& message) {
        m_lastError = message;
        return false;
    };
    // The RS-232 models take their power from these lines; a pseudo-terminal has none.
    for (const auto line : {serial::SerialPort::Line::Dtr, serial::SerialPort::Line::Rts}) {
        const auto raised = m_port->setLine(line, true);
        if (!raised.ok() && raised.code != PortResult::Code::NoModemLines) {
            return refuse(linePortMessage(m_path, raised));
        }
    }
    // A master reset whatever state the chip was left in: a break, and a NUL at 4800 baud, which
    // the chip takes the same way (a start bit where it expects the stop bit) on a port that
    // cannot hold a break. Then the timing byte at 9600 baud.
    const std::uint8_t nul = 0x00;
    const std::uint8_t timing = kReset;
    for (const auto& step : std::initializer_list<std::function<PortResult()>>{
             [&] { return m_port->setBaud(LineDriverSettings::kStartBaud); },
             [&] { return m_port->sendBreak(kBreakMs); }, [&] { return m_port->setBaud(4800); },
             [&] { return m_port->write(&nul, 1); }, [&] { return m_port->drain(); },
             [&] {
                 // Also the chip's moment to come out of the reset; and a pseudo-terminal's far
                 // end reads the rate the NUL went at only while it is still set.
                 wait(std::max(kAfterMasterReset, settle));
                 return m_port->setBaud(LineDriverSettings::kStartBaud);
             },
             [&] { return m_port->write(&timing, 1); }, [&] { return m_port->drain(); },
             [&] {
                 wait(std::max(kAfterTimingByte, settle));
                 // A chip that missed the master reset answered the timing byte as a reset.
                 return m_port->flushInput();
             }}) {
        if (const auto result = step(); !result.ok()) {
            return refuse(linePortMessage(m_path, result));
        }
    }

    // The pulse's end is left to the host; that setting read back, and the rate, must answer as
    // the chip answers, and a reset tells presence and the programming supply.
    const std::uint8_t setPulse = writeParameter(Parameter::ProgrammingPulseDuration, kUnlimitedDuration);
    const std::vector<std::uint8_t> ask = {setPulse, readParameter(Parameter::ProgrammingPulseDuration),
                                           readParameter(Parameter::BaudRate), kReset};
    const std::vector<std::uint8_t> expected = {writeAnswer(setPulse), readAnswer(kUnlimitedDuration),
                                                readAnswer(0)};
    const std::string expectation = " A serial 1-Wire line driver answers " + hex(expected[0]) + " " +
                                    hex(expected[1]) + " " + hex(expected[2]) + " and a reset answer to " +
                                    hex(ask[0]) + " " + hex(ask[1]) + " " + hex(ask[2]) + " " + hex(ask[3]) +
                                    ". Check that the adapter choice names the line driver's port.";
    std::vector<std::uint8_t> answers(ask.size());
    auto result = m_port->write(ask.data(), ask.size());
    if (result.ok()) {
        result = m_port->read(answers.data(), answers.size(), m_options.answerTimeoutMs);
    }
    if (result.code == PortResult::Code::Timeout) {
        return refuse("Nothing answered on " + m_path + " as a serial 1-Wire line driver does." +
                      expectation);
    }
    if (!result.ok()) {
        return refuse(linePortMessage(m_path, result));
    }
    ++m_stats.roundTrips;
    const auto reset = decodeResetAnswer(answers[3]);
    if (!std::equal(expected.begin(), expected.end(), answers.begin()) || !reset) {
        garbled = true;
        return refuse(m_path + " answered " + hex(answers[0]) + " " + hex(answers[1]) + " " +
                      hex(answers[2]) + " " + hex(answers[3]) + ": that is not a serial 1-Wire line driver." +
                      expectation);
    }
    m_supplyPresent = reset->supplyPresent;
    return m_settings.baud == LineDriverSettings::kStartBaud || changeBaud();
}

bool LineDriverAdapter::setUp() {
    // Bytes still under way from before (the break of a guardian whose run was just killed, noise
    // as the adapter was plugged in) can spoil the first check: a second master reset and check
    // settle it, and a port that answers wrongly twice is not a line driver.
    bool garbled = false;
    if (setUpOnce(garbled, 0.0)) {
        return true;
    }
    if (!garbled) {
        return false;
    }
    garbled = false;
    wait(kSettleAfterGarble);
    m_port->flushInput();
    return setUpOnce(garbled, kSettleAfterGarble);
}

bool LineDriverAdapter::changeBaud() {
    const int code = *baudRateCode(m_settings.baud);
    const std::uint8_t change = writeParameter(Parameter::BaudRate, code);
    const std::uint8_t check = readParameter(Parameter::BaudRate);
    std::uint8_t answer = 0;
    // The chip answers the change at the new rate already; that answer may be garbled while the
    // port still listens at the old one, so the rate is read back instead.
    auto result = m_port->write(&change, 1);
    if (result.ok()) {
        result = m_port->drain();
    }
    if (result.ok()) {
        // The chip takes the command once its stop bit is in.
        wait(kAfterMasterReset);
        result = m_port->setBaud(m_settings.baud);
    }
    if (result.ok()) {
        wait(kAfterTimingByte);
        result = m_port->flushInput();
    }
    if (result.ok()) {
        result = m_port->write(&check, 1);
    }
    if (result.ok()) {
        result = m_port->read(&answer, 1, m_options.answerTimeoutMs);
    }
    if (result.ok() && answer == readAnswer(code)) {
        return true;
    }
    // Back to where every line driver starts, so that the next start finds it there.
    m_port->sendBreak(kBreakMs);
    m_port->setBaud(LineDriverSettings::kStartBaud);
    m_lastError = "The line driver on " + m_path + " did not acknowledge the change to " +
                  std::to_string(m_settings.baud) + " baud (" +
                  (result.ok() ? "it answered " + hex(answer) + " where " + hex(readAnswer(code)) + " was due"
                   : result.code == PortResult::Code::Timeout ? std::string("no answer at the new rate")
                                                              : result.detail) +
                  "). Use the default rate: leave out baud=.";
    return false;
}

void LineDriverAdapter::closePort() {
    if (m_vppOn && m_state == State::Ready) {
        endPulse();
    }
    cancelPulseEnd();
    // A pulse that could not be ended is left to the guardian, which ends it as the tool goes.
    releaseGuardian();
    m_vppOn = false;
    m_supplyPresent = false;
    m_port->close();
    m_state = State::Closed;
}

void LineDriverAdapter::dropVoltage() {
    if (!m_vppOn) {
        return;
    }
    m_vppOn = false;
    cancelPulseEnd();
    bool ended = false;
    if (m_port->isOpen()) {
        // Best effort: the line may be what failed. The break resets the chip, pulse and all.
        ended = m_port->write(&kTerminatePulse, 1).ok();
        m_port->sendBreak(kBreakMs);
    }
    if (ended) {
        m_guardian.pulseEnded();
    } else {
        // The port would not take the terminate byte: the guardian holds the port on a descriptor
        // of its own and ends the pulse from there. A new one is started at the next reset.
        m_guardian.abandon();
    }
}

void LineDriverAdapter::letGo() {
    cancelPulseEnd();
    m_vppOn = false;
    // Whatever the guardian can still reach, it ends.
    m_guardian.abandon();
    m_port->close();
}

void LineDriverAdapter::failOutOfStep(const std::string& what) {
    m_lastError =
        "The line driver on " + m_path + " " + what +
        ", which is not the answer due: it is out of step with the tool, or it is not a line driver. "
        "It is set up again at the next reset.";
    suppress("the line driver answered out of step");
}

bool LineDriverAdapter::readAnswers(std::uint8_t* into, std::size_t count) {
    if (count == 0) {
        return true;
    }
    const auto result = m_port->read(into, count, m_options.answerTimeoutMs);
    if (!result.ok()) {
        fail(result);
        return false;
    }
    m_stats.bytesIn += count;
    return true;
}

bool LineDriverAdapter::transact(const Burst& burst, std::vector<std::uint8_t>& answers) {
    const auto& bytes = burst.bytes();
    const auto& answersOf = burst.answersOf();
    answers.assign(burst.answers(), 0xFF);
    // At 9600 baud a byte takes longer on the wire than the chip takes over it, so the whole burst
    // goes in one write. Faster, the chip would lose bytes: each write then ends with a byte that
    // answers, and the next goes once that answer is in.
    const bool paced = m_settings.baud != LineDriverSettings::kStartBaud;
    std::size_t from = 0;
    std::size_t answered = 0;
    while (from < bytes.size()) {
        std::size_t to = bytes.size();
        std::size_t due = burst.answers() - answered;
        if (paced) {
            to = from;
            due = 0;
            while (to < bytes.size() && due == 0) {
                due = answersOf[to++];
            }
        }
        const auto written = m_port->write(bytes.data() + from, to - from);
        if (!written.ok()) {
            fail(written);
            return false;
        }
        m_stats.bytesOut += to - from;
        if (!readAnswers(answers.data() + answered, due)) {
            return false;
        }
        ++m_stats.roundTrips;
        answered += due;
        from = to;
    }
    m_mode = burst.mode();
    return true;
}

bool LineDriverAdapter::resync() {
    m_port->flushInput();
    if (!startGuardian(m_port->nativeHandle(), &endPulseAndBreak, m_options.pulseHold)) {
        return unguarded();
    }
    if (setUp()) {
        m_state = State::Ready;
        return true;
    }
    m_state = State::Suppressed;
    notice("the line driver could not be set up again");
    return false;
}

std::optional<ResetResult> LineDriverAdapter::takeResetAnswer(std::uint8_t answer) {
    const auto decoded = decodeResetAnswer(answer);
    if (!decoded) {
        failOutOfStep("answered " + hex(answer) + " to a reset");
        return std::nullopt;
    }
    ++m_stats.resets;
    m_supplyPresent = decoded->supplyPresent;
    if (decoded->result == ResetResult::Shorted) {
        busShorted();
    }
    return decoded->result;
}

bool LineDriverAdapter::settle() {
    // Anything sent during a pulse would end it early; the pulse gets its full hold first.
    if (m_vppOn && m_state == State::Ready) {
        endPulse();
    }
    return m_state == State::Ready;
}

bool LineDriverAdapter::recover() {
    if (m_state == State::Suppressed && !resync()) {
        return false;
    }
    return settle();
}

ResetResult LineDriverAdapter::reset() {
    if (const auto early = beforeReset()) {
        return *early;
    }
    Burst burst(m_mode);
    burst.command(kReset, 1);
    std::vector<std::uint8_t> answers;
    if (!transact(burst, answers)) {
        return ResetResult::TransportError;
    }
    return takeResetAnswer(answers[0]).value_or(ResetResult::TransportError);
}

DriverStatus LineDriverAdapter::exchangeBytes(std::span<BusByte> run) {
    if (const auto early = beforeRun(run)) {
        return *early;
    }
    Burst burst(m_mode);
    for (const auto& byte : run) {
        burst.data(byte.kind == BusByte::Kind::Read ? 0xFF : byte.value);
    }
    std::vector<std::uint8_t> answers;
    if (!transact(burst, answers)) {
        return DriverStatus::TransportError;
    }
    for (std::size_t i = 0; i < run.size(); ++i) {
        if (run[i].kind == BusByte::Kind::Read) {
            run[i].value = answers[i];
        }
    }
    return DriverStatus::Ok;
}

DriverStatus LineDriverAdapter::exchangeBits(std::span<BusBit> run) {
    if (const auto early = beforeRun(run)) {
        return *early;
    }
    Burst burst(m_mode);
    std::vector<std::uint8_t> commands;
    for (const auto& bit : run) {
        commands.push_back(bit.kind == BusBit::Kind::Read || bit.value != 0 ? kWriteOneSlot : kWriteZeroSlot);
        burst.command(commands.back(), 1);
    }
    std::vector<std::uint8_t> answers;
    if (!transact(burst, answers)) {
        return DriverStatus::TransportError;
    }
    for (std::size_t i = 0; i < run.size(); ++i) {
        if ((answers[i] & 0xFC) != (commands[i] & 0xFC)) {
            failOutOfStep("answered " + hex(answers[i]) + " to the time slot " + hex(commands[i]));
            answerIdle(run);
            return DriverStatus::TransportError;
        }
        if (run[i].kind == BusBit::Kind::Read) {
            run[i].value = static_cast<std::uint8_t>(answers[i] & 1);
        }
    }
    return DriverStatus::Ok;
}

DriverStatus LineDriverAdapter::searchPass(SearchPass& pass) {
    pass.positions = 0;
    if (const auto early = beforeReset()) {
        pass.reset = *early;
        return *early == ResetResult::TransportError ? DriverStatus::TransportError : DriverStatus::Ok;
    }
    // The reset, Search ROM and the accelerated pass in one write: 1 + 1 + 16 answers.
    Burst burst(m_mode);
    burst.command(kReset, 1);
    burst.data(SearchPass::kSearchRom);
    burst.command(kSearchAcceleratorOn, 0);
    for (int byte = 0; byte < kSearchBytes; ++byte) {
        int value = 0;
        for (int pair = 0; pair < 4; ++pair) {
            value |= (pass.preferred[static_cast<std::size_t>(4 * byte + pair)] & 1) << (2 * pair + 1);
        }
        burst.data(static_cast<std::uint8_t>(value));
    }
    burst.command(kSearchAcceleratorOff, 0);
    std::vector<std::uint8_t> answers;
    if (!transact(burst, answers)) {
        pass.reset = ResetResult::TransportError;
        return DriverStatus::TransportError;
    }
    ++m_stats.searchPasses;
    const auto reset = takeResetAnswer(answers[0]);
    pass.reset = reset.value_or(ResetResult::TransportError);
    if (pass.reset != ResetResult::Presence) {
        return pass.reset == ResetResult::TransportError ? DriverStatus::TransportError : DriverStatus::Ok;
    }
    auto flags = [&](int position) {
        const std::uint8_t byte = answers[2 + static_cast<std::size_t>(position / 4)];
        return (byte >> (2 * (position % 4))) & 3; // bit 0: discrepancy, bit 1: the branch taken
    };
    // Where no device answered, the chip reports a discrepancy and a 1 from there to the end.
    int positions = SearchPass::kPositions;
    if (flags(SearchPass::kPositions - 1) == 3) {
        while (positions > 0 && flags(positions - 1) == 3) {
            --positions;
        }
    }
    for (int i = 0; i < positions; ++i) {
        const auto at = static_cast<std::size_t>(i);
        pass.conflict[at] = (flags(i) & 1) != 0;
        pass.taken[at] = static_cast<std::uint8_t>(flags(i) >> 1);
    }
    pass.positions = positions;
    return DriverStatus::Ok;
}

void LineDriverAdapter::cancelPulseEnd() {
    if (!m_enderPending) {
        return;
    }
    m_enderPending = false;
    if (!disarmPulseEnd()) {
        // The terminate byte is out already; its answer is not wanted any more.
        awaitPulseEnd();
    }
}

void LineDriverAdapter::armPulseEnd(double end) {
    m_enderPending = true;
    std::lock_guard lock(m_enderMutex);
    if (!m_ender.joinable()) {
        m_ender = std::thread([this] { runPulseEnder(); });
    }
    m_enderAt = end;
    m_enderDone = false;
    m_enderArmed = true;
    m_enderWake.notify_all();
}

bool LineDriverAdapter::disarmPulseEnd() {
    std::lock_guard lock(m_enderMutex);
    const bool pending = m_enderArmed;
    m_enderArmed = false;
    return pending;
}

serial::PortResult LineDriverAdapter::awaitPulseEnd() {
    std::unique_lock lock(m_enderMutex);
    m_enderWake.wait(lock, [&] { return m_enderDone; });
    m_enderDone = false;
    return m_enderResult;
}

void LineDriverAdapter::runPulseEnder() {
    // Where the system allows it (root, or a real-time allowance), this thread runs ahead of
    // ordinary ones, so that a busy machine cannot keep it from ending a pulse on time.
    sched_param priority{};
    priority.sched_priority = 20;
    ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &priority);
    std::unique_lock lock(m_enderMutex);
    for (;;) {
        m_enderWake.wait(lock, [&] { return m_enderArmed || m_enderQuit; });
        if (m_enderQuit) {
            return;
        }
        const double end = m_enderAt;
        lock.unlock();
        // A thread woken from a sleep may wait its turn for milliseconds on a busy machine. This
        // one sleeps until shortly before the end and is running, watching the clock, when the
        // end comes.
        for (double now = m_clock->now(); now < end - kPulseEndWatch; now = m_clock->now()) {
            m_clock->waitUntil(end - kPulseEndWatch);
        }
        while (m_clock->now() < end) {
        }
        lock.lock();
        if (!m_enderArmed) {
            continue; // taken back: the link failed, and the driver ended the pulse itself
        }
        m_enderArmed = false;
        // The caller waits for this while the pulse is on and touches the port only afterwards.
        m_enderResult = m_port->write(&kTerminatePulse, 1);
        m_enderDone = true;
        m_enderWake.notify_all();
    }
}

void LineDriverAdapter::endPulse() {
    serial::PortResult written;
    if (m_enderPending) {
        m_enderPending = false;
        written = awaitPulseEnd();
    } else {
        // Never shorter than the hold, counted from the moment the pulse command had left the port.
        const double end = m_pulseStart + m_options.pulseHold;
        for (double now = m_clock->now(); now < end; now = m_clock->now()) {
            m_clock->waitUntil(end);
        }
        written = m_port->write(&kTerminatePulse, 1);
    }
    std::uint8_t answer = 0;
    if (!written.ok()) {
        fail(written);
        return;
    }
    ++m_stats.bytesOut;
    if (!readAnswers(&answer, 1)) {
        return;
    }
    ++m_stats.roundTrips;
    m_vppOn = false;
    m_guardian.pulseEnded();
    if ((answer & 0xE0) != 0xE0) {
        failOutOfStep("answered " + hex(answer) + " at the end of the programming pulse");
    }
}

DriverStatus LineDriverAdapter::setProgrammingVoltage(bool on) {
    if (!on) {
        if (!m_vppOn) {
            return DriverStatus::Ok;
        }
        if (m_state != State::Ready) {
            dropVoltage();
            return DriverStatus::Ok;
        }
        endPulse();
        return m_state == State::Ready ? DriverStatus::Ok : DriverStatus::TransportError;
    }
    if (const auto refused = voltageRefused()) {
        return *refused;
    }
    if (m_vppOn) {
        return DriverStatus::Ok;
    }
    if (!m_supplyPresent) {
        m_lastError = "The line driver on " + m_path +
                      " cannot program: its last reset found no programming supply. Connect the 12 V "
                      "supply to the adapter (only an adapter that takes one can program).";
        notice("the programming supply is missing");
        return DriverStatus::Refused;
    }
    if (m_port->nativeHandle() >= 0 && !m_guardian.pulseStarting()) {
        return guardianStopped("Close the adapter and open it again.");
    }
    Burst burst(m_mode);
    burst.command(kProgrammingPulse, 0);
    auto result = m_port->write(burst.bytes().data(), burst.bytes().size());
    if (result.ok()) {
        // The pulse is on from the moment the chip has the command, which is when it has left.
        result = m_port->drain();
    }
    m_vppOn = true;
    if (!result.ok()) {
        fail(result);
        return DriverStatus::TransportError;
    }
    m_pulseStart = m_clock->now();
    if (m_ownClock) {
        armPulseEnd(m_pulseStart + m_options.pulseHold);
    }
    m_stats.bytesOut += burst.bytes().size();
    ++m_stats.pulses;
    m_mode = burst.mode();
    return DriverStatus::Ok;
}

std::string LineDriverAdapter::displayName() const {
    const std::string base = "Line driver on " + m_path;
    if (m_state == State::Closed) {
        return base;
    }
    return base +
           (m_supplyPresent ? " (programming supply present)" : " (no programming supply: cannot program)");
}

} // namespace palisade::line_driver
