// Command line of the standalone mewtocol-sim.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/sim.h"

namespace mewsim {

struct CommandLine {
    SimOptions options;
    bool tcp = false;  // else a pty
    std::string host;
    uint16_t port = 0;
    bool help = false;
    std::string error;  // non-empty: bad command line, the one-line message to print
};

// Flags take their value as the next argument or after "=" ("--baud 9600", "--baud=9600").
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The --help text.
std::string Usage();

}  // namespace mewsim
