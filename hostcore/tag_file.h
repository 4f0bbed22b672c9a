// Tag files as users have them: written by hand or exported from a spreadsheet. One tag a row,
// "name,kind,address", with an optional header row that may order the columns and add others
// (description, unit); UTF-8 with or without a byte-order mark, UTF-16 with one (Excel's
// "Unicode text"), or code page 936 (Excel's plain "CSV" on a Chinese system); fields separated
// by ',', ';' or tabs, whichever the first row uses, quoted as spreadsheets quote them; "#"
// starts a comment at the start of a field or after a blank; addresses in the driver's form in
// any letter case or in the controller maker's notation ("DT100", "R10F").
#pragma once

#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hostcore/tags.h"

namespace korvelhost {

struct TagFileError {
    int line;
    std::string reason;  // with an example of the right form
};

struct TagFile {
    std::vector<TagEntry> tags;        // the good rows
    std::vector<TagFileError> errors;  // the bad ones, in file order
    // The names of the columns kept in each TagEntry::extra, from the header row, else (and for a
    // column the header leaves unnamed) "column N", N counted from 1.
    std::vector<std::string> extraColumns;
    int headerLine = 0;       // 0: no header row
    std::string encoding;     // empty for UTF-8; "code page 936 (GBK)" or "UTF-16" otherwise
    std::string fileProblem;  // set when the file itself cannot be used (missing, a folder...)
};

// The bytes of a whole tag file.
TagFile ParseTagText(std::string_view bytes);
TagFile ParseTagFile(std::istream& in);

// The file at `path` (UTF-8, opened by wide path on Windows); `fileProblem` says why not when it
// is missing, a folder, empty or holds no tag at all.
TagFile ReadTagFile(const std::string& path);

// An address as users write it, in the form the address check takes: the maker's notation
// translated ("DT100" -> "D:100:U16"), else the text in upper case ("d:100:u16" -> "D:100:U16").
std::string DriverFormOf(std::string_view written);

// Lines for the caller to print about the whole file ("FILE: read as code page 936 (GBK)").
std::vector<std::string> TagFileNotes(const std::string& path, const TagFile& file);

}  // namespace korvelhost
