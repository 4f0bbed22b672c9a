// The plug-in as a 32-bit Windows host sees it: a DLL loaded with LoadLibrary, three exports
// found by name, and a driver object whose operations are reached by their vtable slot and
// called in the member-function convention (object pointer in ECX, callee pops the arguments).
// Declared here from the binary interface's description, not from the project's headers, so that
// a wrong slot, argument size or convention in the plug-in shows as a failure.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "wintest/host_objects.h"

namespace wintest {

// GCC applies the member-function convention to plain function types as asked, but warns that
// they are no class members.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
template <typename R, typename... Args>
using MemberOperation = R(__attribute__((thiscall)) *)(void* self, Args...);
#pragma GCC diagnostic pop

// Driver operations by slot, counted from 0.
enum Slot : int {
    kOpen = 0,
    kClose,
    kPoll,
    kWriteValue,
    kSetHost,
    kSetTimeout,
    kSetSettings,
    kEditSettings,
    kGetSettingsText,
    kSetAnalogAddress,
    kEditAnalogAddress,
    kSetDigitalAddress,
    kEditDigitalAddress,
    kSetStoredText,
    kGetStoredText,
    kGetOpenCount,
    kLoadTags,
    kGetReserved,
};

// The DLL under test, loaded once per run (path from the command line).
void LoadModule(const std::wstring& path);
const std::wstring& ModulePath();
void* ModuleHandle();
void* Export(const char* name);

// One driver object from InstallProtocol, released with UninstallProtocol.
class CDriver {
  public:
    CDriver();
    ~CDriver();
    CDriver(const CDriver&) = delete;
    CDriver& operator=(const CDriver&) = delete;

    void* Object() const noexcept { return m_object; }

    int Open() { return Call<int>(kOpen); }
    int Close() { return Call<int>(kClose); }
    int Poll(Request* request) { return Call<int>(kPoll, request); }
    int WriteValue(Request* request) { return Call<int>(kWriteValue, request); }
    void SetHost(Channel* channel) { Call<void>(kSetHost, channel); }
    void SetTimeout(uint32_t milliseconds) { Call<void>(kSetTimeout, milliseconds); }
    void SetSettings(const char* text) { Call<void>(kSetSettings, text); }
    std::string EditSettings() { return Take(Call<char*>(kEditSettings)); }
    std::string GetSettingsText() { return Take(Call<char*>(kGetSettingsText)); }
    void SetAnalogAddress(const char* text) { Call<void>(kSetAnalogAddress, text); }
    std::string EditAnalogAddress() { return Take(Call<char*>(kEditAnalogAddress)); }
    void SetDigitalAddress(const char* text) { Call<void>(kSetDigitalAddress, text); }
    std::string EditDigitalAddress() { return Take(Call<char*>(kEditDigitalAddress)); }
    void SetStoredText(const char* text) { Call<void>(kSetStoredText, text); }
    std::string GetStoredText() { return Take(Call<char*>(kGetStoredText)); }
    uint16_t GetOpenCount() { return Call<uint16_t>(kGetOpenCount); }
    void LoadTags(uint16_t kind, const TagEntry* tags, uint16_t count, int append) {
        Call<void>(kLoadTags, kind, tags, count, append);
    }
    int GetReserved() { return Call<int>(kGetReserved); }

  private:
    template <typename R, typename... Args>
    R Call(int slot, Args... args) {
        void* const* vtable = *static_cast<void* const* const*>(m_object);
        return reinterpret_cast<MemberOperation<R, Args...>>(vtable[slot])(m_object, args...);
    }
    // Strings come back on the C run-time heap shared with the DLL (both use msvcrt.dll).
    static std::string Take(char* text);

    void* m_object = nullptr;
};

// Cases that drive both the "Chinese system" and the "Western system" runs use these to say
// which one they are in.
unsigned SystemCodePage();

// The UTF-8 text in code page 936, converted by the system (not by the build's tables).
std::string Cp936(const char* utf8);
std::wstring Wide(const char* utf8);

}  // namespace wintest
