# Fuzz targets. Under clang they are libFuzzer programs; under other compilers they
# are built with a small main (fuzz/ReplayMain.cpp) that replays files.
#
# libFuzzer only steers by the coverage of code compiled with its instrumentation, so
# the code under test of a libFuzzer target must be compiled with it too, not only the
# fuzzer's own file. Libraries named as CODE_UNDER_TEST are therefore compiled a second
# time, into a fuzz-only static library with -fsanitize=fuzzer-no-link, which only the
# fuzz targets link. The libraries themselves stay as they are: the test suites, the
# installed package and every other program of a sanitizer build keep running
# uninstrumented code, and nothing outside the fuzz targets needs libFuzzer's runtime.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(ORVANE_FUZZ_ENGINE libfuzzer)
else()
  set(ORVANE_FUZZ_ENGINE replay)
endif()

# orvane_fuzz_instrumented(<target> <out-variable>)
# Sets <out-variable> to the fuzz-only, coverage-instrumented copy of <target> (a
# static library of the same sources, include folders, definitions, options and
# dependencies), creating it on first use.
function(orvane_fuzz_instrumented target out)
  get_target_property(_aliased ${target} ALIASED_TARGET)
  if(_aliased)
    set(target ${_aliased})
  endif()
  set(copy ${target}_fuzzcov)
  set(${out} ${copy} PARENT_SCOPE)
  if(TARGET ${copy})
    return()
  endif()

  get_target_property(_type ${target} TYPE)
  if(NOT _type MATCHES "^(STATIC|SHARED|OBJECT)_LIBRARY$")
    message(FATAL_ERROR "orvane_fuzz_instrumented: ${target} is a ${_type}, not a compiled library")
  endif()
  get_target_property(_dir ${target} SOURCE_DIR)
  get_target_property(_sources ${target} SOURCES)
  set(_compiled "")
  foreach(_source IN LISTS _sources)
    if(_source MATCHES "^\\$<")
      # Objects of another library (generator expressions) are linked in as they are.
      list(APPEND _compiled "${_source}")
    elseif(_source MATCHES "\\.(c|cc|cpp|cxx)$")
      if(NOT IS_ABSOLUTE "${_source}")
        set(_source "${_dir}/${_source}")
      endif()
      list(APPEND _compiled "${_source}")
    endif()
  endforeach()
  if(NOT _compiled)
    message(FATAL_ERROR "orvane_fuzz_instrumented: ${target} has no sources to instrument")
  endif()

  add_library(${copy} STATIC ${_compiled})
  set_target_properties(${copy} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  # Header sets put their base folders on the include path only of their own target.
  set(_includes "")
  get_target_property(_sets ${target} HEADER_SETS)
  foreach(_set IN LISTS _sets)
    if(_set STREQUAL "HEADERS")
      get_target_property(_set_dirs ${target} HEADER_DIRS)
    else()
      get_target_property(_set_dirs ${target} HEADER_DIRS_${_set})
    endif()
    if(_set_dirs)
      list(APPEND _includes ${_set_dirs})
    endif()
  endforeach()
  foreach(_property INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES)
    get_target_property(_value ${target} ${_property})
    if(_value)
      list(APPEND _includes ${_value})
    endif()
  endforeach()
  target_include_directories(${copy} PUBLIC ${_includes})
  foreach(_pair "COMPILE_DEFINITIONS;PRIVATE" "INTERFACE_COMPILE_DEFINITIONS;PUBLIC"
                "COMPILE_OPTIONS;PRIVATE" "INTERFACE_COMPILE_OPTIONS;PUBLIC"
                "COMPILE_FEATURES;PUBLIC" "INTERFACE_COMPILE_FEATURES;PUBLIC")
    list(GET _pair 0 _property)
    list(GET _pair 1 _scope)
    get_target_property(_value ${target} ${_property})
    if(_value)
      if(_property MATCHES "FEATURES")
        target_compile_features(${copy} ${_scope} ${_value})
      elseif(_property MATCHES "DEFINITIONS")
        target_compile_definitions(${copy} ${_scope} ${_value})
      else()
        target_compile_options(${copy} ${_scope} ${_value})
      endif()
    endif()
  endforeach()
  # A static library hands every dependency on to what links it.
  foreach(_property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(_value ${target} ${_property})
    if(_value)
      target_link_libraries(${copy} PUBLIC ${_value})
    endif()
  endforeach()
  # Only what the original asks of its users: its own link options (liborvane's dynamic
  # list) are for linking it as a shared library, not for a program built from a copy.
  get_target_property(_value ${target} INTERFACE_LINK_OPTIONS)
  if(_value)
    target_link_options(${copy} INTERFACE ${_value})
  endif()
  target_compile_options(${copy} PRIVATE -fsanitize=fuzzer-no-link)
  # Generated sources and headers of the original are made by its own dependencies.
  add_dependencies(${copy} ${target})
endfunction()

# orvane_add_fuzzer(<name> SOURCES <files>... [CODE_UNDER_TEST <libraries>...]
#                   [LIBRARIES <libraries>...])
# Adds <name>_fuzzer. CODE_UNDER_TEST names the libraries whose code the fuzzer
# exercises: a libFuzzer build links their instrumented copies, a replay build the
# libraries themselves. LIBRARIES are linked as they are. The checked-in corpus
# fuzz/corpus/<name>/ is replayed as the ctest test fuzz.<name>, so findings stay
# regression cases; scripts/test also runs the libFuzzer builds for a bounded time.
function(orvane_add_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES;CODE_UNDER_TEST" ${ARGN})
  set(target ${name}_fuzzer)
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  orvane_warnings(${target})
  if(ORVANE_FUZZ_ENGINE STREQUAL "libfuzzer")
    foreach(_library IN LISTS ARG_CODE_UNDER_TEST)
      orvane_fuzz_instrumented(${_library} _instrumented)
      target_link_libraries(${target} PRIVATE ${_instrumented})
    endforeach()
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  else()
    target_link_libraries(${target} PRIVATE ${ARG_CODE_UNDER_TEST})
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz/ReplayMain.cpp)
  endif()
  if(BUILD_TESTING)
    set(corpus ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
    if(NOT IS_DIRECTORY ${corpus})
      message(FATAL_ERROR "fuzz target ${name} has no corpus folder fuzz/corpus/${name}")
    endif()
    add_test(NAME fuzz.${name} COMMAND ${target} -runs=0 ${corpus})
    set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT 120)
  endif()
endfunction()
