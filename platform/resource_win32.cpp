// String look-up from the string table resources of the module this code is linked into.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <map>
#include <string>

#include "platform/resource.h"

namespace platform {
namespace {

// Converted texts by id, filled on first use. Entries are never removed, so the pointers handed
// out stay valid while the module is loaded; hosts call from several threads.
SRWLOCK g_cacheLock = SRWLOCK_INIT;

std::map<unsigned, std::string>& Cache() {
    static std::map<unsigned, std::string> cache;
    return cache;
}

const char* Cached(unsigned id) noexcept {
    AcquireSRWLockShared(&g_cacheLock);
    const auto found = Cache().find(id);
    const char* text = found != Cache().end() ? found->second.c_str() : nullptr;
    ReleaseSRWLockShared(&g_cacheLock);
    return text;
}

}  // namespace

void* OwnModuleHandle() noexcept {
    // The module that holds this function; the host's reference count stays as it is.
    HMODULE module = nullptr;
    GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&OwnModuleHandle), &module);
    return module;
}

const char* LoadModuleString(unsigned id) noexcept {
    if (const char* text = Cached(id)) return text;

    // With a buffer size of 0 LoadStringW hands out the resource's own text, not terminated.
    const wchar_t* wide = nullptr;
    const int length = LoadStringW(static_cast<HMODULE>(OwnModuleHandle()), id,
                                   reinterpret_cast<LPWSTR>(&wide), 0);
    if (length <= 0 || wide == nullptr) return nullptr;
    const int size = WideCharToMultiByte(936, 0, wide, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return nullptr;
    try {
        std::string converted(static_cast<size_t>(size), '\0');
        WideCharToMultiByte(936, 0, wide, length, converted.data(), size, nullptr, nullptr);
        AcquireSRWLockExclusive(&g_cacheLock);
        const char* text = nullptr;
        try {
            text = Cache().try_emplace(id, std::move(converted)).first->second.c_str();
        } catch (...) {
        }
        ReleaseSRWLockExclusive(&g_cacheLock);
        return text;
    } catch (...) {
        return nullptr;
    }
}

}  // namespace platform
