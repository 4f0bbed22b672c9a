// The field log of the DLL on Windows: switched on by Korvel_Mewtocol.ini beside the DLL (run on
// a copy of the DLL in a folder of its own, see CMakeLists.txt), written to a folder with a
// Chinese name by wide paths, in UTF-8 whatever the system's code page, rotated by size and
// count. The file is read back line by line.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>
#include <vector>

#include "wintest/harness.h"
#include "wintest/module.h"

namespace wintest {
namespace {

std::wstring FolderOf(const std::wstring& path) {
    return path.substr(0, path.find_last_of(L"\\/"));
}

std::string Utf8(const std::wstring& wide) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                        nullptr, nullptr);
    return text;
}

void WriteFileBytes(const std::wstring& path, const std::string& bytes) {
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    REQUIRE(file != INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

std::string ReadFileBytes(const std::wstring& path) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "<missing>";
    std::string bytes;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0) bytes.append(buffer, n);
    CloseHandle(file);
    return bytes;
}

// The file's lines without their timestamps; a line without a well-formed timestamp or CR LF
// shows as such.
std::vector<std::string> LinesOf(const std::string& bytes) {
    std::vector<std::string> lines;
    for (size_t start = 0; start < bytes.size();) {
        const size_t end = bytes.find("\r\n", start);
        const std::string line = bytes.substr(start, end - start);
        const bool stamped = line.size() > 24 && line[4] == '-' && line[7] == '-' &&
                             line[10] == ' ' && line[13] == ':' && line[16] == ':' &&
                             line[19] == '.' && line[23] == ' ';
        lines.push_back(end == std::string::npos ? "unterminated: " + line
                        : stamped                ? line.substr(24)
                                                 : "no timestamp: " + line);
        if (end == std::string::npos) break;
        start = end + 2;
    }
    return lines;
}

std::vector<std::wstring> FilesIn(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            names.push_back(found.cFileName);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

// A frame as the log shows it: its CR as "<CR>".
std::string Shown(char direction, std::string frame) {
    if (!frame.empty() && frame.back() == '\r') frame.replace(frame.size() - 1, 1, "<CR>");
    return std::string{direction, ' '} + frame;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& each : lines) {
        if (each == line) return true;
    }
    return false;
}

// The INI beside the DLL and the log folder, removed again at the end.
struct LogPlace {
    explicit LogPlace(const std::wstring& name = L"korvel \u65E5\u5FD7") {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        folder = std::wstring(temp) + name + L" " + std::to_wstring(GetCurrentProcessId());
        ini = FolderOf(ModulePath()) + L"\\Korvel_Mewtocol.ini";
    }
    ~LogPlace() {
        DeleteFileW(ini.c_str());
        for (const std::wstring& name : FilesIn(folder))
            DeleteFileW((folder + L"\\" + name).c_str());
        RemoveDirectoryW(folder.c_str());
    }
    std::wstring folder;
    std::wstring ini;
};

}  // namespace

WT_CASE(field_log, ini_beside_the_dll_a_line_with_faults) {
    LogPlace place;
    // As Notepad saves it: UTF-8 without a byte order mark, CR LF.
    WriteFileBytes(place.ini, "; the field log\r\n[log]\r\nfolder = " + Utf8(place.folder) +
                                  "\r\nlevel = frames\r\nfile_size_kb = 4\r\nfiles = 2\r\n"
                                  "colour = red\r\n");
    Channel channel;
    channel.controller.nStation = 7;
    channel.controller.words = {{{"D", 100}, 0x1234}};
    // The scripted controller knows no RS command: it refuses it with error 42.
    channel.analogTags = {MakeTag("Level", "D:100:U16"), MakeTag("Preset", "SV:5:U16")};
    CDriver driver;
    driver.SetHost(&channel);
    driver.SetSettings("3 9600 1 8 0 7");
    REQUIRE(driver.Open() == 1);
    driver.Poll(nullptr);
    driver.Poll(nullptr);
    channel.controller.bSilent = true;
    driver.Poll(nullptr);
    channel.controller.bSilent = false;
    driver.Close();

    const std::wstring path = place.folder + L"\\Korvel_Mewtocol-COM3-07.log";
    const std::vector<std::string> lines = LinesOf(ReadFileBytes(path));
    REQUIRE(lines.size() >= 8);
    const std::string summary =
        "\u4E32\u53E3\u53F7: 3; \u6CE2\u7279\u7387: 9600; \u6821\u9A8C\u4F4D: "
        "\u5947\u6821\u9A8C; \u6570\u636E\u4F4D: 8; \u505C\u6B62\u4F4D: 1; \u7AD9\u53F7: 7";
    CHECK_EQ(lines[0], "open COM3 station 07: " + summary +
                           "; time-out 400 ms; log frames, 2 files of 4 KiB in " +
                           Utf8(place.folder));
    CHECK_EQ(lines[1],
             std::string("Korvel_Mewtocol.ini line 7: unknown key \"colour\" ignored (known: "
                         "folder, level, file_size_kb, files)"));
    CHECK_EQ(lines[2], Shown('>', Frame(7, "RDD0010000100")));
    CHECK_EQ(lines[3], Shown('<', Answer(channel.controller, Frame(7, "RDD0010000100"))));
    CHECK(lines[3].starts_with("< %07$RD3412"));
    CHECK(Contains(lines, Shown('>', Frame(7, "RS00050005"))));
    CHECK(Contains(lines, Shown('<', Answer(channel.controller, Frame(7, "RS00050005")))));
    const std::string refusal = "42 \u4E0D\u652F\u6301\u7684\u547D\u4EE4";  // not supported
    CHECK(Contains(lines, "failed RS00050005: controller_error " + refusal));
    CHECK(Contains(lines, "set aside SV5: error " + refusal + "; asked again every 60 s"));
    CHECK_EQ(lines.back(), "close COM3 station 07: " + summary);
    for (const std::string& line : lines)
        CHECK(!line.starts_with("no timestamp") && !line.starts_with("unterminated"));
}

