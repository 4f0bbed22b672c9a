# Cross build for 32-bit Windows with Debian's mingw-w64 (package g++-mingw-w64-i686).
#
# The "win32" thread model of the compiler, not "posix": the posix one makes every program
# depend on winpthread, and the plug-in starts no threads of its own. korvel-host does start
# threads, which this compiler's "win32" model lacks (std::thread, std::mutex), so its build
# passes KORVEL_MINGW_THREADS=posix and links winpthread in statically.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

if(NOT KORVEL_MINGW_THREADS)
  set(KORVEL_MINGW_THREADS win32)
endif()
set(KORVEL_MINGW_PREFIX i686-w64-mingw32)
find_program(CMAKE_CXX_COMPILER NAMES ${KORVEL_MINGW_PREFIX}-g++-${KORVEL_MINGW_THREADS} REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${KORVEL_MINGW_PREFIX}-windres REQUIRED)
find_program(KORVEL_OBJDUMP NAMES ${KORVEL_MINGW_PREFIX}-objdump REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${KORVEL_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
