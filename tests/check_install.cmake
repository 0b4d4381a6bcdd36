# Installs the build into a fresh prefix and checks that the programs and
# their manual pages are there, the programs runnable.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
foreach(path bin/farewell bin/farewell-record share/man/man6/farewell.6
             share/man/man1/farewell-record.1)
  if(NOT EXISTS ${PREFIX}/${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
execute_process(COMMAND ${PREFIX}/bin/farewell-record --display 07
                RESULT_VARIABLE status OUTPUT_VARIABLE out)
if(NOT status EQUAL 1 OR NOT out MATCHES "VGA Video Card not detected")
  message(FATAL_ERROR "the installed farewell-record does not run: ${status} ${out}")
endif()
file(REMOVE_RECURSE ${PREFIX})
