# orvane_discover_tests(target [SELECT tag...] [EXCLUDE tag...] [PER_TEST|PER_GROUP]
#                       [JUNIT_OUTPUT_DIR dir] [TEST_PREFIX prefix] [DISCOVERY_TIMEOUT seconds])
#
# Registers the tests of an Orvane application on the runner with CTest. The tests are
# listed when ctest runs, not when the project is built: ctest runs
# `target --list-tests=json` (with SELECT as -t and EXCLUDE as --exclude-tag) whenever
# the program is newer than the last listing, and creates one CTest test per group
# (PER_GROUP, the default), named PREFIXfamily.group, or one per test (PER_TEST),
# PREFIXfamily.group.test. Each test carries the LABELS of its family, its group and
# the shortcuts that hold it (for a group: the shortcuts that hold every one of its
# listed tests), so `ctest -L family` runs a family and `ctest -j` runs them side by
# side. A CTest test runs its tests by tag (`--batch -t ...`); with JUNIT_OUTPUT_DIR it
# writes DIR/<ctest name>.xml. Shard variables of the environment (TEST_TOTAL_SHARDS,
# CI_NODE_TOTAL, ...) are cleared for the listing and for every test, so CTest always
# sees and runs the whole selection.
#
# The listing runs with a bus daemon of its own: QUEN_SOCKET, HOME and XDG_RUNTIME_DIR
# point into the build tree (or, when that path is too long for a socket, into a folder
# of the system's temporary directory), and the daemon is stopped with
# `quenctl stop` afterwards.
include_guard(GLOBAL)

