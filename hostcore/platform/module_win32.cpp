/*
 * Loads the driver DLL and fills the table of its three exports, or throws with nothing left
 * loaded. Paths are UTF-8 on the outside and turn into UTF-16 just before the system call, so the
 * default path is converted back to UTF-8. Function pointers from the table are valid only while
 * the module object lives.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "hostcore/files.h"
#include "hostcore/module.h"
#include "hostcore/platform/win32_error.h"

namespace korvelhost {
PluginModule::PluginModule(const std::string& path) {
    // No "cannot find DLL" box on a missing dependency: the error goes to the caller.
    UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    const std::wstring wide = WidePath(path);
    HMODULE module = wide.empty() ? nullptr : LoadLibraryW(wide.c_str());
    // Read before SetErrorMode and the message building, since later system calls may overwrite
    // the last error.
    DWORD error = wide.empty() ? ERROR_INVALID_NAME : GetLastError();
    SetErrorMode(oldMode);
    if (!module) throw ModuleError("cannot load module " + path + ": " + SystemMessage(error));
    m_handle = module;
    // Frees the library itself before throwing, because the destructor does not run for an object
    // whose constructor failed.
    auto find = [&](const char* name) {
        FARPROC symbol = GetProcAddress(module, name);
        if (!symbol) {
            FreeLibrary(module);
            m_handle = nullptr;
            throw ModuleError("module " + path + " lacks the export " + name);
        }
        return reinterpret_cast<void*>(symbol);
    };
    m_api.getVersionInfo = reinterpret_cast<korvel::GetVersionInfoFn>(find("GetVersionInfo"));
    m_api.installProtocol = reinterpret_cast<korvel::InstallProtocolFn>(find("InstallProtocol"));
    m_api.uninstallProtocol =
        reinterpret_cast<korvel::UninstallProtocolFn>(find("UninstallProtocol"));
}

PluginModule::~PluginModule() {
    if (m_handle) FreeLibrary(static_cast<HMODULE>(m_handle));
}

std::string DefaultModulePath() {
    wchar_t buffer[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    // A return equal to the buffer size means the path was cut off, so the bare file name is used
    // instead.
    if (n == 0 || n >= MAX_PATH) return "Korvel_Mewtocol.dll";
    const int length = static_cast<int>(n);
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, buffer, length, nullptr, 0, nullptr, nullptr);
    std::string exe(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, buffer, length, exe.data(), bytes, nullptr, nullptr);
    size_t slash = exe.find_last_of("\\/");
    return (slash == std::string::npos ? std::string(".") : exe.substr(0, slash)) +
           "\\Korvel_Mewtocol.dll";
}

}  // namespace korvelhost
