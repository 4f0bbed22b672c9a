// Windows hands programs their command line and file names in UTF-16; the ANSI forms lose every
// character outside the system's code page (Chinese on code page 1252, much else on 936).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>

#include "hostcore/files.h"
#include "hostcore/platform/win32_error.h"

namespace korvelhost {

// Converts in two passes, first to learn the length and then to fill the string. An empty path and
// one that is not valid UTF-8 both give an empty result, which callers must treat as an invalid
// name.
std::wstring WidePath(const std::string& path) {
    const int length = static_cast<int>(path.size());
    const int n =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), length, nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), length, wide.data(), n);
    return wide;
}

// Takes the arguments from the system's UTF-16 command line; argv serves only when that cannot be
// split. Both ways leave out the program name.
std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return std::vector<std::string>(argv + 1, argv + argc);
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i) args.push_back(Utf8OfWide(wide[i]));
    LocalFree(wide);
    return args;
}

std::optional<std::string> ReadWholeFile(const std::string& path, std::string& bytes) {
    const std::wstring wide = WidePath(path);
    const DWORD attributes =
        wide.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(wide.c_str());
    // An empty wide path never reached GetFileAttributesW, so its error is named here instead of
    // being asked of the system.
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return "cannot open: " + SystemMessage(wide.empty() ? ERROR_INVALID_NAME : GetLastError());
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return std::string("is a folder, not a file");
    std::FILE* file = _wfopen(wide.c_str(), L"rb");
    if (!file) return "cannot open: " + SystemMessage(GetLastError());
    char buffer[4096];
    size_t n = 0;
    // `bytes` keeps its old content when opening fails, but after a failed read it holds the part
    // that was read.
    bytes.clear();
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
    // Must be asked before fclose, which ends the life of `file`.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return std::string("cannot read the file");
    return std::nullopt;
}

}  // namespace korvelhost
