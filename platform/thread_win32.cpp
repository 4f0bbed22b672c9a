#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <new>

#include "platform/thread.h"

namespace platform {

struct CMonitor::State {
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE condition = CONDITION_VARIABLE_INIT;
};

CMonitor::CMonitor() : m_pState(std::make_unique<State>()) {}
CMonitor::~CMonitor() = default;

void CMonitor::Lock() noexcept {
    AcquireSRWLockExclusive(&m_pState->lock);
}

void CMonitor::Unlock() noexcept {
    ReleaseSRWLockExclusive(&m_pState->lock);
}

void CMonitor::Wait(uint32_t milliseconds) noexcept {
    SleepConditionVariableSRW(&m_pState->condition, &m_pState->lock, milliseconds, 0);
}

void CMonitor::Notify() noexcept {
    WakeConditionVariable(&m_pState->condition);
}

namespace {

// A 32-bit host has little address space and may run dozens of channels: the writer needs far
// less than the default megabyte of stack.
constexpr SIZE_T kStackBytes = 256 * 1024;

struct StartInfo {
    void (*run)(void*);
    void* argument;
    HMODULE self;
};

DWORD WINAPI RunThread(void* parameter) {
    const StartInfo start = *static_cast<StartInfo*>(parameter);
    delete static_cast<StartInfo*>(parameter);
    start.run(start.argument);
    if (start.self != nullptr) FreeLibraryAndExitThread(start.self, 0);
    return 0;
}

}  // namespace

bool CThread::Start(void (*run)(void*), void* argument) noexcept {
    if (m_pHandle != nullptr) return false;
    // The thread holds a reference to the DLL while it runs and lets go of it as it ends, so
    // that its code stays mapped even should a host unload the DLL without closing the driver.
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       reinterpret_cast<LPCWSTR>(&RunThread), &self);
    auto* start = new (std::nothrow) StartInfo{run, argument, self};
    const HANDLE thread = start != nullptr
                              ? CreateThread(nullptr, kStackBytes, &RunThread, start,
                                             STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr)
                              : nullptr;
    if (thread == nullptr) {
        delete start;
        if (self != nullptr) FreeLibrary(self);
        return false;
    }
    m_pHandle = thread;
    return true;
}

void CThread::Join() noexcept {
    if (m_pHandle == nullptr) return;
    WaitForSingleObject(static_cast<HANDLE>(m_pHandle), INFINITE);
    CloseHandle(static_cast<HANDLE>(m_pHandle));
    m_pHandle = nullptr;
}

}  // namespace platform
