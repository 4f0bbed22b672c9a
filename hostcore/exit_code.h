// The process's exit status, the same for every verb of the program.
#pragma once

namespace korvelhost {

enum ExitCode : int {
    kExitOk = 0,
    kExitFailed = 1,    // the verb ran and did not get what it was for
    kExitBadInput = 2,  // something typed (a flag, a tag line, a value...) cannot be used
};

}  // namespace korvelhost
