// The system's text for a Win32 error code, for messages that say why something failed.
#pragma once

#include <string>

namespace korvelhost {

// FormatMessage's text without its closing period and line end; "error N" when there is none.
std::string SystemMessage(unsigned long code);

}  // namespace korvelhost
