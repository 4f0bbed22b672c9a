# Turns the UTF-8 text source into a C++ table of strings in `encoding` (CP936 or UTF-8).
function(korvel_string_table source output encoding)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${source} -DOUTPUT=${output} -DENCODING=${encoding}
            -P ${CMAKE_SOURCE_DIR}/cmake/GenerateStringTable.cmake
    DEPENDS ${source} ${CMAKE_SOURCE_DIR}/cmake/GenerateStringTable.cmake
    COMMENT "Generating the ${encoding} string table"
    VERBATIM)
endfunction()
