# Writes the CTest file for a test program (see orvanta_discover_tests): one test per suite, whose
# cases run in one process, except for rig suites, whose cases run one per process as before: a
# rig sets process-wide state (the session bus, the display) that libraries such as GLib and Qt
# read once per process, and a failed rig case is run again on its own. The alone suites' cases also
# run one per process, unlabelled: they need a clean process, not a second run.
# Called after each link with: program, listing, rig_suites and alone_suites (comma-separated),
# environment, working_directory.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "," ";" rig_suites "${rig_suites}")
string(REPLACE "," ";" alone_suites "${alone_suites}")
execute_process(COMMAND "${program}" --gtest_list_tests
                OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE result TIMEOUT 120)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${program} --gtest_list_tests failed (${result}):\n${output}\n${errors}")
endif()
set(properties "WORKING_DIRECTORY [==[${working_directory}]==]")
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
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ]+)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    string(REGEX REPLACE "^.*/" "" bare_suite "${suite}")
    set(per_case TRUE)
    if(bare_suite MATCHES "(Rig|Rigs|RigTest)$" OR bare_suite IN_LIST rig_suites)
      set(case_labels "LABELS rig")
    elseif(bare_suite IN_LIST alone_suites)
      set(case_labels "")
    else()
      set(per_case FALSE)
      add_one("${suite}" "${suite}.*" "")
    endif()
  elseif(per_case AND line MATCHES "^  ([^ ]+)")
    add_one("${suite}.${CMAKE_MATCH_1}" "${suite}.${CMAKE_MATCH_1}" "${case_labels}")
  endif()
endforeach()
get_property(content GLOBAL PROPERTY listing_content)
file(WRITE "${listing}" "${content}")
