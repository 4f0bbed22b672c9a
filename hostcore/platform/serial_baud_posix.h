// Baud rates that have no Bnnn constant (14400, 56000, 128000...) go through the kernel's
// termios2 interface, which cannot share a translation unit with <termios.h>.
#pragma once

namespace korvelhost {

// Sets input and output speed to `baud` with BOTHER and reads it back. False when the device
// refused or reports another rate.
bool SetArbitraryBaudRate(int fd, unsigned baud) noexcept;

}  // namespace korvelhost
