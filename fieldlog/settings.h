// The field log's settings: where its files go, what it writes, how much it keeps. They come from
// the [log] section of Korvel_Mewtocol.ini beside the DLL and from the environment variable
// KORVEL_MEWTOCOL_LOG, which names the folder. Pure logic: the caller reads the file and the
// variable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fieldlog {

inline constexpr const char* INI_FILE_NAME = "Korvel_Mewtocol.ini";
inline constexpr const char* ENVIRONMENT_VARIABLE = "KORVEL_MEWTOCOL_LOG";

enum class Level : uint8_t {
    kFailures,  // opening and closing, status reports, failed exchanges, addresses set aside
    kFrames,    // all that, and every command and reply
};
// "failures", "frames": the level's word in the INI and in the log.
constexpr const char* LevelName(Level level) noexcept {
    return level == Level::kFrames ? "frames" : "failures";
}

inline constexpr uint32_t MIN_FILE_SIZE_KB = 4;
inline constexpr uint32_t MAX_FILE_SIZE_KB = 1024 * 1024;
inline constexpr uint32_t DEFAULT_FILE_SIZE_KB = 1024;
inline constexpr uint32_t MIN_FILES = 1;
inline constexpr uint32_t MAX_FILES = 100;
inline constexpr uint32_t DEFAULT_FILES = 5;

struct LogSettings {
    std::string strFolder;  // UTF-8; empty: the log is off
    Level level = Level::kFailures;
    uint32_t nFileSizeKb = DEFAULT_FILE_SIZE_KB;  // one file at most
    uint32_t nFiles = DEFAULT_FILES;              // files kept, the one being written included

    bool IsOn() const noexcept { return !strFolder.empty(); }
    uint64_t FileSizeBytes() const noexcept { return uint64_t{nFileSizeKb} * 1024; }
};

// Settings and what was wrong with their sources: one note a line, for the log to tell.
struct LoadedSettings {
    LogSettings settings;
    std::vector<std::string> notes;
};

// Reads the [log] section of an INI text into `loaded` (keys folder, level, file_size_kb, files;
// case does not matter, a line that starts with ';' or '#' is a comment, and so is what follows
// ';' or '#' after a blank in a value; another section, or a key before [log], is noted and
// ignored). UTF-8, with or without a
// byte order mark, and UTF-16LE with its mark are read as such; other bytes that are not UTF-8 are
// taken as the system's code page through `fromCodePage`. An unknown key or a bad value changes
// nothing and adds a note; nothing stops the driver.
void ReadIni(std::string_view text, LoadedSettings& loaded,
             std::string (*fromCodePage)(std::string_view));

// The settings in force: the INI's (when there is one), then the environment variable's folder,
// which switches the log on and wins over the INI's folder. A relative folder is taken from the
// DLL's folder `moduleFolder`.
LoadedSettings ResolveSettings(const std::optional<std::string>& iniText,
                               std::string_view environmentFolder, std::string_view moduleFolder,
                               std::string (*fromCodePage)(std::string_view));

// The folder part of a path (without its last separator), empty when there is none.
std::string_view FolderOf(std::string_view path) noexcept;
// `folder` and `name` joined with one separator.
std::string JoinPath(std::string_view folder, std::string_view name);
bool IsAbsolutePath(std::string_view path) noexcept;

}  // namespace fieldlog
