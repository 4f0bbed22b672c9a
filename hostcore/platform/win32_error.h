// The system's text for a Win32 error code, for messages that say why something failed, and the
// UTF-8 form of the system's wide texts: everything the host prints is UTF-8.
#pragma once

#include <string>

namespace korvelhost {

// FormatMessage's text, in UTF-8 whatever the system's code page (a Chinese system's texts are
// Chinese), without its closing period and line end; "error N" when there is none.
std::string SystemMessage(unsigned long code);

// A zero-terminated UTF-16 text in UTF-8; empty for null.
std::string Utf8OfWide(const wchar_t* wide);

}  // namespace korvelhost
