// The few file operations the field log needs, on paths in UTF-8 (wide paths on Windows, so that
// a Chinese folder name works whatever the system's code page is).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// A file opened for appending; others may read, rename or delete it meanwhile.
class CAppendFile {
  public:
    CAppendFile() noexcept = default;
    ~CAppendFile() { Close(); }
    CAppendFile(const CAppendFile&) = delete;
    CAppendFile& operator=(const CAppendFile&) = delete;

    // Opens or creates `path`; false when it cannot be written.
    bool Open(const std::string& path) noexcept;
    // The file's size when opened plus what was written since.
    uint64_t Size() const noexcept { return m_nSize; }
    // False when not everything was written (a full disk, a lost share).
    bool Write(const char* bytes, size_t length) noexcept;
    void Close() noexcept;
    bool IsOpen() const noexcept { return m_handle != kNoHandle; }

  private:
    static constexpr intptr_t kNoHandle = -1;
    intptr_t m_handle = kNoHandle;  // a descriptor, or a HANDLE on Windows
    uint64_t m_nSize = 0;
};

// Renames `from` to `to`, replacing `to`.
bool RenameFile(const std::string& from, const std::string& to) noexcept;
// True when `path` is gone afterwards (also when it never was there).
bool RemoveFile(const std::string& path) noexcept;
// Creates the folder and the folders above it that are missing; true when it exists afterwards.
bool MakeFolders(const std::string& path) noexcept;
// The whole file when it exists and holds at most `maxBytes`; nothing otherwise.
std::optional<std::string> ReadSmallFile(const std::string& path, size_t maxBytes);

// The separator of folder names in paths of this platform.
#if defined(_WIN32)
inline constexpr char PATH_SEPARATOR = '\\';
#else
inline constexpr char PATH_SEPARATOR = '/';
#endif

}  // namespace platform
