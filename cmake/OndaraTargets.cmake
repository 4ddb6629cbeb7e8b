# Helpers shared by the component folders.

option(ONDARA_TEST_EACH "Register every GoogleTest case as its own CTest test (one process per test; \
lets `ctest -R Suite.Case` pick single cases). Off: each binary runs as a few shards." OFF)

# ondara_register_gtests(<target> <environment list>): registers a GoogleTest binary with CTest.
# By default the binary runs as shards (GoogleTest's GTEST_TOTAL_SHARDS/GTEST_SHARD_INDEX), about
# sixteen cases each: starting a sanitized test process costs a quarter of a CPU-second, more than
# most cases take, and shards still spread over every core. A failing shard prints its cases' output;
# run one case with `<binary> --gtest_filter=Suite.Case`, or configure with -DONDARA_TEST_EACH=ON.
function(ondara_register_gtests name env)
  if(ONDARA_TEST_EACH)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ENVIRONMENT "${env}")
    return()
  endif()
  get_target_property(sources ${name} SOURCES)
  set(cases 0)
  foreach(source IN LISTS sources)
    get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    if(path MATCHES "\\.cpp$" AND EXISTS "${path}")
      file(STRINGS "${path}" found REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST)\\(")
      list(LENGTH found n)
      math(EXPR cases "${cases} + ${n}")
    endif()
  endforeach()
  # Sixteen cases a shard, and at least four shards: the binaries of few cases are the ones that
  # start real daemons and take seconds a case.
  math(EXPR shards "(${cases} + 15) / 16")
  if(shards LESS 4)
    set(shards 4)
    if(cases LESS 4)
      set(shards ${cases})
    endif()
  endif()
  if(shards LESS 1)
    set(shards 1)
  elseif(shards GREATER 16)
    set(shards 16)
  endif()
  math(EXPR last "${shards} - 1")
  foreach(index RANGE ${last})
    set(test "${name}.${index}-of-${shards}")
    add_test(NAME ${test} COMMAND ${name})
    set_tests_properties(${test} PROPERTIES
                         ENVIRONMENT "${env};GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}")
  endforeach()
endfunction()

# ondara_add_tests(<name> SOURCES ... LIBS ...): one GoogleTest binary per component, registered
# with CTest. Nothing runs test code at build time.
function(ondara_add_tests name)
  if(NOT ONDARA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  ondara_register_gtests(${name} "ONDARA_TEST_FIXTURES=${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures")
endfunction()
