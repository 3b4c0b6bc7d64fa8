# Xlib's headers define macros such as Status, None and Bool that would rename the code of every
# source compiled after them in the same batch, so sources using Xlib compile on their own.
function(orvanta_keep_xlib_sources_apart)
  foreach(source IN LISTS ARGN)
    file(STRINGS "${source}" xlib_includes REGEX "^#include <X11/")
    if(xlib_includes)
      set_source_files_properties("${source}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# Each component is a static library made of every source in its folder, so adding a type
# never needs a build-file edit.
function(orvanta_library name)
  cmake_parse_arguments(ARG "" "" "EXCLUDE;DEPENDS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  foreach(pattern IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${pattern}")
  endforeach()
  if(sources)
    orvanta_keep_xlib_sources_apart(${sources})
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${name} INTERFACE ${ARG_DEPENDS})
  endif()
endfunction()

# One test executable per component: every *Tests.cpp below the folder.
function(orvanta_tests name folder)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp")
  if(NOT sources)
    return()
  endif()
  orvanta_keep_xlib_sources_apart(${sources})
  add_executable(${name} ${sources})
  # Most of a test batch's compile time goes to the test framework's, Asio's and the coroutines'
  # code that every batch instantiates anew; a batch of 32 sources costs little more than one of 8.
  set_target_properties(${name} PROPERTIES UNITY_BUILD_BATCH_SIZE 32)
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} TestSupport TestMain GTest::gmock GTest::gtest)
  orvanta_discover_tests(${name} ENVIRONMENT "ORVANTA_TEST_ROOT=${CMAKE_BINARY_DIR}/test-root")
endfunction()

