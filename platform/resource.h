// Resource look-up as the platform would give it: string tables belong to a module, and look-ups
// go to the module made current on this thread. A plug-in makes its own module current for the
// length of an operation and restores the previous one on every way out (CResourceScope).
#pragma once

namespace platform {

struct ResourceModule {
    const char* szName;
    // The string with this id in the module's table, or null when it has none.
    const char* (*FindString)(unsigned id) noexcept;
};

// Makes `module` current on this thread until the scope ends, then restores the previous one.
class CResourceScope {
  public:
    explicit CResourceScope(const ResourceModule& module) noexcept;
    ~CResourceScope();
    CResourceScope(const CResourceScope&) = delete;
    CResourceScope& operator=(const CResourceScope&) = delete;

  private:
    const ResourceModule* m_pPrevious;
};

// The current module of this thread, or null.
const ResourceModule* CurrentResourceModule() noexcept;

// The string `id` from the current module; null when there is no current module or no such id.
const char* LoadResourceString(unsigned id) noexcept;

#if defined(_WIN32)
// The handle (HMODULE) of the module this code is linked into: the plug-in DLL, whose resources
// hold the string table and the dialog templates.
void* OwnModuleHandle() noexcept;

// The string `id` of the string table resources of the module this code is linked into (the
// plug-in DLL), converted to code page 936 whatever the system's code page is. Null when the
// module has no such string or it is empty. The text stays valid while the module is loaded.
const char* LoadModuleString(unsigned id) noexcept;
#endif

}  // namespace platform
