/*
 * Loads the plug-in with dlopen and resolves its three exports into the function table that
 * callers use. Those pointers are valid only while the PluginModule lives, since its destructor
 * unloads the library.
 */
#include "host/src/module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

namespace korvelhost {

PluginModule::PluginModule(const std::string& path) : path_(path) {
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* why = ::dlerror();
        throw ModuleError("cannot load module " + path + ": " + (why ? why : "unknown error"));
    }
    auto find = [&](const char* name) {
        ::dlerror();
        void* symbol = ::dlsym(handle_, name);
        // The destructor does not run when a constructor throws, so the library has to be closed
        // here.
        if (!symbol) {
            ::dlclose(handle_);
            handle_ = nullptr;
            throw ModuleError("module " + path + " lacks the export " + name);
        }
        return symbol;
    };
    api_.getVersionInfo = reinterpret_cast<korvel::GetVersionInfoFn>(find("GetVersionInfo"));
    api_.installProtocol = reinterpret_cast<korvel::InstallProtocolFn>(find("InstallProtocol"));
    api_.uninstallProtocol =
        reinterpret_cast<korvel::UninstallProtocolFn>(find("UninstallProtocol"));
}

PluginModule::~PluginModule() {
    if (handle_) ::dlclose(handle_);
}

std::string DefaultModulePath() {
    char buffer[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return "Korvel_Mewtocol.so";
    std::string exe(buffer, static_cast<size_t>(n));
    size_t slash = exe.rfind('/');
    // Looks beside the executable, not in the working directory: /opt/k/korvel-host gives
    // /opt/k/Korvel_Mewtocol.so.
    return (slash == std::string::npos ? std::string(".") : exe.substr(0, slash)) +
           "/Korvel_Mewtocol.so";
}

}  // namespace korvelhost
