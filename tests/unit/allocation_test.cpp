// Block reads take nothing from the heap: every command and reply goes through the frame buffer.
// The global allocation functions of this test program count while a window is open.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "plugin/mewtocol_protocol.h"
#include "tests/support/fake_host.h"
#include "tests/support/quiet_host.h"

namespace {
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};

void* Allocate(std::size_t size) {
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using testing_support::FakeClock;
using testing_support::QuietHost;

TEST(Allocation, BlockReadsUseNoHeap) {
    FakeClock clock;
    QuietHost host;
    korvel::CMewtocolProtocol driver(clock);
    driver.SetHost(&host);
    driver.SetSettings("1 9600 1 8 0 1");
    ASSERT_EQ(driver.Open(), 1);
    ASSERT_EQ(driver.Poll(nullptr), 0);  // the first poll groups the tags

    g_allocations = 0;
    g_counting = true;
    int failures = 0;
    for (int i = 0; i < 1000; ++i) failures += driver.Poll(nullptr);
    g_counting = false;

    EXPECT_EQ(failures, 0);
    EXPECT_EQ(host.m_values, 21 * 1001);
    EXPECT_GT(host.m_reports, 0);
    EXPECT_EQ(g_allocations.load(), 0);
    driver.Close();
}

}  // namespace
