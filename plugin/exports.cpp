// The module's three exports. Nothing else is visible, and no exception leaves them.
#include <cstdio>
#include <cstring>
#include <new>

#include "fieldlog/writer.h"
#include "plugin/mewtocol_protocol.h"
#include "resources/string_table.h"

#if !defined(_WIN32)
// A host may unload the module without closing its driver objects: a field log's writer would
// then run on in code that is gone. The module's destructor stops them (at dlclose it runs
// before the module's static objects are destroyed).
[[gnu::destructor]] static void StopFieldLogsAtUnload() {
    fieldlog::StopEveryWriter();
}
#endif

KORVEL_EXPORT int GetVersionInfo(korvel::VersionInfo* info) {
    if (info == nullptr) return -1;
    // Each text is a bounded copy and its terminator; the bytes after it stay the caller's.
    std::snprintf(info->szName, sizeof info->szName, "%s", "Mewtocol");
    std::snprintf(info->szDescription, sizeof info->szDescription, "%s",
                  resources::VersionDescription());
    std::snprintf(info->szRelease, sizeof info->szRelease, "%s", "Vemrak 2004.10.15");
    std::memset(info->reserved, 0, sizeof info->reserved);
    info->nValueA = 8;
    info->nValueB = 1;
    return 0;
}

KORVEL_EXPORT korvel::IProtocol* InstallProtocol() {
    return new (std::nothrow) korvel::CMewtocolProtocol();
}

KORVEL_EXPORT void UninstallProtocol(korvel::IProtocol* protocol) {
    delete static_cast<korvel::CMewtocolProtocol*>(protocol);
}
