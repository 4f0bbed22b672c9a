// The verbs of korvel-host, one file each. main parses the command line, loads the module and
// hands the verb what it needs.
#pragma once

#include <string>

#include "abi/protocol_interface.h"
#include "host/src/console.h"
#include "host/src/module.h"
#include "host/src/options.h"

namespace korvelhost {

// The process's exit status.
enum ExitCode : int {
    kExitOk = 0,
    kExitFailed = 1,    // the verb ran and did not get what it was for
    kExitBadInput = 2,  // something typed (a flag, a tag line, a value...) cannot be used
};

struct VerbContext {
    const Options& options;
    const DriverApi& api;
    const korvel::VersionInfo& version;
    int versionResult;  // what GetVersionInfo returned
    const std::string& modulePath;
    Console& console;
};

ExitCode RunPoll(const VerbContext& context);
ExitCode RunRead(const VerbContext& context);
ExitCode RunWrite(const VerbContext& context);
ExitCode RunScan(const VerbContext& context);
ExitCode RunSettings(const VerbContext& context);
ExitCode RunInfo(const VerbContext& context);
// Needs no module: reads and checks the tag file only.
ExitCode RunCheck(const Options& options, Console& console);
// In the gateway's library (gateway/); not in the Windows host.
ExitCode RunGateway(const VerbContext& context);

}  // namespace korvelhost
