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

namespace {

ExitCode RunGatewayVerb(const VerbContext& context) {
#ifdef _WIN32
    // The verb exists on Windows too, so that the user gets this explanation and a bad-input exit
    // code instead of an unknown verb.
    context.console.Error(
        "gateway: the MQTT gateway is not built into the Windows host; "
        "run korvel-host gateway on Linux");
    return kExitBadInput;
#else
    const Options& options = context.options;
    return RunGateway(
        GatewayRun{options.configFile, options.check, options.trace, context.api, context.console});
#endif
}

// The verbs that run on the loaded module; check needs none and runs before it is loaded.
struct VerbRun {
    Verb verb;
    ExitCode (*run)(const VerbContext& context);
};

// RunWithModule looks the verb up here. A new verb that needs the module needs a row, or the loop
// finds nothing and the program ends with kExitOk.
constexpr VerbRun kRuns[] = {
    {Verb::kPoll, RunPoll},           {Verb::kRead, RunRead},         {Verb::kWrite, RunWrite},
    {Verb::kScan, RunScan},           {Verb::kSettings, RunSettings}, {Verb::kInfo, RunInfo},
    {Verb::kGateway, RunGatewayVerb},
};

ExitCode RunWithModule(const Options& options, Console& console) {
    std::string path = options.module.empty() ? DefaultModulePath() : options.module;
    try {
        // The module must stay loaded while the verb runs, since the context carries its API.
        // Returning from inside the try block ensures this.
        PluginModule module(path);
        korvel::VersionInfo version;
        // Zeroed first, so fields the plug-in leaves alone read as zero. The call's result goes to
        // the verb along with the structure.
        std::memset(&version, 0, sizeof version);
        int versionResult = module.Api().getVersionInfo(&version);
        VerbContext context{options, module.Api(), version, versionResult, path, console};
        for (const VerbRun& entry : kRuns) {
            if (entry.verb == options.verb) return entry.run(context);
        }
    } catch (const ModuleError& e) {
        console.Error(e.what());
        // A module that cannot be loaded counts as bad input; other exceptions that escape a verb
        // count as a failed run.
        return kExitBadInput;
    } catch (const std::exception& e) {
        console.Error(e.what());
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    // Adopts the locale of the user's environment; a C program otherwise starts in the "C" locale.
    std::setlocale(LC_ALL, "");
    PrepareConsole();
    Console console("korvel-host");
    // Has to happen before a verb runs, because a verb may open the simulator as its device.
    InstallBuiltInSimulator();
    ParseOutcome parsed = ParseCommandLine(CommandLineArguments(argc, argv));
    if (!parsed.options) {
        // No options with exit code 0 means the parser has text to show rather than an error, so
        // it goes out as normal output.
        if (parsed.exitCode == 0) {
            console.Write(parsed.text);
        } else {
            console.Error(parsed.text);
        }
        return parsed.exitCode;
    }
    const Options& options = *parsed.options;
    if (options.verb == Verb::kCheck) return RunCheck(options, console);
    return RunWithModule(options, console);
}
