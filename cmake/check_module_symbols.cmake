# Run after the module is linked (cmake -P, see CMakeLists.txt). A shared
# object may leave symbols undefined, to be found when it is loaded, so a
# declared function whose definition is missing would link and fail only at
# import ("undefined symbol"). This fails the build instead:
#  - every undefined symbol must be found by the dynamic loader in the
#    libraries the module is linked with (`ldd -r` resolves them as an import
#    would), except the Python C API (Py*, _Py*), which the interpreter
#    provides when it loads the module;
#  - the module's dynamic symbol table defines PyInit__core and nothing else.
# On a failure the module is removed, so no later step installs it and the
# next build links it again.
#
# Variables: MODULE (the built module), LDD, NM, CXXFILT (may be empty).

function(fail text)
  file(REMOVE "${MODULE}")
  message(FATAL_ERROR "${text}")
endfunction()

# Readable C++ names, one per line after the mangled one.
function(readable out)
  set(lines "")
  foreach(sym IN LISTS ARGN)
    set(name "${sym}")
    if(CXXFILT)
      execute_process(COMMAND "${CXXFILT}" "${sym}" OUTPUT_VARIABLE name OUTPUT_STRIP_TRAILING_WHITESPACE)
    endif()
    string(APPEND lines "\n  ${name}")
    if(NOT name STREQUAL sym)
      string(APPEND lines "  (${sym})")
    endif()
  endforeach()
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

execute_process(COMMAND "${LDD}" -r "${MODULE}" OUTPUT_VARIABLE ldd_out ERROR_VARIABLE ldd_err RESULT_VARIABLE ldd_rc)
if(NOT ldd_rc EQUAL 0)
  fail("${MODULE}: `ldd -r` failed (${ldd_rc}): ${ldd_err}")
endif()
string(REPLACE "\n" ";" ldd_lines "${ldd_out}\n${ldd_err}")
set(missing "")
get_filename_component(module_name "${MODULE}" NAME)
foreach(line IN LISTS ldd_lines)
  # "undefined symbol: NAME\t(PATH)"; only the module's own, not those of the
  # libraries it loads
  if(line MATCHES "^undefined symbol: ([^ \t]+)[ \t]+\\((.*)\\)$")
    set(sym "${CMAKE_MATCH_1}")
    get_filename_component(where "${CMAKE_MATCH_2}" NAME)
    if(where STREQUAL module_name AND NOT sym MATCHES "^_?Py")
      list(APPEND missing "${sym}")
    endif()
  endif()
endforeach()
if(missing)
  list(REMOVE_DUPLICATES missing)
  readable(names ${missing})
  fail("${MODULE} uses symbols that no linked library defines (a declared function without a definition?):${names}")
endif()

execute_process(COMMAND "${NM}" -D --defined-only "${MODULE}" OUTPUT_VARIABLE nm_out RESULT_VARIABLE nm_rc)
if(NOT nm_rc EQUAL 0)
  fail("${MODULE}: `nm -D --defined-only` failed (${nm_rc})")
endif()
string(REPLACE "\n" ";" nm_lines "${nm_out}")
set(exported "")
foreach(line IN LISTS nm_lines)
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] (.+)$")
    set(sym "${CMAKE_MATCH_1}")
    if(NOT sym STREQUAL "PyInit__core")
      list(APPEND exported "${sym}")
    endif()
  endif()
endforeach()
if(exported)
  readable(names ${exported})
  fail("${MODULE} exports more than PyInit__core (see cmake/exports.map):${names}")
endif()
