/*
 * Routes the replaced operator new forms through TryAllocate, with malloc underneath; the throwing
 * forms turn its null into bad_alloc and the nothrow forms hand it on.
 */
#include <atomic>
#include <cstdlib>
#include <new>

#include "tests/unit/alloc_hook.h"

namespace {
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
std::atomic<long> g_failAfter{-1};
std::atomic<bool> g_failed{false};

void* TryAllocate(std::size_t size) noexcept {
    // Counted before the failure check, so an allocation made to fail counts too.
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1);
    const long remaining = g_failAfter.load(std::memory_order_relaxed);
    if (remaining >= 0) {
        if (remaining == 0) {
            // Failing switches itself off: after FailAfter(2) two allocations succeed, the third
            // fails and later ones succeed again.
            g_failAfter = -1;
            g_failed = true;
            return nullptr;
        }
        g_failAfter = remaining - 1;
    }
    // malloc(0) may return null, which would look like exhausted memory.
    return std::malloc(size == 0 ? 1 : size);
}

void* Allocate(std::size_t size) {
    if (void* p = TryAllocate(size)) return p;
    throw std::bad_alloc();
}
}  // namespace

namespace alloc_hook {
void StartCounting() noexcept {
    g_allocations = 0;
    g_counting = true;
}
long StopCounting() noexcept {
    g_counting = false;
    return g_allocations.load();
}
void FailAfter(long n) noexcept {
    // Switching off keeps the flag, so Failed() still answers after FailAfter(-1).
    if (n >= 0) g_failed = false;
    g_failAfter = n;
}
bool Failed() noexcept {
    return g_failed.load();
}
}  // namespace alloc_hook

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return TryAllocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return TryAllocate(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
