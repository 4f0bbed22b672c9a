// mewtocol-sim: a MEWTOCOL-COM controller on a pty or a loopback TCP port.
#include <pthread.h>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "sim/cli.h"
#include "sim/memory.h"
#include "sim/sim.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    mewsim::CommandLine cl = mewsim::ParseCommandLine(args);
    if (!cl.error.empty()) {
        std::fprintf(stderr, "mewtocol-sim: %s\n", cl.error.c_str());
        return 2;
    }
    if (cl.help) {
        std::fputs(mewsim::Usage().c_str(), stdout);
        return 0;
    }

    // Blocked before the serving thread starts, so that it inherits the mask and only sigwait
    // below sees the signals.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    std::unique_ptr<mewsim::PtySimulator> pty;
    std::unique_ptr<mewsim::TcpSimulator> tcp;
    try {
        if (cl.tcp) {
            tcp = std::make_unique<mewsim::TcpSimulator>(cl.options, cl.host, cl.port);
            std::printf("ready tcp %s:%u\n", tcp->Host().c_str(), unsigned{tcp->Port()});
        } else {
            pty = std::make_unique<mewsim::PtySimulator>(cl.options);
            std::printf("ready pty %s\n", pty->DevicePath().c_str());
        }
        std::fflush(stdout);
    } catch (const mewsim::ConfigError& e) {
        std::fprintf(stderr, "mewtocol-sim: %s\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mewtocol-sim: %s\n", e.what());
        return 1;
    }

    // SIGUSR1 switches the --silent stations on and off: a controller that dies and comes back.
    bool silent = true;
    for (;;) {
        int sig = 0;
        sigwait(&stop, &sig);
        if (sig != SIGUSR1) break;
        silent = !silent;
        for (uint8_t station : cl.options.silent) {
            if (tcp) tcp->SetSilent(station, silent);
            if (pty) pty->SetSilent(station, silent);
        }
    }
    return 0;  // the simulators stop their threads as they go out of scope
}
