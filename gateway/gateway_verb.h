// korvel-host gateway: what the program hands the gateway, and the run.
#pragma once

#include <string>

#include "hostcore/console.h"
#include "hostcore/exit_code.h"
#include "hostcore/module.h"

namespace korvelhost {

struct GatewayRun {
    std::string configFile;
    bool check = false;  // read and check the files only
    bool trace = false;  // every frame on standard error
    const DriverApi& api;
    Console& console;
};

ExitCode RunGateway(const GatewayRun& context);

}  // namespace korvelhost
