// How the driver object reaches its two dialogs. The plug-in asks only "edit these values, did
// the user confirm?"; what the dialogs show and how is the forms' and the toolkit's business.
#pragma once

#include <cstdint>

#include "config/settings.h"

namespace config {

// An address as the address dialog edits it; codes as in address strings, 0 for none.
struct AddressFields {
    uint16_t nArea = 0;
    uint16_t nWord = 0;
    uint16_t nBit = 0;
    uint16_t nType = 0;
};

class IDialogs {
  public:
    // True when the user confirmed with OK; then `settings` holds the dialog's six values.
    // False (Cancel, or no dialog could be shown): `settings` is unchanged.
    virtual bool EditSettings(CommSettings& settings) = 0;
    // The same for one tag's address; `kind` is KIND_ANALOG or KIND_DIGITAL.
    virtual bool EditAddress(uint16_t kind, AddressFields& fields) = 0;

  protected:
    ~IDialogs() = default;
};

// A build without a window system: every dialog fails to open, which counts as cancelled.
IDialogs& NoDialogs() noexcept;

}  // namespace config
