// Builds without a window system: every dialog fails to open, which counts as cancelled.
#include "plugin/mewtocol_protocol.h"

namespace korvel {

config::IDialogs& PlatformDialogs() noexcept {
    return config::NoDialogs();
}

}  // namespace korvel
