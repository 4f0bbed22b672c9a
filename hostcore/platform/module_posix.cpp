/*
 * Loads the driver library with dlopen and looks up its three exports, so that a constructed
 * module has the whole table filled. Any failure throws and leaves nothing loaded. The library
 * stays mapped until the destructor, so pointers taken from the table must not be called after
 * that.
 */
#include "hostcore/module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

namespace korvelhost {

PluginModule::PluginModule(const std::string& path) {
    m_handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        const char* why = ::dlerror();
        throw ModuleError("cannot load module " + path + ": " + (why ? why : "unknown error"));
    }
    // The destructor does not run when the constructor throws, so a missing export has to close
    // the library here.
    auto find = [&](const char* name) {
        ::dlerror();
        void* symbol = ::dlsym(m_handle, name);
        if (!symbol) {
            ::dlclose(m_handle);
            m_handle = nullptr;
            throw ModuleError("module " + path + " lacks the export " + name);
        }
        return symbol;
    };
    m_api.getVersionInfo = reinterpret_cast<korvel::GetVersionInfoFn>(find("GetVersionInfo"));
    m_api.installProtocol = reinterpret_cast<korvel::InstallProtocolFn>(find("InstallProtocol"));
    m_api.uninstallProtocol =
        reinterpret_cast<korvel::UninstallProtocolFn>(find("UninstallProtocol"));
}

PluginModule::~PluginModule() {
    if (m_handle) ::dlclose(m_handle);
}

std::string DefaultModulePath() {
    char buffer[PATH_MAX];
    // readlink adds no terminator; the string is built from the returned length.
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return "Korvel_Mewtocol.so";
    std::string exe(buffer, static_cast<size_t>(n));
    size_t slash = exe.rfind('/');
    return (slash == std::string::npos ? std::string(".") : exe.substr(0, slash)) +
           "/Korvel_Mewtocol.so";
}

}  // namespace korvelhost
