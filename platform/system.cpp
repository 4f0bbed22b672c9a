/*
 * Answers questions about the process through POSIX and dynamic loader calls, and copies each
 * result into a value the caller owns.
 */
#include "platform/system.h"

#include <dlfcn.h>
#include <time.h>

#include <cstdlib>

namespace platform {

LocalTime LocalTimeNow() noexcept {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    LocalTime time;
    // tm counts years from 1900 and months from 0, so 104 and 9 become 2004 and 10.
    time.nYear = static_cast<uint16_t>(local.tm_year + 1900);
    time.nMonth = static_cast<uint8_t>(local.tm_mon + 1);
    time.nDay = static_cast<uint8_t>(local.tm_mday);
    time.nHour = static_cast<uint8_t>(local.tm_hour);
    time.nMinute = static_cast<uint8_t>(local.tm_min);
    time.nSecond = static_cast<uint8_t>(local.tm_sec);
    time.nMillisecond = static_cast<uint16_t>(now.tv_nsec / 1'000'000);
    return time;
}

std::string EnvironmentText(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string OwnModulePath() {
    // dladdr looks up the loaded object that contains this function's address, so inside a shared
    // object it names that object and not the host program.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&OwnModulePath), &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    return info.dli_fname;
}

std::string SystemCodePageToUtf8(std::string_view text) {
    return std::string(text);
}

}  // namespace platform
