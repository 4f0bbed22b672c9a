/*
 * Supplies one shared dialog object that refuses each edit, so callers see a cancel and keep their
 * values.
 */
#include "config/dialogs.h"

namespace config {
namespace {

class CNoDialogs final : public IDialogs {
  public:
    bool EditSettings(CommSettings&) override { return false; }
    bool EditAddress(uint16_t, AddressFields&) override { return false; }
};

}  // namespace

IDialogs& NoDialogs() noexcept {
    static CNoDialogs dialogs;
    return dialogs;
}

}  // namespace config
