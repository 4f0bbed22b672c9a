// A thread and a monitor (a lock with one condition) for the field log's writer, the only thread
// the plug-in starts. The DLL is built with a compiler thread model that has no std::thread, so
// these come from the platform: Win32 threads, SRW locks and condition variables there, the
// standard library elsewhere.
#pragma once

#include <cstdint>
#include <memory>

namespace platform {

class CMonitor {
  public:
    CMonitor();  // throws std::bad_alloc
    ~CMonitor();
    CMonitor(const CMonitor&) = delete;
    CMonitor& operator=(const CMonitor&) = delete;

    void Lock() noexcept;
    void Unlock() noexcept;
    // With the lock held: lets go of it until Notify or until `milliseconds` passed, then holds
    // it again. May also return early, for no reason.
    void Wait(uint32_t milliseconds) noexcept;
    // Wakes a thread in Wait; the caller need not hold the lock.
    void Notify() noexcept;

  private:
    struct State;
    std::unique_ptr<State> m_pState;
};

class CMonitorLock {
  public:
    explicit CMonitorLock(CMonitor& monitor) noexcept : m_monitor(monitor) { m_monitor.Lock(); }
    ~CMonitorLock() { m_monitor.Unlock(); }
    CMonitorLock(const CMonitorLock&) = delete;
    CMonitorLock& operator=(const CMonitorLock&) = delete;

  private:
    CMonitor& m_monitor;
};

// One thread running `run(argument)`. It is joined, never left behind: Join waits for it, and so
// does the destructor. Never join from DllMain: the loader lock would deadlock it.
class CThread {
  public:
    CThread() noexcept = default;
    ~CThread() { Join(); }
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // False when no thread could be started (or one is running already).
    bool Start(void (*run)(void*), void* argument) noexcept;
    void Join() noexcept;
    bool IsRunning() const noexcept { return m_pHandle != nullptr; }

  private:
    void* m_pHandle = nullptr;  // a std::thread, or a HANDLE on Windows
};

}  // namespace platform
