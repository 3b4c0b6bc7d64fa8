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
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} TestSupport GTest::gmock GTest::gtest GTest::gtest_main)
  orvanta_discover_tests(${name} ENVIRONMENT "ORVANTA_TEST_ROOT=${CMAKE_BINARY_DIR}/test-root")
endfunction()

# Registers a test program's cases with CTest. Cases of a rig suite (real servers against
# real-time bounds) carry the label "rig": scripts/test runs them once more when they fail, and
# any other case fails on its first failure. A rig suite's name ends in Rig, Rigs or RigTest, or
# it is listed in ORVANTA_RIG_SUITES (tests/CMakeLists.txt).
function(orvanta_discover_tests name)
  cmake_parse_arguments(ARG "" "" "ENVIRONMENT" ${ARGN})
  set(rig_patterns "*Rig.*" "*Rigs.*" "*RigTest.*")
  foreach(suite IN LISTS ORVANTA_RIG_SUITES)
    list(APPEND rig_patterns "${suite}.*")
  endforeach()
  list(JOIN rig_patterns ":" rig_filter)
  set(properties)
  if(ARG_ENVIRONMENT)
    set(properties ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "${rig_filter}"
                       PROPERTIES LABELS rig ${properties})
  if(properties)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${rig_filter}" PROPERTIES ${properties})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${rig_filter}")
  endif()
endfunction()
