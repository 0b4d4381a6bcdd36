# Builds the project as a subdirectory of another (tests/subproject): the
# top project's build type is left alone, the programs land in the
# subproject's own binary directory, and no test of ours is registered.
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/subproject -B ${WORK_DIR}
          -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX} -DFAREWELL_SOURCE_DIR=${SOURCE_DIR}
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "configuring the parent project failed:\n${out}")
endif()
file(STRINGS ${WORK_DIR}/CMakeCache.txt build_type REGEX "^CMAKE_BUILD_TYPE:")
if(NOT build_type STREQUAL "CMAKE_BUILD_TYPE:STRING=")
  message(FATAL_ERROR "the build type was set for the top project: ${build_type}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR} --target farewell-record
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "building farewell-record as a subproject failed:\n${out}")
endif()
if(NOT EXISTS ${WORK_DIR}/farewell/farewell-record)
  message(FATAL_ERROR "farewell-record is not in the subproject's binary directory")
endif()
if(EXISTS ${WORK_DIR}/farewell-record)
  message(FATAL_ERROR "farewell-record landed in the top project's binary directory")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E chdir ${WORK_DIR} ${CMAKE_CTEST_COMMAND} -N
                OUTPUT_VARIABLE listed)
if(NOT listed MATCHES "Total Tests: 0")
  message(FATAL_ERROR "the subproject registered tests:\n${listed}")
endif()
execute_process(COMMAND ${WORK_DIR}/farewell/farewell-record --display 07
                RESULT_VARIABLE status OUTPUT_VARIABLE out)
if(NOT status EQUAL 1)
  message(FATAL_ERROR "the subproject's farewell-record does not run: ${status} ${out}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
