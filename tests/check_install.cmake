# Installs the build into a fresh prefix and checks that everything is
# there (the programs runnable), then removes what install_manifest.txt
# lists, as README says, and checks that no file is left.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
set(expected
    bin/farewell
    bin/farewell-record
    ${MODULE_DIR}/farewell-window.so
    ${MODULE_DIR}/farewell-record-video.so
    ${MODULE_DIR}/farewell-record-h264.so
    share/man/man6/farewell.6.gz
    share/man/man1/farewell-record.1.gz
    share/doc/farewell/LICENSE
    share/doc/farewell/README.md
    share/applications/farewell.desktop
    share/metainfo/io.github.farewell.metainfo.xml
    share/bash-completion/completions/farewell-record
    share/bash-completion/completions/farewell)
foreach(size 16 24 32 48 64 128 256)
  list(APPEND expected share/icons/hicolor/${size}x${size}/apps/farewell.png)
endforeach()
foreach(path ${expected})
  if(NOT EXISTS ${PREFIX}/${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
file(GLOB_RECURSE installed RELATIVE ${PREFIX} ${PREFIX}/*)
list(SORT installed)
list(SORT expected)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed: ${installed}\nexpected: ${expected}")
endif()
execute_process(COMMAND ${PREFIX}/bin/farewell-record --display 07
                RESULT_VARIABLE status OUTPUT_VARIABLE out)
if(NOT status EQUAL 1 OR NOT out MATCHES "VGA Video Card not detected")
  message(FATAL_ERROR "the installed farewell-record does not run: ${status} ${out}")
endif()
# The installed program finds its window host where it was installed: it
# loads it, and SDL, told of a driver that shows nothing, opens no window.
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
                        SDL_VIDEODRIVER=dummy FAREWELL_DISPLAY=window ${PREFIX}/bin/farewell
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 1 OR NOT err MATCHES "^farewell: no window: DISPLAY and WAYLAND_DISPLAY are not set \\(with SDL_VIDEODRIVER='dummy'\\);")
  message(FATAL_ERROR "the installed farewell does not load its window host: ${status} ${err}")
endif()
# The installed recorder finds its video encoder where it was installed.
set(clip ${PREFIX}/../install-check-clip.webm)
execute_process(COMMAND ${PREFIX}/bin/farewell-record --display 07 --video ${clip}
                RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT status EQUAL 1 OR NOT EXISTS ${clip} OR NOT err STREQUAL "")
  message(FATAL_ERROR "the installed farewell-record does not load its video encoder: ${status} ${err}")
endif()
file(REMOVE ${clip})
# The desktop entry starts the program by the path it was installed at.
file(STRINGS ${PREFIX}/share/applications/farewell.desktop exec REGEX "^Exec=")
if(NOT exec STREQUAL "Exec=${PREFIX}/bin/farewell")
  message(FATAL_ERROR "the desktop entry does not start ${PREFIX}/bin/farewell: ${exec}")
endif()
execute_process(COMMAND gzip -t ${PREFIX}/share/man/man1/farewell-record.1.gz
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the manual page is not gzip")
endif()

# Uninstalling: every file the manifest names, as `xargs rm` would.
file(STRINGS ${BUILD_DIR}/install_manifest.txt manifest)
list(LENGTH manifest listed)
list(LENGTH expected wanted)
if(NOT listed EQUAL wanted)
  message(FATAL_ERROR "install_manifest.txt lists ${listed} files, ${wanted} were installed")
endif()
file(REMOVE ${manifest})
file(GLOB_RECURSE left ${PREFIX}/*)
if(left)
  message(FATAL_ERROR "left after removing the manifest's files: ${left}")
endif()
file(REMOVE_RECURSE ${PREFIX})
