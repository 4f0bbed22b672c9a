// Files and the command line by UTF-8 names, whatever the system's code page: on Windows the
// command line is taken as UTF-16 and files are opened by wide path.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace korvelhost {

// The arguments after the program name, in UTF-8.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// The whole file into `bytes`; else why not ("cannot open: No such file or directory", "is a
// folder, not a file").
std::optional<std::string> ReadWholeFile(const std::string& path, std::string& bytes);

// A UTF-8 path in UTF-16 for the system's wide file functions; empty when it is not UTF-8.
#ifdef _WIN32
std::wstring WidePath(const std::string& path);
#endif

}  // namespace korvelhost
