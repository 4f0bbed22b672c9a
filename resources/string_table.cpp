/*
 * Finds texts by number in tables the preprocessor builds: an .inc list is included under macros
 * that turn its entries either into table rows or into named constants. FindUtf8String searches a
 * compiled-in table on every platform; FindString does so except on Windows, where the module's
 * resources answer, and Module hands it on as a callback.
 */
#include "resources/string_table.h"

#include <span>

namespace resources {
namespace {

struct Entry {
    unsigned id;
    const char* text;
};

// Null means no such id, unlike an entry whose text is empty; of duplicate ids the first wins.
const char* Find(std::span<const Entry> table, unsigned id) noexcept {
    for (const Entry& entry : table) {
        if (entry.id == id) return entry.text;
    }
    return nullptr;
}

#define KORVEL_STRING(id, text) {id, text},
#define KORVEL_NAMED_STRING(name, text)
constexpr Entry kUtf8Table[] = {
#include "string_table_utf8.inc"
};
#undef KORVEL_STRING
#undef KORVEL_NAMED_STRING

#if !defined(_WIN32)
#define KORVEL_STRING(id, text) {id, text},
#define KORVEL_NAMED_STRING(name, text)
constexpr Entry kTable[] = {
#include "string_table_936.inc"
};
#undef KORVEL_STRING
#undef KORVEL_NAMED_STRING
#endif

#define KORVEL_STRING(id, text)
#define KORVEL_NAMED_STRING(name, text) constexpr char k##name[] = text;
#include "string_table_936.inc"
#undef KORVEL_STRING
#undef KORVEL_NAMED_STRING

}  // namespace

const char* FindString(unsigned id) noexcept {
#if defined(_WIN32)
    // The DLL's string table resources, generated from the same source as
    // the table the other builds compile in.
    return platform::LoadModuleString(id);
#else
    return Find(kTable, id);
#endif
}

const char* FindUtf8String(unsigned id) noexcept {
    return Find(kUtf8Table, id);
}

const platform::ResourceModule& Module() noexcept {
    static constexpr platform::ResourceModule kModule{"Korvel_Mewtocol", &FindString};
    return kModule;
}

const char* VersionDescription() noexcept {
    return kVERSION_DESCRIPTION;
}

}  // namespace resources
