/*
 * Loads the DLL under test, looks up its exports by name and converts test text between UTF-8,
 * UTF-16 and code page 936. LoadModule has to succeed before a CDriver is created, because the
 * export lookups use the module handle it stores. Each CDriver then holds one object from
 * InstallProtocol and hands it back through UninstallProtocol when destroyed.
 */
#include "wintest/module.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdlib>
#include <stdexcept>

namespace wintest {
namespace {

HMODULE g_module = nullptr;
std::wstring g_path;

using InstallFn = void* (*)();
using UninstallFn = void (*)(void*);

}  // namespace

void LoadModule(const std::wstring& path) {
    g_path = path;
    g_module = LoadLibraryW(path.c_str());
    if (g_module == nullptr) {
        throw std::runtime_error("LoadLibrary failed, error " + std::to_string(GetLastError()));
    }
}

const std::wstring& ModulePath() {
    return g_path;
}
void* ModuleHandle() {
    return g_module;
}

void* Export(const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(g_module, name));
}

// If this throws, the destructor doesn't run, so UninstallProtocol is not called for a missing
// object.
CDriver::CDriver() {
    const auto install = reinterpret_cast<InstallFn>(Export("InstallProtocol"));
    if (install == nullptr) throw std::runtime_error("no InstallProtocol");
    m_object = install();
    if (m_object == nullptr) throw std::runtime_error("InstallProtocol returned null");
}

CDriver::~CDriver() {
    reinterpret_cast<UninstallFn>(Export("UninstallProtocol"))(m_object);
}

// Takes ownership of text and frees it after copying. Null becomes a visible marker, so a case can
// tell it from an empty string.
std::string CDriver::Take(char* text) {
    if (text == nullptr) return "<null>";
    std::string copy(text);
    std::free(text);
    return copy;
}

unsigned SystemCodePage() {
    return GetACP();
}

std::wstring Wide(const char* utf8) {
    // Length -1 makes the size include the terminator, so "" gives 1 and 0 means failure; the
    // terminator is cut off again below.
    const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
    if (size <= 0) throw std::runtime_error("not UTF-8");
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide.data(), size);
    wide.resize(static_cast<size_t>(size) - 1);
    return wide;
}

std::string Cp936(const char* utf8) {
    const std::wstring wide = Wide(utf8);
    // WideCharToMultiByte rejects a length of 0, so empty text is answered here.
    if (wide.empty()) return {};
    const int length = static_cast<int>(wide.size());
    BOOL lossy = FALSE;
    const int size = WideCharToMultiByte(936, 0, wide.data(), length, nullptr, 0, nullptr, &lossy);
    std::string text(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(936, 0, wide.data(), length, text.data(), size, nullptr, &lossy);
    if (lossy) throw std::runtime_error("not representable in code page 936");
    return text;
}

}  // namespace wintest
