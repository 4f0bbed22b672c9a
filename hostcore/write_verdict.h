// How a write ended, the same for every face of the host (WriteOnce judges it): done only when
// the driver handed the request back once, done, with a command sent; refused when nothing may
// be sent; failed otherwise.
#pragma once

namespace korvelhost {

enum class WriteVerdict { kDone, kFailed, kRefused };

}  // namespace korvelhost
