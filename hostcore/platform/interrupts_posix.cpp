#include <signal.h>

#include <ctime>
#include <utility>

#include "hostcore/interrupts.h"

namespace korvelhost {
namespace {

sigset_t EndSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

}  // namespace

// The signals stay blocked afterwards: the program ends soon after the run anyway, and a second
// Ctrl-C during the summary must not cut it short.
InterruptWatch::InterruptWatch() {
    sigset_t signals = EndSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

InterruptWatch::~InterruptWatch() = default;

std::thread ThreadWithoutInterrupts(std::function<void()> body) {
    // The new thread inherits the mask: blocked from its first instruction on.
    sigset_t signals = EndSignals(), before;
    pthread_sigmask(SIG_BLOCK, &signals, &before);
    std::thread thread(std::move(body));
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return thread;
}

bool InterruptWatch::WaitFor(std::chrono::milliseconds time) {
    sigset_t signals = EndSignals();
    timespec ts{static_cast<time_t>(time.count() / 1000),
                static_cast<long>((time.count() % 1000) * 1000000)};
    int sig = sigtimedwait(&signals, nullptr, &ts);
    return sig == SIGINT || sig == SIGTERM;
}

}  // namespace korvelhost
