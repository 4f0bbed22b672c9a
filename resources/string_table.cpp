#include "resources/string_table.h"

namespace resources {
namespace {

struct Entry {
    unsigned id;
    const char* text;
};

#define KORVEL_STRING(id, text) {id, text},
#define KORVEL_NAMED_STRING(name, text)
constexpr Entry kTable[] = {
#include "string_table_936.inc"
};
#undef KORVEL_STRING
#undef KORVEL_NAMED_STRING

#define KORVEL_STRING(id, text)
#define KORVEL_NAMED_STRING(name, text) constexpr char k##name[] = text;
#include "string_table_936.inc"
#undef KORVEL_STRING
#undef KORVEL_NAMED_STRING

}  // namespace

const char* FindString(unsigned id) noexcept {
    for (const Entry& entry : kTable) {
        if (entry.id == id) return entry.text;
    }
    return nullptr;
}

const platform::ResourceModule& Module() noexcept {
    static constexpr platform::ResourceModule kModule{"Korvel_Mewtocol", &FindString};
    return kModule;
}

const char* VersionDescription() noexcept {
    return kVERSION_DESCRIPTION;
}

}  // namespace resources
