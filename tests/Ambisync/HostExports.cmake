# Fails when the sync library needs a function of the Windows layer that the program loading it does
# not export: the module binds to the host's copy of the layer, so such a call would leave the module
# unloadable. Run with -DNM=, -DMODULE= (the library), -DHOST= (the program), -DLAYER= (the layer's
# archive).
cmake_minimum_required(VERSION 3.25)

# The symbol names that nm lists with the given options, version suffixes cut off.
function(symbols out)
  execute_process(COMMAND ${NM} ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${NM} ${ARGN} failed")
  endif()
  string(REPLACE "\n" ";" lines "${text}")
  set(names "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-f]* *[A-Za-z] ([^@ ]+)")
      list(APPEND names "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

symbols(needed -D --undefined-only ${MODULE})
symbols(exported -D --defined-only ${HOST})
symbols(layer --defined-only ${LAYER})
set(missing "")
foreach(symbol IN LISTS needed)
  if(symbol IN_LIST layer AND NOT symbol IN_LIST exported)
    list(APPEND missing "${symbol}")
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "The host does not export these layer functions the module calls: ${missing}")
endif()