WT_CASE(field_log, files_rotate_within_their_bound) {
    LogPlace place;
    WriteFileBytes(place.ini, "[log]\r\nfolder=" + Utf8(place.folder) +
                                  "\r\nlevel=frames\r\nfile_size_kb=4\r\nfiles=2\r\n");
    Channel channel;
    channel.analogTags = {MakeTag("Level", "D:100:U16")};
    CDriver driver;
    driver.SetHost(&channel);
    driver.SetSettings("3 9600 1 8 0 1");
    REQUIRE(driver.Open() == 1);
    // About 70 bytes a line, two lines a poll: 16 KiB, four files' worth.
    for (int i = 0; i < 120; ++i) driver.Poll(nullptr);
    driver.Close();

    const std::vector<std::wstring> files = FilesIn(place.folder);
    CHECK_EQ(files.size(), size_t{2});
    for (const std::wstring& name : files) {
        const std::string bytes = ReadFileBytes(place.folder + L"\\" + name);
        CHECK(bytes.size() <= 4096);
    }
    // The older file was full but for less than a line.
    CHECK(ReadFileBytes(place.folder + L"\\Korvel_Mewtocol-COM3-01.1.log").size() > 4000);
    const std::vector<std::string> newest =
        LinesOf(ReadFileBytes(place.folder + L"\\Korvel_Mewtocol-COM3-01.log"));
    REQUIRE(!newest.empty());
    CHECK(newest.back().starts_with("close COM3 station 01: "));
    const std::vector<std::string> older =
        LinesOf(ReadFileBytes(place.folder + L"\\Korvel_Mewtocol-COM3-01.1.log"));
    REQUIRE(!older.empty());
    CHECK(older.front().starts_with("> ") || older.front().starts_with("< "));
}

}  // namespace wintest

namespace wintest {

// An INI saved in the system's code page (an older Notepad's "ANSI"): a folder name in it that the
// code page holds is read right, 日志 on a Chinese system, ü on a Western one.
WT_CASE(field_log, ini_in_the_system_code_page) {
    const LogPlace place(SystemCodePage() == 936 ? L"korvel \u65E5\u5FD7" : L"korvel \u00FC");
    const std::wstring line = L"[log]\r\nfolder=" + place.folder + L"\r\n";
    const int size = WideCharToMultiByte(CP_ACP, 0, line.data(), static_cast<int>(line.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string ansi(static_cast<size_t>(size), '\0');
    BOOL lossy = FALSE;
    WideCharToMultiByte(CP_ACP, 0, line.data(), static_cast<int>(line.size()), ansi.data(), size,
                        nullptr, &lossy);
    REQUIRE(!lossy);
    WriteFileBytes(place.ini, ansi);
    Channel channel;
    CDriver driver;
    driver.SetHost(&channel);
    driver.SetSettings("4 9600 1 8 0 2");
    REQUIRE(driver.Open() == 1);
    driver.Close();
    const std::vector<std::string> lines =
        LinesOf(ReadFileBytes(place.folder + L"\\Korvel_Mewtocol-COM4-02.log"));
    REQUIRE(lines.size() == 2);
    CHECK(lines[0].ends_with("; log failures, 5 files of 1024 KiB in " + Utf8(place.folder)));
}

}  // namespace wintest
