// Settings strings from the host: any bytes must parse without overrunning anything, leave valid
// settings or the defaults, format back to six numbers that parse to the same values, and
// summarise without running past the format.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    config::CommSettings settings;
    config::ParseSettings(text, settings);
    if (!text.empty() && !config::IsValid(settings)) std::abort();

    const std::string canonical = config::FormatSettings(settings);
    config::CommSettings again{9, 300, 1, 7, 1, 3};
    config::ParseSettings(canonical, again);
    if (again.nPort != settings.nPort || again.nBaudRate != settings.nBaudRate ||
        again.nParity != settings.nParity || again.nDataBits != settings.nDataBits ||
        again.nStopBits != settings.nStopBits || again.nStation != settings.nStation) {
        std::abort();
    }
    const std::string summary = config::FormatSettingsSummary(settings, "%d|%s|%s|%s|%s|%s", "p");
    if (summary.empty()) std::abort();
    return 0;
}
