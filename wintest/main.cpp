// korvel_wintest DLL GROUP      runs the cases of one group against the DLL
// korvel_wintest DLL --list     lists the groups and their cases
// korvel_wintest DLL --measure-wait
// korvel_wintest DLL --picture NAME DIR   (see pictures.cpp)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "wintest/harness.h"
#include "wintest/module.h"

namespace wintest {

// Only the pointers are kept, so group and name must outlive the run, as string literals do.
struct Case {
    const char* group;
    const char* name;
    CaseFn run;
};

// The vector is built on the first call, so a registrar that runs during static initialization,
// before main, finds it ready whichever source file is initialized first.
std::vector<Case>& Cases() {
    static std::vector<Case> cases;
    return cases;
}

CaseRegistrar::CaseRegistrar(const char* group, const char* name, CaseFn run) {
    Cases().push_back({group, name, run});
}

namespace {
// Counts failed checks, not failed cases: one case can raise it several times.
int g_failures = 0;
}

// Returns to the caller, so a case goes on after a failed check unless something else ends it.
void Fail(const char* file, int line, const std::string& what) {
    ++g_failures;
    std::printf("  %s:%d: %s\n", file, line, what.c_str());
    std::fflush(stdout);
}

// The backslash is escaped too, so an escape in the output can't be confused with literal text: a
// CR becomes \x0D and a backslash \x5C.
std::string Printable(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        // Where char is signed, a byte such as 0xB0 would otherwise widen to a negative int and
        // print as FFFFFFB0.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            out += c;
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            out += escape;
        }
    }
    return out;
}

int MeasureWait();
int TakePicture(const std::string& name, const std::string& folder);

}  // namespace wintest

namespace {

std::wstring FromUtf8(const char* text) {
    return wintest::Wide(text);
}

// Returns the process exit code: 0 when all cases passed, 1 when at least one failed, 2 when the
// group has no cases.
int RunGroup(const std::string& group) {
    int passed = 0;
    int failed = 0;
    for (const wintest::Case& entry : wintest::Cases()) {
        if (group != entry.group) continue;
        const int before = wintest::g_failures;
        std::printf("[ RUN  ] %s.%s\n", entry.group, entry.name);
        // Flushed before the case starts, so that if the process dies inside it, the last line
        // still names the case.
        std::fflush(stdout);
        const double start = wintest::NowMs();
        try {
            // CaseAborted adds no failure of its own. The verdict compares g_failures with its
            // value before the case, so an abort shows as FAIL only if Fail was called before the
            // throw.
            entry.run();
        } catch (const wintest::CaseAborted&) {
        } catch (const std::exception& error) {
            wintest::Fail(__FILE__, __LINE__, std::string("exception: ") + error.what());
        }
        const bool ok = wintest::g_failures == before;
        std::printf("[ %s ] %s.%s (%.0f ms)\n", ok ? " OK " : "FAIL", entry.group, entry.name,
                    wintest::NowMs() - start);
        std::fflush(stdout);
        (ok ? passed : failed)++;
    }
    if (passed + failed == 0) {
        std::printf("no cases in group %s\n", group.c_str());
        return 2;
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // The scripts read this output; no CR before every LF.
    _setmode(_fileno(stdout), _O_BINARY);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s DLL GROUP|--list|--measure-wait|--picture NAME DIR\n",
                     argv[0]);
        return 2;
    }
    const std::string command = argv[2];
    // Listing needs only the registered cases, so it is answered before the DLL is loaded and
    // works with a path that can't be loaded.
    if (command == "--list") {
        for (const wintest::Case& entry : wintest::Cases()) {
            std::printf("%s.%s\n", entry.group, entry.name);
        }
        return 0;
    }
    try {
        wintest::LoadModule(FromUtf8(argv[1]));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.what());
        return 2;
    }
    std::printf("system code page %u\n", wintest::SystemCodePage());
    if (command == "--measure-wait") return wintest::MeasureWait();
    if (command == "--picture" && argc == 5) return wintest::TakePicture(argv[3], argv[4]);
    // Anything not matched above is taken as a group name, including --picture with the wrong
    // number of arguments.
    return RunGroup(command);
}
