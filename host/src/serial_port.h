// Serial devices (and pseudo-terminals) through termios, raw 8-bit, no flow control.
#pragma once

#include <memory>
#include <string>

#include "host/src/port.h"

namespace korvelhost {

// Opens `path` and configures it; throws PortError when the device is missing or refuses one of
// the settings (the message says which).
std::unique_ptr<Port> OpenSerialPort(const std::string& path, const LineSettings& settings);

// Applies the settings to an open terminal descriptor and reads them back. Throws PortError
// naming the first setting that the device did not take.
void ConfigureSerialLine(int fd, const std::string& path, const LineSettings& settings);

}  // namespace korvelhost
