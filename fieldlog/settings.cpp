/*
 * Turns the INI text and the environment's folder into the settings in force, with a note for each
 * line it could not use. ResolveSettings is the way in: ReadIni converts the whole text to UTF-8,
 * walks it line by line and hands each key of the log section to ApplyKey, which writes straight
 * into the settings. The environment's folder is applied after that, and a relative folder is
 * resolved last, whichever source it came from. Bad input is told in the notes and leaves the
 * settings as they were.
 */
#include "fieldlog/settings.h"

#include <charconv>

#include "platform/files.h"
#include "platform/utf8.h"

namespace fieldlog {
namespace {

std::string_view Trim(std::string_view text) noexcept {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

bool IsBlank(char c) noexcept {
    return c == ' ' || c == '\t';
}

// A value as written after "=": "D:\my logs" in quotes (as paths with spaces are often written)
// without them, and without a comment after it. A comment begins with ';' or '#' after a blank,
// so that a folder may hold either ("D:\logs#2").
std::string_view ValueOf(std::string_view text) noexcept {
    text = Trim(text);
    if (text.size() >= 2 && text.front() == '"') {
        const size_t close = text.find('"', 1);
        // The "?" stands for a quote that is never closed: it is neither empty nor a comment sign,
        // so the test below fails and close is not used. Text after the closing quote that is no
        // comment also fails it, and the value is then read as unquoted, with its quotes kept.
        const std::string_view after =
            close != std::string_view::npos ? Trim(text.substr(close + 1)) : "?";
        if (after.empty() || after.front() == ';' || after.front() == '#') {
            return text.substr(1, close - 1);
        }
    }
    // For "5 ; five files" the sign at index 2 follows a blank, so "5 " is kept and trimmed to
    // "5". Starting at 1 keeps text[i - 1] within the value.
    for (size_t i = 1; i < text.size(); ++i) {
        if ((text[i] == ';' || text[i] == '#') && IsBlank(text[i - 1])) {
            return Trim(text.substr(0, i));
        }
    }
    return text;
}

// ASCII letters alone are folded, so the result does not depend on the process's locale.
char Lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameWord(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) return false;
    }
    return true;
}

// UTF-16LE (after its byte order mark) as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string FromUtf16Le(std::string_view bytes) {
    std::string out;
    auto unit = [&](size_t i) {
        return static_cast<uint32_t>(static_cast<unsigned char>(bytes[i]) |
                                     (static_cast<unsigned char>(bytes[i + 1]) << 8));
    };
    // Takes two bytes at a time; a single byte left at the end is ignored.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        uint32_t code = unit(i);
        if (code >= 0xD800 && code < 0xDC00 && i + 3 < bytes.size() && unit(i + 2) >= 0xDC00 &&
            unit(i + 2) < 0xE000) {
            // Each half of the pair carries 10 bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600. The second unit is used up here, hence the extra step of 2.
            code = 0x10000 + ((code - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
            i += 2;
        } else if (code >= 0xD800 && code < 0xE000) {
            code = 0xFFFD;
        }
        platform::AppendUtf8(out, code);
    }
    return out;
}

std::string AsUtf8(std::string_view text, std::string (*fromCodePage)(std::string_view)) {
    // The marks are tested before IsUtf8, because the UTF-8 mark is itself valid UTF-8. Left in
    // place it would stand before the first character, and a "[log]" on the first line would not
    // be seen as a section.
    if (text.starts_with("\xEF\xBB\xBF")) return std::string(text.substr(3));
    if (text.starts_with("\xFF\xFE")) return FromUtf16Le(text.substr(2));
    if (platform::IsUtf8(text)) return std::string(text);
    return fromCodePage != nullptr ? fromCodePage(text) : std::string(text);
}

std::optional<uint32_t> Number(std::string_view text, uint32_t low, uint32_t high) noexcept {
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits: "12k" stops before the end, while an empty text, a sign or a
    // number too large for 32 bits gives an error. All of them come back as no value, like a
    // number out of range.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (value < low || value > high) return std::nullopt;
    return value;
}

// The views point into the UTF-8 text that ReadIni holds, so an IniLine must not outlive that
// call. Where a line has no key and value, the whole line stands as the key.
struct IniLine {
    size_t nNumber;
    std::string_view key;
    std::string_view value;
};

void Note(LoadedSettings& loaded, const IniLine& line, std::string_view what) {
    loaded.notes.push_back(std::string(INI_FILE_NAME) + " line " + std::to_string(line.nNumber) +
                           ": " + std::string(what));
}

void ApplyKey(const IniLine& line, LoadedSettings& loaded) {
    LogSettings& settings = loaded.settings;
    const std::string value(line.value);
    if (SameWord(line.key, "folder")) {
        // An empty value is accepted and leaves the log off, unless the environment names a
        // folder.
        settings.strFolder = value;
    } else if (SameWord(line.key, "level")) {
        if (SameWord(line.value, LevelName(Level::kFailures))) {
            settings.level = Level::kFailures;
        } else if (SameWord(line.value, LevelName(Level::kFrames))) {
            settings.level = Level::kFrames;
        } else {
            Note(loaded, line, "level \"" + value + "\" is not failures or frames; failures kept");
        }
    } else if (SameWord(line.key, "file_size_kb")) {
        // With the default in force, "2" is below the minimum of 4, so 1024 stays and the note
        // says so. When a key is given twice, the later valid number wins.
        if (const auto size = Number(line.value, MIN_FILE_SIZE_KB, MAX_FILE_SIZE_KB)) {
            settings.nFileSizeKb = *size;
        } else {
            Note(loaded, line,
                 "file_size_kb \"" + value + "\" is not a number from " +
                     std::to_string(MIN_FILE_SIZE_KB) + " to " + std::to_string(MAX_FILE_SIZE_KB) +
                     "; " + std::to_string(settings.nFileSizeKb) + " kept");
        }
    } else if (SameWord(line.key, "files")) {
        if (const auto files = Number(line.value, MIN_FILES, MAX_FILES)) {
            settings.nFiles = *files;
        } else {
            Note(loaded, line,
                 "files \"" + value + "\" is not a number from " + std::to_string(MIN_FILES) +
                     " to " + std::to_string(MAX_FILES) + "; " + std::to_string(settings.nFiles) +
                     " kept");
        }
    } else {
        Note(loaded, line,
             "unknown key \"" + std::string(line.key) +
                 "\" ignored (known: folder, level, file_size_kb, files)");
    }
}

}  // namespace

