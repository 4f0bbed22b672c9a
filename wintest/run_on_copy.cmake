# cmake -DWINE=wine -DTEST_HOST=korvel_wintest.exe -DMODULE=Korvel_Mewtocol.dll -DFOLDER=dir
#       -DGROUP=name -P run_on_copy.cmake
#
# Runs one group of the Windows test host against a copy of the DLL in FOLDER, for cases that
# put files beside the DLL.
file(REMOVE_RECURSE ${FOLDER})
file(MAKE_DIRECTORY ${FOLDER})
file(COPY ${MODULE} DESTINATION ${FOLDER})
get_filename_component(name ${MODULE} NAME)
execute_process(COMMAND ${WINE} ${TEST_HOST} ${FOLDER}/${name} ${GROUP} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${GROUP} failed (exit ${rc})")
endif()
