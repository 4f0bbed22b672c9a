// SIGHUP, the request to read the configuration again (systemctl reload), kept for the gateway's
// main thread to take between two turns.
#pragma once

namespace korvelgw {

class HangupWatch {
  public:
    // Blocks SIGHUP in this thread and the threads it starts from here on; create it before them.
    HangupWatch();
    HangupWatch(const HangupWatch&) = delete;
    HangupWatch& operator=(const HangupWatch&) = delete;

    // True once for each SIGHUP that came since the last call (several at once count as one).
    bool Taken();
};

}  // namespace korvelgw
