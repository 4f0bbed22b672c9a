// The plug-in module, loaded with dlopen (LoadLibrary on Windows). The host reaches the driver only
// through the three exports and the interfaces they hand out.
#pragma once

#include <stdexcept>
#include <string>

#include "abi/protocol_interface.h"

namespace korvelhost {

class ModuleError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The three exports. Tests fill it with a driver of their own.
struct DriverApi {
    korvel::GetVersionInfoFn getVersionInfo = nullptr;
    korvel::InstallProtocolFn installProtocol = nullptr;
    korvel::UninstallProtocolFn uninstallProtocol = nullptr;
};

class PluginModule {
  public:
    // Throws ModuleError when the file cannot be loaded or lacks an export.
    explicit PluginModule(const std::string& path);
    ~PluginModule();
    PluginModule(const PluginModule&) = delete;
    PluginModule& operator=(const PluginModule&) = delete;

    const DriverApi& Api() const noexcept { return m_api; }

  private:
    void* m_handle = nullptr;
    DriverApi m_api;
};

// Korvel_Mewtocol.so (Korvel_Mewtocol.dll) in the directory of the running executable.
std::string DefaultModulePath();

}  // namespace korvelhost
