/*
 * Builds the monitor and the thread on the standard library, with the mutex, condition and thread
 * object kept behind pointers so that the header names none of them.
 */
#include "platform/thread.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform {

struct CMonitor::State {
    std::mutex mutex;
    std::condition_variable condition;
};

CMonitor::CMonitor() : m_pState(std::make_unique<State>()) {}
CMonitor::~CMonitor() = default;

void CMonitor::Lock() noexcept {
    m_pState->mutex.lock();
}

void CMonitor::Unlock() noexcept {
    m_pState->mutex.unlock();
}

void CMonitor::Wait(uint32_t milliseconds) noexcept {
    // The caller holds the lock; the unique_lock borrows it for the wait and gives it back held.
    std::unique_lock<std::mutex> lock(m_pState->mutex, std::adopt_lock);
    m_pState->condition.wait_for(lock, std::chrono::milliseconds(milliseconds));
    // Without this the unique_lock would unlock the mutex on leaving, and the caller's own Unlock
    // would release a lock it no longer holds.
    lock.release();
}

void CMonitor::Notify() noexcept {
    m_pState->condition.notify_one();
}

bool CThread::Start(void (*run)(void*), void* argument) noexcept {
    if (m_pHandle != nullptr) return false;
    try {
        m_pHandle = new std::thread(run, argument);
    } catch (...) {
        m_pHandle = nullptr;
    }
    return m_pHandle != nullptr;
}

void CThread::Join() noexcept {
    if (m_pHandle == nullptr) return;
    auto* thread = static_cast<std::thread*>(m_pHandle);
    thread->join();
    // The join must come first: destroying a std::thread that is still joinable ends the program.
    delete thread;
    m_pHandle = nullptr;
}

}  // namespace platform
