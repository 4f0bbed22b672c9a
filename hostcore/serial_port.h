// Serial devices: raw 8-bit, no flow control. On POSIX through termios (pseudo-terminals too),
// on Windows through the Win32 communications functions.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "hostcore/port.h"

namespace korvelhost {

// Opens `path` and configures it; throws PortError when the device is missing or refuses one of
// the settings (the message says which). On Windows `path` is "COMn" or "\\.\COMn".
std::unique_ptr<Port> OpenSerialPort(const std::string& path, const LineSettings& settings);

// The usual device of the driver's port number N when nothing maps it: /dev/ttyS{N-1}, or
// /dev/ttyUSB{N-1} when only that one exists; COMN on Windows.
std::string SerialDeviceOfPort(int portNumber,
                               const std::function<bool(const std::string& path)>& exists);

#ifndef _WIN32
// Applies the settings to an open terminal descriptor and reads them back. Throws PortError
// naming the first setting that the device did not take.
void ConfigureSerialLine(int fd, const std::string& path, const LineSettings& settings);
#endif

}  // namespace korvelhost
