// Calling convention of the interface operations and linkage of the three exports.
//
// On 32-bit Windows the host calls the driver's operations as C++ member functions of its own
// compiler (this pointer in ECX, callee pops); the exports are plain C functions found by their
// undecorated names. Elsewhere both are the platform's default.
#pragma once

#if defined(_WIN32) && defined(__i386__)
#define KORVEL_CALL __thiscall
#else
#define KORVEL_CALL
#endif

#if defined(_WIN32)
// Exported by name through the module definition file.
#define KORVEL_EXPORT extern "C"
#else
#define KORVEL_EXPORT extern "C" __attribute__((visibility("default")))
#endif
