/*
 * Carries out the file operations with the wide Windows calls, converting each UTF-8 path first.
 * An append file keeps its HANDLE as an integer next to a running size; Open sets both, Write
 * advances the size, and Close resets them. The noexcept functions that convert a path catch what
 * the conversion throws and return false, since an exception leaving them would end the process.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/files.h"
#include "platform/text_win32.h"

namespace platform {
namespace {

// The integer -1 that marks a closed file has the same bits as INVALID_HANDLE_VALUE, so no open
// file can be mistaken for it.
HANDLE AsHandle(intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

bool IsFolder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // The failure value has every bit set, the directory bit included, so it must be ruled out
    // first or a missing path would pass as a folder.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

bool CAppendFile::Open(const std::string& path) noexcept {
    Close();
    try {
        // Shared for reading, renaming and deleting, so that a field engineer can open the log
        // while it is written and rotation can rename a file someone is reading.
        const HANDLE file = CreateFileW(WideFromUtf8(path).c_str(), FILE_APPEND_DATA,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return false;
        LARGE_INTEGER size{};
        m_nSize = GetFileSizeEx(file, &size) ? static_cast<uint64_t>(size.QuadPart) : 0;
        m_handle = reinterpret_cast<intptr_t>(file);
        return true;
    } catch (...) {
        return false;
    }
}

bool CAppendFile::Write(const char* bytes, size_t length) noexcept {
    if (!IsOpen()) return false;
    while (length > 0) {
        // WriteFile takes a 32-bit count, so a larger length goes out in pieces of at most 256
        // MiB: 600 MiB becomes 256, 256 and 88.
        const DWORD chunk = length > 0x10000000 ? 0x10000000 : static_cast<DWORD>(length);
        DWORD written = 0;
        if (!WriteFile(AsHandle(m_handle), bytes, chunk, &written, nullptr) || written == 0) {
            return false;
        }
        bytes += written;
        length -= written;
        m_nSize += written;
    }
    return true;
}

void CAppendFile::Close() noexcept {
    if (!IsOpen()) return;
    CloseHandle(AsHandle(m_handle));
    m_handle = kNoHandle;
    m_nSize = 0;
}

bool RenameFile(const std::string& from, const std::string& to) noexcept {
    try {
        return MoveFileExW(WideFromUtf8(from).c_str(), WideFromUtf8(to).c_str(),
                           MOVEFILE_REPLACE_EXISTING) != 0;
    } catch (...) {
        return false;
    }
}

bool RemoveFile(const std::string& path) noexcept {
    try {
        if (DeleteFileW(WideFromUtf8(path).c_str())) return true;
        // Read at once, before another call can replace the error code. A missing file or a
        // missing folder above it both mean the path is gone.
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    } catch (...) {
        return false;
    }
}

bool MakeFolders(const std::string& path) noexcept {
    try {
        const std::wstring wide = WideFromUtf8(path);
        if (IsFolder(wide)) return true;
        // Each folder from the top down; the drive ("C:") and a share's server name fail to be
        // created and are passed over.
        for (size_t end = wide.find_first_of(L"\\/", 1);;
             end = wide.find_first_of(L"\\/", end + 1)) {
            // "C:\logs\a" gives "C:", "C:\logs" and, when no separator is left, the whole path.
            const std::wstring folder = wide.substr(0, end);
            if (!folder.empty() && !IsFolder(folder)) CreateDirectoryW(folder.c_str(), nullptr);
            if (end == std::wstring::npos) break;
        }
        // Failures in the loop are not looked at; the state of the full path alone decides the
        // result.
        return IsFolder(wide);
    } catch (...) {
        return false;
    }
}

std::optional<std::string> ReadSmallFile(const std::string& path, size_t maxBytes) {
    const HANDLE file = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    std::string text;
    bool ok = true;
    char buffer[4096];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &n, nullptr)) ok = false;
        // A successful read of 0 bytes is the end of the file, which leaves ok true.
        if (!ok || n == 0) break;
        text.append(buffer, n);
        if (text.size() > maxBytes) {
            ok = false;
            break;
        }
    }
    CloseHandle(file);
    if (!ok) return std::nullopt;
    return text;
}

}  // namespace platform
