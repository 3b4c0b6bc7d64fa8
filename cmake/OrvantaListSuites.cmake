# Writes the CTest file for a test program (see orvanta_discover_tests). The program's other suites
# run together, a few dozen to a process: a sanitized test program costs about a second of CPU to
# start and to end (its leak check), which one process per suite paid some 300 times a run, more
# than the suites' own work. Rig suites' cases run one per process: a rig sets process-wide state
# (the session bus, the display) that libraries such as GLib and Qt read once per process, and a
# failed rig case is run again on its own. A shared-rig suite starts one rig for all its cases (in
# its SetUpTestSuite), so it runs as one process, labelled as a rig. The alone suites' cases also
# run one per process, unlabelled: they need a clean process, not a second run.
# A case of a rig suite that starts no server of its own (it checks what happens without a display
# or a bus) is no rig: listed in plain_cases, it runs alone like its suite's other cases but fails
# on its first failure. A program whose cases skipped and none failed exits with 77 (tests/Main):
# CTest reports it as skipped, not passed.
# A case listed in serial_cases runs with no other test beside it.
# Called after each link with: program, listing, rig_suites, shared_rig_suites, alone_suites,
# plain_cases and serial_cases (comma-separated), suites_per_process, environment,
# working_directory.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "," ";" rig_suites "${rig_suites}")
if(NOT suites_per_process)
  set(suites_per_process 1)
endif()
string(REPLACE "," ";" shared_rig_suites "${shared_rig_suites}")
string(REPLACE "," ";" alone_suites "${alone_suites}")
string(REPLACE "," ";" plain_cases "${plain_cases}")
string(REPLACE "," ";" serial_cases "${serial_cases}")
execute_process(COMMAND "${program}" --gtest_list_tests
                OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE result TIMEOUT 120)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${program} --gtest_list_tests failed (${result}):\n${output}\n${errors}")
endif()
set(properties "WORKING_DIRECTORY [==[${working_directory}]==] SKIP_RETURN_CODE 77")
if(environment)
  string(APPEND properties " ENVIRONMENT [==[${environment}]==]")
endif()
function(add_one name filter labels)
  set(line "add_test([==[${name}]==] [==[${program}]==] [==[--gtest_filter=${filter}]==])\n")
  string(APPEND line "set_tests_properties([==[${name}]==] PROPERTIES ${properties} ${labels})\n")
  set_property(GLOBAL APPEND_STRING PROPERTY listing_content "${line}")
endfunction()

# The list: a suite's line starts in the first column ("Suite." or "Prefix/Suite.", perhaps with
# a type parameter after it), its cases follow indented by two spaces (perhaps with a value
# parameter after them). Anything else is what the program printed besides, such as gtest_main's
# greeting. Parameter texts may hold semicolons, which would split CMake's list of lines.
string(REPLACE ";" "," output "${output}")
string(REPLACE "\n" ";" lines "${output}")
set(suite "")
set(per_case FALSE)
set(together "")
# One test for the suites gathered so far, named after its first and last suite.
function(add_together)
  if(NOT together)
    return()
  endif()
  list(GET together 0 first)
  list(GET together -1 last)
  set(name "${first}")
  if(NOT last STREQUAL first)
    set(name "${first}..${last}")
  endif()
  list(TRANSFORM together APPEND ".*")
  list(JOIN together ":" filter)
  add_one("${name}" "${filter}" "")
endfunction()
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ]+)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND seen_suites "${suite}")
    string(REGEX REPLACE "^.*/" "" bare_suite "${suite}")
    set(per_case TRUE)
    if(bare_suite IN_LIST shared_rig_suites)
      set(per_case FALSE)
      add_one("${suite}" "${suite}.*" "LABELS rig")
    elseif(bare_suite MATCHES "(Rig|Rigs|RigTest)$" OR bare_suite IN_LIST rig_suites)
      set(case_labels "LABELS rig")
    elseif(bare_suite IN_LIST alone_suites)
      set(case_labels "")
    else()
      set(per_case FALSE)
      list(APPEND together "${suite}")
      list(LENGTH together gathered)
      if(gathered GREATER_EQUAL suites_per_process)
        add_together()
        set(together "")
      endif()
    endif()
  elseif(per_case AND line MATCHES "^  ([^ ]+)")
    set(case "${suite}.${CMAKE_MATCH_1}")
    set(labels "${case_labels}")
    if(case IN_LIST plain_cases)
      set(labels "")
      list(APPEND plain_found "${case}")
    endif()
    if(case IN_LIST serial_cases)
      string(APPEND labels " RUN_SERIAL TRUE")
      list(APPEND serial_found "${case}")
    endif()
    add_one("${case}" "${case}" "${labels}")
  endif()
endforeach()
# A listed case of this program's suites that is gone (renamed, moved) would silently become a rig
# again under its new name: the list must follow.
function(check_listed variable listed found)
  foreach(case IN LISTS listed)
    string(REGEX REPLACE "\\..*$" "" case_suite "${case}")
    if(case_suite IN_LIST seen_suites AND NOT case IN_LIST found)
      message(FATAL_ERROR "${variable} names ${case}, which ${program} does not have")
    endif()
  endforeach()
endfunction()
check_listed(ORVANTA_PLAIN_CASES "${plain_cases}" "${plain_found}")
check_listed(ORVANTA_SERIAL_CASES "${serial_cases}" "${serial_found}")
add_together()
get_property(content GLOBAL PROPERTY listing_content)
file(WRITE "${listing}" "${content}")
