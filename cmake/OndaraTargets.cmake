# Helpers shared by the component folders.

# ondara_add_tests(<name> SOURCES ... LIBS ...): one GoogleTest binary per component, registered
# with CTest. Tests are listed when CTest runs, so a build never executes test code.
function(ondara_add_tests name)
  if(NOT ONDARA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                       PROPERTIES ENVIRONMENT "ONDARA_TEST_FIXTURES=${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures")
endfunction()
