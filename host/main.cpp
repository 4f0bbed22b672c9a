// korvel-host: the Korvel host runtime on the command line. Parses, loads the plug-in module and
// hands over to the verb.
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifndef _WIN32
#include "gateway/gateway_verb.h"
#endif
#include "cli/options.h"
#include "cli/verbs.h"
#include "host/builtin_sim.h"
#include "hostcore/console.h"
#include "hostcore/files.h"
#include "hostcore/module.h"
#include "hostcore/terminal.h"

using namespace korvelhost;

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    PrepareConsole();
    Console console("korvel-host");
    InstallBuiltInSimulator();
    ParseOutcome parsed = ParseCommandLine(CommandLineArguments(argc, argv));
    if (!parsed.options) {
        if (parsed.exitCode == 0) {
            console.Write(parsed.text);
        } else {
            console.Error(parsed.text);
        }
        return parsed.exitCode;
    }
    const Options& options = *parsed.options;
    if (options.verb == Verb::kCheck) return RunCheck(options, console);
    std::string path = options.module.empty() ? DefaultModulePath() : options.module;
    try {
        PluginModule module(path);
        korvel::VersionInfo version;
        std::memset(&version, 0, sizeof version);
        int versionResult = module.Api().getVersionInfo(&version);
        VerbContext context{options, module.Api(), version, versionResult, path, console};
        switch (options.verb) {
            case Verb::kPoll:
                return RunPoll(context);
            case Verb::kRead:
                return RunRead(context);
            case Verb::kWrite:
                return RunWrite(context);
            case Verb::kScan:
                return RunScan(context);
            case Verb::kSettings:
                return RunSettings(context);
            case Verb::kInfo:
                return RunInfo(context);
            case Verb::kCheck:
                return RunCheck(options, console);
            case Verb::kGateway:
#ifdef _WIN32
                console.Error(
                    "gateway: the MQTT gateway is not built into the Windows host; "
                    "run korvel-host gateway on Linux");
                return kExitBadInput;
#else
                return RunGateway(GatewayRun{options.configFile, options.check, options.trace,
                                             module.Api(), console});
#endif
        }
    } catch (const ModuleError& e) {
        console.Error(e.what());
        return kExitBadInput;
    } catch (const std::exception& e) {
        console.Error(e.what());
        return kExitFailed;
    }
    return kExitOk;
}
