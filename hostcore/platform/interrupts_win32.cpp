#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <utility>

#include "hostcore/interrupts.h"

namespace korvelhost {
namespace {

// The console calls the handler on a thread of its own; the events carry the news across.
HANDLE g_interrupted = nullptr;  // set by the handler, taken by WaitFor
HANDLE g_cleanedUp = nullptr;    // set when the run is over

BOOL WINAPI OnConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            SetEvent(g_interrupted);
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            // The process ends when the handler returns: give the run time to close the driver
            // and the port (Windows allows about five seconds).
            SetEvent(g_interrupted);
            WaitForSingleObject(g_cleanedUp, 4500);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

InterruptWatch::InterruptWatch() {
    if (!g_interrupted) g_interrupted = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!g_cleanedUp) g_cleanedUp = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ResetEvent(g_interrupted);
    ResetEvent(g_cleanedUp);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

// The handler stays: as on POSIX, a second Ctrl-C during the summary must not cut it short.
InterruptWatch::~InterruptWatch() {
    SetEvent(g_cleanedUp);
}

bool InterruptWatch::WaitFor(std::chrono::milliseconds time) {
    return WaitForSingleObject(g_interrupted, static_cast<DWORD>(time.count())) == WAIT_OBJECT_0;
}

// The console's events come on a thread of the system's: any other thread is safe as it is.
std::thread ThreadWithoutInterrupts(std::function<void()> body) {
    return std::thread(std::move(body));
}

}  // namespace korvelhost
