// The verbs of korvel-host, one file each. main parses the command line, loads the module and
// hands the verb what it needs.
#pragma once

#include <string>

#include "abi/protocol_interface.h"
#include "cli/options.h"
#include "hostcore/console.h"
#include "hostcore/exit_code.h"
#include "hostcore/module.h"

namespace korvelhost {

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

}  // namespace korvelhost
