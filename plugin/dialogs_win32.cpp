// Windows builds: the settings and address forms on real dialogs from the DLL's own templates.
#include "config/form_dialogs.h"
#include "platform/resource.h"
#include "plugin/mewtocol_protocol.h"
#include "ui/win32_toolkit.h"

namespace korvel {

config::IDialogs& PlatformDialogs() noexcept {
    // Neither holds state of a running dialog, so one pair serves every driver object and thread.
    // The templates are the DLL's own, found through its module handle: the host's resources
    // are never searched.
    static ui::CWin32Toolkit toolkit(platform::OwnModuleHandle());
    static config::CFormDialogs dialogs(toolkit);
    return dialogs;
}

}  // namespace korvel