# Registers a test program with CTest. The suites that start no rig run together, some dozens to a
# process (ORVANTA_SUITES_PER_PROCESS, tests/CMakeLists.txt): a sanitized test program costs about a
# second of CPU to start and end, which one process per case paid some 1 400 times a run and one per
# suite some 300 times. Rig suites (real servers against real-time bounds) keep one process per
# case; their cases carry the label "rig": scripts/test runs them once more when they fail, and any
# other test fails on its first failure. A rig suite's name ends in Rig, Rigs or RigTest, or it is
# listed in ORVANTA_RIG_SUITES (tests/CMakeLists.txt). The suites in ORVANTA_SHARED_RIG_SUITES
# start one rig for all their cases, so each runs as one process, labelled "rig". The suites in
# ORVANTA_ALONE_SUITES also run one case per process, for a clean process, but without the label:
# a failure there is no rig's missed time bound. The cases in ORVANTA_SERIAL_CASES run with no other
# test beside them. The list is read from the program after each link
# (cmake/OrvantaListSuites.cmake).
function(orvanta_discover_tests name)
  cmake_parse_arguments(ARG "" "" "ENVIRONMENT" ${ARGN})
  set(listing "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake")
  list(JOIN ORVANTA_RIG_SUITES "," rig_suites)
  list(JOIN ORVANTA_SHARED_RIG_SUITES "," shared_rig_suites)
  list(JOIN ORVANTA_ALONE_SUITES "," alone_suites)
  list(JOIN ORVANTA_PLAIN_CASES "," plain_cases)
  list(JOIN ORVANTA_SERIAL_CASES "," serial_cases)
  add_custom_command(TARGET ${name} POST_BUILD
                     COMMAND "${CMAKE_COMMAND}" "-Dprogram=$<TARGET_FILE:${name}>" "-Dlisting=${listing}"
                             "-Drig_suites=${rig_suites}" "-Dshared_rig_suites=${shared_rig_suites}"
                             "-Dalone_suites=${alone_suites}" "-Dplain_cases=${plain_cases}"
                             "-Dserial_cases=${serial_cases}"
                             "-Dsuites_per_process=${ORVANTA_SUITES_PER_PROCESS}"
                             "-Denvironment=${ARG_ENVIRONMENT}"
                             "-Dworking_directory=${CMAKE_CURRENT_BINARY_DIR}"
                             -P "${PROJECT_SOURCE_DIR}/cmake/OrvantaListSuites.cmake"
                     BYPRODUCTS "${listing}" VERBATIM)
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake")
  file(WRITE "${include_file}"
       "if(EXISTS [==[${listing}]==])\n  include([==[${listing}]==])\n"
       "else()\n  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# Every target defined below folder (its own and its subfolders').
function(orvanta_targets_below folder out)
  get_property(targets DIRECTORY "${folder}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subfolders DIRECTORY "${folder}" PROPERTY SUBDIRECTORIES)
  foreach(subfolder IN LISTS subfolders)
    orvanta_targets_below("${subfolder}" more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Whether target links a target whose name matches pattern, directly or through what it links.
function(orvanta_links_to target pattern out)
  set(pending ${target})
  set(seen)
  while(pending)
    list(POP_FRONT pending current)
    # Matched by name: an imported target (Qt's) is visible only in the folder that found it.
    if(NOT current STREQUAL target AND current MATCHES "${pattern}")
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
    if(NOT TARGET "${current}" OR current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${current}")
    get_target_property(type ${current} TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${current} LINK_LIBRARIES)
      if(links)
        list(APPEND pending ${links})
      endif()
    endif()
    get_target_property(links ${current} INTERFACE_LINK_LIBRARIES)
    if(links)
      list(APPEND pending ${links})
    endif()
  endwhile()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# The common headers (Base/CMakeLists.txt) precompiled once per kind of code instead of once per
# target: a sanitized precompiled header is about 240 MB and took as long to build as a batch of
# sources, once for each of twenty-odd targets. A precompiled header must be used with the flags it
# was made with: the Qt side compiles position-independent code, so it shares a second copy made by
# Glimmory (the Qt library the others build on), and Platform, whose system libraries' flags
# define _REENTRANT, keeps its own.
#
# The sanitized executables that do not load Qt are linked as fixed-position programs: a position-
# independent one carries millions of relocations for the sanitizers' per-site data, which cost a
# quarter of its size on disk and over half of its start-up time, paid again by every test case.
# (Qt's libraries want position-independent programs, so those stay as they are.)
function(orvanta_share_precompiled_headers)
  get_property(headers GLOBAL PROPERTY ORVANTA_COMMON_HEADERS)
  set(qt_provider Glimmory)
  set(own_copy Base ${qt_provider} Platform)
  target_precompile_headers(${qt_provider} PRIVATE ${headers})
  target_precompile_headers(Platform PRIVATE ${headers})
  orvanta_targets_below("${PROJECT_SOURCE_DIR}" targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    orvanta_links_to(${target} "^Qt6::" uses_qt)
    if(ORVANTA_SANITIZE AND type STREQUAL "EXECUTABLE" AND NOT uses_qt)
      target_link_options(${target} PRIVATE -no-pie)
    endif()
    if(ORVANTA_SANITIZE AND type STREQUAL "EXECUTABLE")
      target_sources(${target} PRIVATE $<TARGET_OBJECTS:OrvantaSanitizerGlobals>)
      target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS})
    endif()
    get_target_property(disabled ${target} DISABLE_PRECOMPILE_HEADERS)
    if(disabled OR target IN_LIST own_copy)
      continue()
    endif()
    orvanta_links_to(${target} "^Base$" uses_base)
    if(NOT uses_base)
      continue()
    endif()
    if(uses_qt)
      target_precompile_headers(${target} REUSE_FROM ${qt_provider})
    else()
      target_precompile_headers(${target} REUSE_FROM Base)
      # In the hardened build Base's header is made for a library (-fPIC), and g++ refuses it to
      # a program's sources compiled as -fPIE, parsing every header as text instead. The programs'
      # few sources compile as -fPIC (the last of the two flags counts), which a PIE link accepts.
      if(CMAKE_POSITION_INDEPENDENT_CODE AND type STREQUAL "EXECUTABLE")
        target_compile_options(${target} PRIVATE -fPIC)
      endif()
    endif()
  endforeach()
endfunction()
