// Ctrl-C and the requests to end the program (SIGINT and SIGTERM; on Windows the console's
// Ctrl-C, Ctrl-Break and close events), taken by the one thread that waits for them, so that the
// channel threads can close their drivers and ports before the program ends.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace korvelhost {

class InterruptWatch {
  public:
    // From here on, an interrupt no longer ends the process: it is kept for WaitFor. Create it
    // before starting other threads (on POSIX they inherit the blocked signals).
    InterruptWatch();
    // On Windows a console being closed waits for this: the run has cleaned up.
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // Waits up to `time`; true when an interrupt came.
    bool WaitFor(std::chrono::milliseconds time);
};

// A helper thread (the console's writer) that never takes an interrupt, even when started before
// the InterruptWatch: on POSIX such a thread would take Ctrl-C with the default action, and the
// process would end there, in the middle of a write, with no summary.
std::thread ThreadWithoutInterrupts(std::function<void()> body);

}  // namespace korvelhost
