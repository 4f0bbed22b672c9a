// The unit-test program's own global allocation functions: they count allocations while counting
// is on, and can make the n-th allocation from now fail, to show what an operation does when
// memory runs out.
#pragma once

namespace alloc_hook {

void StartCounting() noexcept;
// Stops counting and returns the allocations counted since StartCounting.
long StopCounting() noexcept;
// The allocation after `n` more successful ones fails (operator new throws, the nothrow forms
// return null). A negative `n` turns failing off.
void FailAfter(long n) noexcept;
// True when an allocation was made to fail since the last FailAfter.
bool Failed() noexcept;

}  // namespace alloc_hook
