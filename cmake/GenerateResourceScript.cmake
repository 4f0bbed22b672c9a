# cmake -DSOURCE=strings.txt -DDIALOGS=dialogs.rc -DVERSION=1.0.0.1 -DOUTPUT=x.rc
#     -P GenerateResourceScript.cmake
#
# Writes the Windows resource script of the plug-in: the string table from the same UTF-8 text
# source the C++ table comes from, the dialog templates (included from DIALOGS) and the version
# resource. The script stays UTF-8; windres must be called with "-c 65001" as well, since the
# pragma alone does not cover how it reads the included file.
file(READ ${SOURCE} whole)
if(whole MATCHES ";")
  # A CMake list would split the entry there.
  message(FATAL_ERROR "${SOURCE}: the resource script generator takes no ';' in texts")
endif()
file(STRINGS ${SOURCE} lines ENCODING UTF-8)

string(REPLACE "." "," version_commas "${VERSION}")

set(out "// Generated from resources/strings.txt. Do not edit.\n")
string(APPEND out "#pragma code_page(65001)\n#include <winres.h>\n\n")
string(APPEND out "LANGUAGE LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED\n\n")
string(APPEND out "STRINGTABLE\nBEGIN\n")
set(count 0)
foreach(entry IN LISTS lines)
  if(entry MATCHES "^#" OR entry STREQUAL "")
    continue()
  endif()
  if(NOT entry MATCHES "^([0-9A-Z_]+)\t(.*)$")
    # file(STRINGS) drops a trailing tab, which leaves an empty entry as its bare id.
    if(entry MATCHES "^([0-9]+)$")
      set(CMAKE_MATCH_2 "")
    else()
      message(FATAL_ERROR "bad string table line: ${entry}")
    endif()
  endif()
  set(key ${CMAKE_MATCH_1})
  set(text "${CMAKE_MATCH_2}")
  # Named entries are the C++ table's alone.
  if(NOT key MATCHES "^[0-9]+$")
    continue()
  endif()
  # The source uses C escapes; a resource script writes a quote as two quotes and knows \r \n
  # \t \\ itself.
  string(REPLACE "\\\"" "\"\"" text "${text}")
  string(APPEND out "    ${key}, \"${text}\"\n")
  math(EXPR count "${count} + 1")
endforeach()
string(APPEND out "END\n\n")
if(count EQUAL 0)
  message(FATAL_ERROR "no numbered strings in ${SOURCE}")
endif()

string(APPEND out "#include \"${DIALOGS}\"\n\n")

string(APPEND out "VS_VERSION_INFO VERSIONINFO
FILEVERSION ${version_commas}
PRODUCTVERSION ${version_commas}
FILEFLAGSMASK VS_FFI_FILEFLAGSMASK
FILEFLAGS 0
FILEOS VOS__WINDOWS32
FILETYPE VFT_DLL
FILESUBTYPE VFT2_UNKNOWN
BEGIN
    BLOCK \"StringFileInfo\"
    BEGIN
        BLOCK \"080403a8\"
        BEGIN
            VALUE \"FileDescription\", \"MEWTOCOL DLL\"
            VALUE \"FileVersion\", \"${VERSION}\"
            VALUE \"InternalName\", \"MEWTOCOL\"
            VALUE \"OriginalFilename\", \"MEWTOCOL.DLL\"
            VALUE \"ProductName\", \"MEWTOCOL Dynamic Link Library\"
            VALUE \"ProductVersion\", \"${VERSION}\"
        END
    END
    BLOCK \"VarFileInfo\"
    BEGIN
        VALUE \"Translation\", 0x804, 936
    END
END
")

file(WRITE ${OUTPUT}.tmp "${out}")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
