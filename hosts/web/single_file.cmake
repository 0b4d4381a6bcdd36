# The page twice: as it is, beside farewell.js and farewell.wasm, and with
# the single-file program (the WebAssembly inside the script) in its place,
# so that one file opened from disk plays the show.
#
#   cmake -DPAGE=index.html -DSCRIPT=farewell-single.js
#         -DSTATIC_PAGE=web/index.html -DSINGLE_PAGE=web/farewell.html
#         -P single_file.cmake
set(TAG "<script src=\"farewell.js\"></script>")
file(READ "${PAGE}" page)
file(READ "${SCRIPT}" script)
string(FIND "${page}" "${TAG}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${PAGE} has no ${TAG}")
endif()
string(FIND "${script}" "</script" closing)
if(NOT closing EQUAL -1)
  message(FATAL_ERROR "${SCRIPT} holds </script and cannot go inside the page")
endif()
string(REPLACE "${TAG}" "<script>${script}</script>" single "${page}")
# What fetches the two files early has nothing to fetch in the single file.
set(EARLY "<!-- early:")
set(EARLY_END "<!-- /early -->\n")
string(FIND "${single}" "${EARLY}" early_at)
string(FIND "${single}" "${EARLY_END}" early_end)
if(early_at EQUAL -1 OR early_end EQUAL -1)
  message(FATAL_ERROR "${PAGE} has no ${EARLY} ... ${EARLY_END} block")
endif()
string(LENGTH "${EARLY_END}" early_end_length)
math(EXPR early_end "${early_end} + ${early_end_length}")
string(SUBSTRING "${single}" 0 ${early_at} before)
string(SUBSTRING "${single}" ${early_end} -1 after)
set(single "${before}${after}")
file(WRITE "${STATIC_PAGE}" "${page}")
file(WRITE "${SINGLE_PAGE}.tmp" "${single}")
file(RENAME "${SINGLE_PAGE}.tmp" "${SINGLE_PAGE}")