void ReadIni(std::string_view text, LoadedSettings& loaded,
             std::string (*fromCodePage)(std::string_view)) {
    const std::string utf8 = AsUtf8(text, fromCodePage);
    std::string_view rest = utf8;
    bool inLog = false;
    bool inOther = false;  // in a section other than [log]: told once, at its name
    // Blank and comment lines are counted too, so the number in a note is the one an editor shows.
    for (size_t number = 1; !rest.empty(); ++number) {
        const size_t end = rest.find('\n');
        // Without a further line feed, end is npos and this takes all that is left. The CR of a CR
        // LF goes with Trim.
        const std::string_view raw = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const std::string_view line = Trim(raw);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            const std::string_view name = Trim(line.substr(1, line.find(']') - 1));
            // Without a "]" the name above is simply the rest of the line, so "[log" would pass as
            // log; the search for the bracket turns it into an unknown section. Text after the
            // bracket is ignored.
            inLog = line.find(']') != std::string_view::npos && SameWord(name, "log");
            inOther = !inLog;
            if (!inLog) {
                Note(loaded, {number, line, {}},
                     "unknown section " + std::string(line) + " ignored (known: [log])");
            }
            continue;
        }
        // Keys of a foreign section are passed over without a note each. A later [log] clears
        // inOther, and reading goes on there.
        if (inOther) continue;
        if (!inLog) {
            Note(loaded, {number, line, {}},
                 "\"" + std::string(line) + "\" stands outside the [log] section; ignored");
            continue;
        }
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            Note(loaded, {number, line, {}},
                 "\"" + std::string(line) + "\" is not key = value; ignored");
            continue;
        }
        ApplyKey({number, Trim(line.substr(0, equals)), ValueOf(line.substr(equals + 1))}, loaded);
    }
}

LoadedSettings ResolveSettings(const std::optional<std::string>& iniText,
                               std::string_view environmentFolder, std::string_view moduleFolder,
                               std::string (*fromCodePage)(std::string_view)) {
    LoadedSettings loaded;
    if (iniText) ReadIni(*iniText, loaded, fromCodePage);
    // A variable that is unset or holds only blanks must reach here as empty text, so that it does
    // not replace the INI's folder.
    const std::string_view folder = Trim(environmentFolder);
    if (!folder.empty()) loaded.settings.strFolder = std::string(folder);
    std::string& chosen = loaded.settings.strFolder;
    // An empty folder must stay empty: joined to the module's folder it would switch the log on.
    // When the module's folder is unknown, a relative folder is left as it is.
    if (!chosen.empty() && !IsAbsolutePath(chosen) && !moduleFolder.empty()) {
        chosen = JoinPath(moduleFolder, chosen);
    }
    return loaded;
}

std::string_view FolderOf(std::string_view path) noexcept {
#if defined(_WIN32)
    const size_t last = path.find_last_of("\\/");
#else
    const size_t last = path.rfind('/');
#endif
    if (last == std::string_view::npos) return {};
    // A separator at index 0 is the root itself and is kept: "/a.so" gives "/", while "/opt/a.so"
    // gives "/opt".
    return path.substr(0, last == 0 ? 1 : last);
}

std::string JoinPath(std::string_view folder, std::string_view name) {
    std::string path(folder);
    // A folder that already ends in a separator, such as the root, gets no second one; an empty
    // folder gives the name alone.
    if (!path.empty() && path.back() != '/' && path.back() != platform::PATH_SEPARATOR) {
        path += platform::PATH_SEPARATOR;
    }
    return path.append(name);
}

bool IsAbsolutePath(std::string_view path) noexcept {
#if defined(_WIN32)
    // "C:\logs", "\\server\share", "\logs" (the current drive's root).
    return (path.size() >= 2 && path[1] == ':') || path.starts_with('\\') || path.starts_with('/');
#else
    return path.starts_with('/');
#endif
}

}  // namespace fieldlog
