// The DLL's boundary as a host meets it: exports, version record and resource, the settings
// summary bytes, and operations reached by slot with arguments of every width.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "wintest/harness.h"
#include "wintest/module.h"

namespace wintest {
namespace {

std::string Bytes(const uint8_t* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

std::wstring VersionString(const std::vector<uint8_t>& block, const wchar_t* name) {
    std::wstring path = L"\\StringFileInfo\\080403a8\\";
    path += name;
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), path.c_str(), &value, &length) || length == 0) return L"-";
    return static_cast<const wchar_t*>(value);
}

}  // namespace

WT_CASE(boundary, exports_by_undecorated_name) {
    for (const char* name : {"GetVersionInfo", "InstallProtocol", "UninstallProtocol"}) {
        CHECK(Export(name) != nullptr);
    }
    for (const char* name : {"_GetVersionInfo@4", "GetVersionInfo@4", "_InstallProtocol@0"}) {
        CHECK(Export(name) == nullptr);
    }
}

WT_CASE(boundary, version_record) {
    using GetVersionInfoFn = int (*)(uint8_t*);
    const auto get = reinterpret_cast<GetVersionInfoFn>(Export("GetVersionInfo"));
    REQUIRE(get != nullptr);
    uint8_t record[388 + 4];
    std::memset(record, 0xFF, sizeof record);
    CHECK_EQ(get(record), 0);

    CHECK_EQ(Bytes(record, 9), std::string("Mewtocol", 9));
    CHECK_EQ(Bytes(record + 9, 55), std::string(55, '\xFF'));
    // The description in code page 936, spelled out byte by byte.
    CHECK_EQ(Bytes(record + 64, 17), std::string("\xCB\xC9\xCF\xC2MEWTOCOL\xD0\xAD\xD2\xE9", 17));
    CHECK_EQ(record[81], 0xFF);
    CHECK_EQ(Bytes(record + 192, 18), std::string("Vemrak 2004.10.15", 18));
    CHECK_EQ(record[210], 0xFF);
    CHECK_EQ(Bytes(record + 256, 128), std::string(128, '\0'));
    CHECK_EQ(Bytes(record + 384, 4), std::string("\x08\x00\x01\x00", 4));
    // Nothing past the record is written.
    CHECK_EQ(Bytes(record + 388, 4), std::string(4, '\xFF'));
}

WT_CASE(boundary, version_resource) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(ModulePath().c_str(), &ignored);
    REQUIRE(size > 0);
    std::vector<uint8_t> block(size);
    REQUIRE(GetFileVersionInfoW(ModulePath().c_str(), 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    REQUIRE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    CHECK_EQ(fixed->dwFileVersionMS, 0x00010000u);
    CHECK_EQ(fixed->dwFileVersionLS, 0x00000001u);
    CHECK_EQ(fixed->dwProductVersionMS, 0x00010000u);
    CHECK_EQ(fixed->dwProductVersionLS, 0x00000001u);
    CHECK_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));

    WORD* translation = nullptr;
    REQUIRE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                           reinterpret_cast<void**>(&translation), &length));
    REQUIRE(length == 4);
    CHECK_EQ(translation[0], 0x0804);
    CHECK_EQ(translation[1], 936);

    CHECK_EQ(VersionString(block, L"FileDescription"), std::wstring(L"MEWTOCOL DLL"));
    CHECK_EQ(VersionString(block, L"InternalName"), std::wstring(L"MEWTOCOL"));
    CHECK_EQ(VersionString(block, L"OriginalFilename"), std::wstring(L"MEWTOCOL.DLL"));
    CHECK_EQ(VersionString(block, L"ProductName"), std::wstring(L"MEWTOCOL Dynamic Link Library"));
}

// The summary reaches the host as code page 936 on every system: this case runs under a Chinese
// and a Western code page.
WT_CASE(boundary, settings_summary_bytes) {
    struct Row {
        const char* settings;
        const char* summary;  // UTF-8
    };
    const Row rows[] = {
        {"",
         "串口号: 1\r\n波特率: 9600\r\n校验位: 无校验\r\n数据位: 8\r\n停止位: 1\r\n\r\n站号: "
         "0\r\n"},
        {"2 19200 1 8 0 1",
         "串口号: 2\r\n波特率: 19200\r\n校验位: 奇校验\r\n数据位: 8\r\n停止位: 1\r\n\r\n站号: "
         "1\r\n"},
        {"3 12345 7 9 2 255",
         "串口号: 3\r\n波特率: \r\n校验位: 无校验\r\n数据位: \r\n停止位: 2\r\n\r\n站号: 255\r\n"},
        {"4 115200 4 7 1 9",
         "串口号: 4\r\n波特率: 115200\r\n校验位: SPACE校验\r\n数据位: 7\r\n停止位: 1.5\r\n\r\n"
         "站号: 9\r\n"},
    };
    for (const Row& row : rows) {
        CDriver driver;
        driver.SetSettings(row.settings);
        CHECK_EQ(driver.GetSettingsText(), Cp936(row.summary));
    }
    // One line as raw bytes, so that a wrong conversion on both sides cannot agree.
    CDriver driver;
    const std::string text = driver.GetSettingsText();
    CHECK_EQ(text.substr(text.find("\xD0\xA3\xD1\xE9\xCE\xBB"), 14),
             std::string("\xD0\xA3\xD1\xE9\xCE\xBB: \xCE\xDE\xD0\xA3\xD1\xE9\r\n", 14));
}

// Operations with string, 32-bit and 16-bit arguments and results, by slot.
WT_CASE(boundary, plain_operations_by_slot) {
    CDriver driver;
    CHECK_EQ(driver.GetStoredText(), std::string(""));
    driver.SetStoredText("host's own \xB2\xE2\xCA\xD4 text");
    CHECK_EQ(driver.GetStoredText(), std::string("host's own \xB2\xE2\xCA\xD4 text"));
    driver.SetStoredText(nullptr);
    CHECK_EQ(driver.GetStoredText(), std::string(""));
    CHECK_EQ(driver.GetReserved(), 0);
    CHECK_EQ(driver.GetOpenCount(), 0);
    // Without a host, Open does nothing and calls nothing.
    CHECK_EQ(driver.Open(), 0);
    CHECK_EQ(driver.Close(), 1);
}

}  // namespace wintest
