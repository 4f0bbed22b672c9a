// korvel-host settings: the driver's summary of a settings string, in the terminal's encoding.
#include <cstdlib>

#include "cli/verbs.h"
#include "hostcore/settings_string.h"
#include "hostcore/text.h"

namespace korvelhost {

ExitCode RunSettings(const VerbContext& context) {
    korvel::IProtocol* driver = context.api.installProtocol();
    if (!driver) {
        context.console.Error("InstallProtocol returned no driver object");
        return kExitFailed;
    }
    const std::string& settings = context.options.channels.front().settings;
    driver->SetSettings(settings.empty() ? kDefaultSettings : settings.c_str());
    // The text is ours from here on: it is read after the driver object is gone and released with
    // std::free below, once its converted form is held in `shown`.
    char* text = driver->GetSettingsText();
    // Done before the null check, so that the driver object is given back on both paths.
    context.api.uninstallProtocol(driver);
    if (!text) {
        context.console.Error("settings: the driver returned no text");
        return kExitFailed;
    }
    std::string shown = UnixLineEnds(Cp936ToTerminal(text));
    std::free(text);
    // An empty text stays empty and gets no line end of its own.
    if (!shown.empty() && shown.back() != '\n') shown += '\n';
    context.console.Write(shown);
    return kExitOk;
}

}  // namespace korvelhost
