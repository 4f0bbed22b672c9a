/*
 * Blocks SIGHUP on construction, so that it stays pending instead of ending the process, and lets
 * Taken collect it later.
 */
#include "gateway/hangup.h"

#include <signal.h>

#include <ctime>

namespace korvelgw {
namespace {

sigset_t Hangup() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGHUP);
    return signals;
}

}  // namespace

HangupWatch::HangupWatch() {
    sigset_t signals = Hangup();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

bool HangupWatch::Taken() {
    sigset_t signals = Hangup();
    // A zero timeout makes this a poll: with nothing pending, sigtimedwait fails at once.
    timespec now{0, 0};
    return sigtimedwait(&signals, nullptr, &now) == SIGHUP;
}

}  // namespace korvelgw
