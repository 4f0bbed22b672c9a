// What the system tells about the process: the wall clock in local time, the environment, the
// path of the module this code is linked into. Texts are UTF-8 whatever the platform's own
// encoding is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

struct LocalTime {
    uint16_t nYear = 0;
    uint8_t nMonth = 0;  // 1 to 12
    uint8_t nDay = 0;
    uint8_t nHour = 0;
    uint8_t nMinute = 0;
    uint8_t nSecond = 0;
    uint16_t nMillisecond = 0;
};

// The wall clock now, in the machine's local time.
LocalTime LocalTimeNow() noexcept;

// The value of environment variable `name`, empty when it is not set.
std::string EnvironmentText(const char* name);

// The full path of the module (DLL, shared object or program) this code is linked into, empty
// when the system does not tell.
std::string OwnModulePath();

// Text in the system's 8-bit code page (GetACP on Windows) as UTF-8; elsewhere the bytes as they
// are.
std::string SystemCodePageToUtf8(std::string_view text);

}  // namespace platform
