// The form of the field log's lines and files. A line is the local time to the millisecond, one
// space and the text, ended by CR LF so that Notepad shows it; the texts are UTF-8. Pure logic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/system.h"

namespace fieldlog {

// A line's text is cut to this many bytes, so that one line always fits an empty file.
inline constexpr size_t MAX_LINE_BYTES = 3000;
inline constexpr std::string_view LINE_END = "\r\n";

// "2026-12-25 10:07:41.123 " (24 characters).
void AppendTimestamp(std::string& out, const platform::LocalTime& time);

// One whole line: timestamp, text (cut to MAX_LINE_BYTES, at a character boundary) and LINE_END.
std::string MakeLine(const platform::LocalTime& time, std::string_view text);

// The name of a driver object's log file: "Korvel_Mewtocol-COM3-01.log" for the file being
// written (index 0), "Korvel_Mewtocol-COM3-01.1.log" for the newest one before it, and so on.
// A second driver object on the same port and station (instance 2) writes
// "Korvel_Mewtocol-COM3-01-2.log".
std::string LogFileName(int32_t port, unsigned station, unsigned instance, unsigned index);

}  // namespace fieldlog
