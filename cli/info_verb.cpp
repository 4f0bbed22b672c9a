// korvel-host info: the driver's version record.
#include "cli/verbs.h"
#include "hostcore/text.h"

namespace korvelhost {

// The fields are printed before the result of GetVersionInfo is looked at, so a nonzero result
// does not hide them: it adds an error line with the code and makes the verb fail.
ExitCode RunInfo(const VerbContext& context) {
    const korvel::VersionInfo& info = context.version;
    Console& console = context.console;
    console.Out("module:      " + context.modulePath);
    // sizeof gives the field's capacity only as long as the member is an array; a pointer would
    // pass its own size.
    console.Out("name:        " + std::string(FieldText(info.szName, sizeof info.szName)));
    console.Out("description: " +
                Cp936ToTerminal(FieldText(info.szDescription, sizeof info.szDescription)));
    console.Out("release:     " + std::string(FieldText(info.szRelease, sizeof info.szRelease)));
    console.Out("values:      " + std::to_string(info.nValueA) + " " +
                std::to_string(info.nValueB));
    if (context.versionResult != 0) {
        console.Error("GetVersionInfo returned " + std::to_string(context.versionResult));
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace korvelhost
