# The host's header-only libraries for the Windows cross build. Debian installs them for the
# build machine only (/usr/include, beside glibc's headers, which must stay out of a mingw
# build), so the cross build sees them through a folder of links to exactly these headers; the
# targets are global, since the core, the command line and the program all build on them.
set(korvel_host_headers ${CMAKE_BINARY_DIR}/host-headers)
foreach(entry CLI nlohmann asio asio.hpp)
  if(NOT EXISTS /usr/include/${entry})
    message(FATAL_ERROR "/usr/include/${entry} is missing: run scripts/install-deps")
  endif()
  if(NOT EXISTS ${korvel_host_headers}/${entry})
    file(MAKE_DIRECTORY ${korvel_host_headers})
    file(CREATE_LINK /usr/include/${entry} ${korvel_host_headers}/${entry} SYMBOLIC)
  endif()
endforeach()
add_library(CLI11::CLI11 INTERFACE IMPORTED GLOBAL)
target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${korvel_host_headers})
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${korvel_host_headers})