function(orvane_discover_tests target)
  cmake_parse_arguments(ARG "PER_TEST;PER_GROUP" "JUNIT_OUTPUT_DIR;TEST_PREFIX;DISCOVERY_TIMEOUT"
                        "SELECT;EXCLUDE" ${ARGN})
  if(NOT TARGET ${target})
    message(FATAL_ERROR "orvane_discover_tests: ${target} is not a target")
  endif()
  if(ARG_PER_TEST AND ARG_PER_GROUP)
    message(FATAL_ERROR "orvane_discover_tests: PER_TEST and PER_GROUP exclude each other")
  endif()
  set(mode PER_GROUP)
  if(ARG_PER_TEST)
    set(mode PER_TEST)
  endif()
  if(NOT ARG_DISCOVERY_TIMEOUT)
    set(ARG_DISCOVERY_TIMEOUT 60)
  endif()
  if(ARG_JUNIT_OUTPUT_DIR AND NOT IS_ABSOLUTE "${ARG_JUNIT_OUTPUT_DIR}")
    set(ARG_JUNIT_OUTPUT_DIR "${CMAKE_CURRENT_BINARY_DIR}/${ARG_JUNIT_OUTPUT_DIR}")
  endif()

  # quenctl: the build's own, else the package's, else the one on PATH.
  if(TARGET quenctl)
    set(quenctl "$<TARGET_FILE:quenctl>")
  elseif(ORVANE_QUENCTL_EXECUTABLE)
    set(quenctl "${ORVANE_QUENCTL_EXECUTABLE}")
  else()
    find_program(ORVANE_QUENCTL_EXECUTABLE quenctl)
    set(quenctl "${ORVANE_QUENCTL_EXECUTABLE}")
  endif()

  # A target may be registered more than once (say per group and per test); each
  # registration has files of its own.
  get_property(count TARGET ${target} PROPERTY ORVANE_DISCOVERY_COUNT)
  if(NOT count)
    set(count 0)
  endif()
  math(EXPR count "${count} + 1")
  set_property(TARGET ${target} PROPERTY ORVANE_DISCOVERY_COUNT ${count})

  # A Unix socket path holds at most 107 bytes.
  set(bus "${CMAKE_CURRENT_BINARY_DIR}/${target}_discovery${count}")
  string(LENGTH "${bus}/run/quen/daemon.sock" length)
  if(length GREATER 100)
    string(MD5 hash "${bus}")
    string(SUBSTRING "${hash}" 0 12 hash)
    set(tmp "$ENV{TMPDIR}")
    if(NOT tmp)
      set(tmp "/tmp")
    endif()
    set(bus "${tmp}/orvane-discovery-${hash}")
  endif()

  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}_orvane${count}")
  set(tests_file "${base}_tests.cmake")
  string(CONCAT content
    "if(EXISTS [==[$<TARGET_FILE:${target}>]==])\n"
    "  if(NOT EXISTS [==[${tests_file}]==] OR\n"
    "     NOT [==[${tests_file}]==] IS_NEWER_THAN [==[$<TARGET_FILE:${target}>]==] OR\n"
    "     NOT [==[${tests_file}]==] IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\")\n"
    "    include([==[${CMAKE_CURRENT_FUNCTION_LIST_FILE}]==])\n"
    "    _orvane_discover_tests_now(\n"
    "      EXECUTABLE [==[$<TARGET_FILE:${target}>]==]\n"
    "      TARGET [==[${target}]==]\n"
    "      CMAKE [==[${CMAKE_COMMAND}]==]\n"
    "      QUENCTL [==[${quenctl}]==]\n"
    "      BUS [==[${bus}]==]\n"
    "      MODE ${mode}\n"
    "      PREFIX [==[${ARG_TEST_PREFIX}]==]\n"
    "      JUNIT_OUTPUT_DIR [==[${ARG_JUNIT_OUTPUT_DIR}]==]\n"
    "      TIMEOUT ${ARG_DISCOVERY_TIMEOUT}\n"
    "      TESTS_FILE [==[${tests_file}]==]\n"
    "      SELECT [==[${ARG_SELECT}]==]\n"
    "      EXCLUDE [==[${ARG_EXCLUDE}]==])\n"
    "  endif()\n"
    "  include([==[${tests_file}]==])\n"
    "else()\n"
    "  add_test([==[${ARG_TEST_PREFIX}${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])\n"
    "endif()\n")
  get_property(multi GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  if(multi)
    foreach(config IN LISTS CMAKE_CONFIGURATION_TYPES)
      file(GENERATE OUTPUT "${base}_include-${config}.cmake" CONTENT "${content}" CONDITION $<CONFIG:${config}>)
    endforeach()
    file(WRITE "${base}_include.cmake" "include([==[${base}_include-]==]\${CTEST_CONFIGURATION_TYPE}.cmake)\n")
  else()
    file(GENERATE OUTPUT "${base}_include-generated.cmake" CONTENT "${content}")
    file(WRITE "${base}_include.cmake" "include([==[${base}_include-generated.cmake]==])\n")
  endif()
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()

# The strings of the JSON array `key` of the object `json`, as a list in `out`; an empty
# array gives an empty list.
function(_orvane_json_strings out json key)
  set(strings "")
  string(JSON count LENGTH "${json}" ${key})
  if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      string(JSON item GET "${json}" ${key} ${i})
      list(APPEND strings "${item}")
    endforeach()
  endif()
  set(${out} "${strings}" PARENT_SCOPE)
endfunction()

# At ctest time: lists the program's tests and writes the add_test() calls for them.
function(_orvane_discover_tests_now)
  cmake_parse_arguments(ARG "" "EXECUTABLE;TARGET;CMAKE;QUENCTL;BUS;MODE;PREFIX;JUNIT_OUTPUT_DIR;TIMEOUT;TESTS_FILE"
                        "SELECT;EXCLUDE" ${ARGN})
  set(unshard --unset=TEST_TOTAL_SHARDS --unset=TEST_SHARD_INDEX --unset=CI_NODE_TOTAL --unset=CI_NODE_INDEX)
  set(bus_env "HOME=${ARG_BUS}/home" "XDG_RUNTIME_DIR=${ARG_BUS}/run" "QUEN_SOCKET=${ARG_BUS}/run/quen/daemon.sock")
  file(MAKE_DIRECTORY "${ARG_BUS}/home" "${ARG_BUS}/run")
  file(CHMOD "${ARG_BUS}" "${ARG_BUS}/run" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  set(args --list-tests=json)
  foreach(tag IN LISTS ARG_SELECT)
    list(APPEND args "--tag=${tag}")
  endforeach()
  foreach(tag IN LISTS ARG_EXCLUDE)
    list(APPEND args "--exclude-tag=${tag}")
  endforeach()
  execute_process(
    COMMAND "${ARG_CMAKE}" -E env ${unshard} ${bus_env} "${ARG_EXECUTABLE}" ${args}
    OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status
    TIMEOUT ${ARG_TIMEOUT})
  if(ARG_QUENCTL)
    execute_process(COMMAND "${ARG_CMAKE}" -E env ${bus_env} "${ARG_QUENCTL}" stop
                    OUTPUT_QUIET ERROR_QUIET TIMEOUT 10)
  endif()
  file(REMOVE_RECURSE "${ARG_BUS}")

  set(out "")
  if(NOT status EQUAL 0)
    string(REPLACE "\n" " " errors "${errors}")
    message(WARNING "orvane_discover_tests: `${ARG_EXECUTABLE} ${args}` failed (${status}): ${errors}")
    string(APPEND out
      "add_test([==[${ARG_PREFIX}${ARG_TARGET}.discovery]==] [==[${ARG_CMAKE}]==] -E echo "
      "[==[listing the tests failed (${status}): ${errors}]==])\n"
      "set_tests_properties([==[${ARG_PREFIX}${ARG_TARGET}.discovery]==] PROPERTIES WILL_FAIL TRUE)\n")
    file(WRITE "${ARG_TESTS_FILE}" "${out}")
    return()
  endif()

  # The listing holds one entry per line, so each line is parsed on its own: the cost
  # stays linear in the number of tests.
  # CMake's lists do not split inside square brackets, so the brackets travel as two
  # control characters (which the JSON escapes in any string) until a line is parsed.
  string(ASCII 1 open)
  string(ASCII 2 close)
  string(REPLACE "[" "${open}" listing "${listing}")
  string(REPLACE "]" "${close}" listing "${listing}")
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(section "")
  set(wanted groups)
  if(ARG_MODE STREQUAL "PER_TEST")
    set(wanted tests)
  endif()
  set(modifications
    "TEST_TOTAL_SHARDS=unset:" "TEST_SHARD_INDEX=unset:" "CI_NODE_TOTAL=unset:" "CI_NODE_INDEX=unset:")
  foreach(line IN LISTS lines)
    string(REPLACE "${open}" "[" line "${line}")
    string(REPLACE "${close}" "]" line "${line}")
    if(line MATCHES "^\"([a-z]+)\": \\[")
      set(section "${CMAKE_MATCH_1}")
      continue()
    endif()
    if(NOT section STREQUAL wanted OR NOT line MATCHES "^{")
      continue()
    endif()
    string(REGEX REPLACE ",$" "" entry "${line}")
    string(JSON tag GET "${entry}" tag)
    string(JSON family GET "${entry}" family)
    set(labels "${family}")
    set(run_tags "")
    if(section STREQUAL "groups")
      set(name "${ARG_PREFIX}${family}.${tag}")
      list(APPEND labels "${tag}")
      _orvane_json_strings(run_tags "${entry}" tests)
    else()
      string(JSON group GET "${entry}" group)
      set(name "${ARG_PREFIX}${family}.${group}.${tag}")
      list(APPEND labels "${group}")
      set(run_tags "${tag}")
    endif()
    _orvane_json_strings(shortcuts "${entry}" shortcuts)
    list(APPEND labels ${shortcuts})
    set(command "[==[${ARG_EXECUTABLE}]==] --batch")
    foreach(test IN LISTS run_tags)
      string(APPEND command " [==[--tag=${test}]==]")
    endforeach()
    if(ARG_JUNIT_OUTPUT_DIR)
      string(APPEND command " [==[--junit-xml=${ARG_JUNIT_OUTPUT_DIR}/${name}.xml]==]")
    endif()
    # One bracket argument holds the whole list: the property gets every element.
    string(APPEND out
      "add_test([==[${name}]==] ${command})\n"
      "set_tests_properties([==[${name}]==] PROPERTIES LABELS [==[${labels}]==]"
      " ENVIRONMENT_MODIFICATION [==[${modifications}]==])\n")
  endforeach()
  if(ARG_JUNIT_OUTPUT_DIR)
    file(MAKE_DIRECTORY "${ARG_JUNIT_OUTPUT_DIR}")
  endif()
  file(WRITE "${ARG_TESTS_FILE}" "${out}")
endfunction()
