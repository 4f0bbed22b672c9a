// What a channel's engine tells an observer while it works, for the plug-in's field log (the
// frames themselves are seen where the plug-in adapts the host's port). Calls
// come on the engine's thread in the middle of a transaction: an observer copies what it needs
// and returns at once; it never blocks, never throws and never calls back into the engine.
#pragma once

#include <cstdint>
#include <string_view>

#include "mewtocol/exchange.h"

namespace mewtocol {

class IEngineEvents {
  public:
    // An exchange failed (a block read, a one-shot read, a write, a probe).
    virtual void OnExchangeFailed(const ExchangeFailure& failure) noexcept = 0;
    // The controller refuses the words `first` to `last` of area `area` (an area code of
    // mewtocol/areas.h) with error `code`: their tags are left out of the round and retried
    // slowly. For contact areas the words are contact numbers.
    virtual void OnWordsSetAside(uint16_t area, uint16_t first, uint16_t last,
                                 uint8_t code) noexcept = 0;
    // Words set aside earlier were read again without refusal and are back in the round.
    virtual void OnWordsRestored(uint16_t area, uint16_t first, uint16_t last) noexcept = 0;

  protected:
    ~IEngineEvents() = default;
};

}  // namespace mewtocol
