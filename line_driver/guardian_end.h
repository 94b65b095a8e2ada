#pragma once

namespace palisade::line_driver {

// What the pulse guardian (serial/pulse_guardian.h) does to the line driver when the tool has
// gone: a pulse held by this chip does not end when the port closes (an adapter with its own 12 V
// supply keeps it on the chip), so the guardian sends the terminate byte when a pulse was on,
// after its full hold, then a break, which puts the line driver back to its power-up state (a
// NUL at 4800 baud as well, for ports that cannot hold a break). It runs in the guardian's child:
// system calls only.
void endPulseAndBreak(int portFd, bool pulseOn) noexcept;

} // namespace palisade::line_driver
