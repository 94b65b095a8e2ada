#pragma once

namespace palisade::serial::side_channel {

// The bus emulator's control socket (a Unix stream socket). A pseudo-terminal has no modem
// lines, so the programming voltage travels here instead of on RTS or DTR. Each command is one
// byte; the emulator answers with the same byte once it has applied it, so that the voltage is
// on at the emulator before the tool starts timing the pulse. A connection that closes takes
// the voltage off, as a serial port does when it closes.
constexpr char kVppOn = '1';
constexpr char kVppOff = '0';
// Holds the line low (a shorted bus) or releases it: for demonstrations and tests.
constexpr char kShortOn = 'S';
constexpr char kShortOff = 's';

} // namespace palisade::serial::side_channel
