# Turns the UTF-8 text source into a C++ table of code page 936 strings.
function(korvel_string_table source output)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${source} -DOUTPUT=${output}
            -P ${CMAKE_SOURCE_DIR}/cmake/GenerateStringTable.cmake
    DEPENDS ${source} ${CMAKE_SOURCE_DIR}/cmake/GenerateStringTable.cmake
    COMMENT "Generating code page 936 string table"
    VERBATIM)
endfunction()
