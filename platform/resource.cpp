/*
 * Keeps one current-module pointer per thread; nested scopes form a stack through the pointers
 * they save, so they must end in reverse order on the thread that made them.
 */
#include "platform/resource.h"

namespace platform {
namespace {
thread_local const ResourceModule* t_pCurrent = nullptr;
}

CResourceScope::CResourceScope(const ResourceModule& module) noexcept : m_pPrevious(t_pCurrent) {
    t_pCurrent = &module;
}

CResourceScope::~CResourceScope() {
    t_pCurrent = m_pPrevious;
}

const ResourceModule* CurrentResourceModule() noexcept {
    return t_pCurrent;
}

const char* LoadResourceString(unsigned id) noexcept {
    return t_pCurrent != nullptr ? t_pCurrent->FindString(id) : nullptr;
}

}  // namespace platform
