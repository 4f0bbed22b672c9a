// How soon the sleeps of the calling thread end: a thread that serves a line sleeps to the
// character (the driver's looks while a reply comes, the quiet time after a reply).
#pragma once

namespace korvelhost {

// The calling thread's sleeps end when asked for, not up to the system's timer slack later
// (Linux: 50 µs by default, half a character at 115,200 baud, which the quiet time after a reply
// and each look of the driver would pay on top). The thread wakes as often as before. Windows
// has no such slack, where this does nothing.
void WakeOnTime() noexcept;

}  // namespace korvelhost
