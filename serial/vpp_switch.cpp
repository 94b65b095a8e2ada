#include "serial/vpp_switch.h"

#include "serial/posix_serial_port.h"
#include "serial/side_channel.h"
#include "serial/vpp_safety.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace palisade::serial {

namespace {

// The guardian's ends, in its child: with no pulse on there is nothing to take off, and the
// line's own close (HUPCL, the socket's end) follows as the guardian exits.
void clearRtsAfterPulse(int fd, bool pulseOn) noexcept {
    if (pulseOn) {
        dropVppLine(fd, VppLineKind::Rts);
    }
}

void clearDtrAfterPulse(int fd, bool pulseOn) noexcept {
    if (pulseOn) {
        dropVppLine(fd, VppLineKind::Dtr);
    }
}

void sendOffAfterPulse(int fd, bool pulseOn) noexcept {
    if (pulseOn) {
        dropVppLine(fd, VppLineKind::SideChannel);
    }
}

} // namespace

ModemLineSwitch::~ModemLineSwitch() {
    close();
}

PortResult ModemLineSwitch::open() {
    auto result = m_port.setLine(m_line, false);
    if (result.ok() && m_token < 0 && m_port.nativeHandle() >= 0) {
        m_token = registerVppLine(m_port.nativeHandle(),
                                  m_line == SerialPort::Line::Rts ? VppLineKind::Rts : VppLineKind::Dtr);
    }
    return result;
}

PortResult ModemLineSwitch::set(bool on) {
    return m_port.setLine(m_line, on);
}

PulseGuardian::EndAction ModemLineSwitch::guardianEnd() const {
    return m_line == SerialPort::Line::Rts ? &clearRtsAfterPulse : &clearDtrAfterPulse;
}

void ModemLineSwitch::close() {
    if (m_port.isOpen()) {
        m_port.setLine(m_line, false);
    }
    unregisterVppLine(m_token);
    m_token = -1;
}

namespace {
constexpr int kAckTimeoutMs = 2000;
} // namespace

SideChannelSwitch::~SideChannelSwitch() {
    close();
}

PortResult SideChannelSwitch::open() {
    close();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (m_path.empty() || m_path.size() >= sizeof address.sun_path) {
        return {PortResult::Code::NotFound, "side channel path \"" + m_path + "\" is empty or too long"};
    }
    std::memcpy(address.sun_path, m_path.c_str(), m_path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return resultFromErrno(errno, "socket");
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        auto result = resultFromErrno(error, "connect " + m_path);
        if (error == ECONNREFUSED) {
            result.code = PortResult::Code::NotFound;
        }
        return result;
    }
    m_fd = fd;
    m_token = registerVppLine(fd, VppLineKind::SideChannel);
    auto result = set(false);
    if (!result.ok()) {
        close();
    }
    return result;
}

PulseGuardian::EndAction SideChannelSwitch::guardianEnd() const {
    return &sendOffAfterPulse;
}

PortResult SideChannelSwitch::set(bool on) {
    if (m_fd < 0) {
        return {PortResult::Code::Gone, "side channel not connected"};
    }
    // An answer nobody waited for (one that came after its time-out, or to a guardian that ended
    // a pulse) must not be taken for this command's.
    char stale[16];
    while (::recv(m_fd, stale, sizeof stale, MSG_DONTWAIT) > 0) {
    }
    const char command = on ? side_channel::kVppOn : side_channel::kVppOff;
    if (::send(m_fd, &command, 1, MSG_NOSIGNAL) != 1) {
        return resultFromErrno(errno, "send to " + m_path);
    }
    pollfd p{m_fd, POLLIN, 0};
    int n = 0;
    do {
        n = ::poll(&p, 1, kAckTimeoutMs);
    } while (n < 0 && errno == EINTR);
    if (n == 0) {
        return {PortResult::Code::Timeout, "no answer on " + m_path};
    }
    char answer = 0;
    if (n < 0 || ::recv(m_fd, &answer, 1, 0) != 1) {
        return {PortResult::Code::Gone, "the bus emulator closed " + m_path};
    }
    if (answer != command) {
        return {PortResult::Code::Failed, "unexpected answer on " + m_path};
    }
    return PortResult::success();
}

void SideChannelSwitch::close() {
    if (m_fd >= 0) {
        const char off = side_channel::kVppOff;
        ::send(m_fd, &off, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        unregisterVppLine(m_token);
        m_token = -1;
        ::close(m_fd);
        m_fd = -1;
    }
}

} // namespace palisade::serial
