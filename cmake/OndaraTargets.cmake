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

# ondara_pch_owner(<name> HEADERS ... LIBS ...): a library of one empty source that builds only a
# precompiled header of HEADERS, compiled as a target linking LIBS is, for targets to take with
# REUSE_FROM. Owned by a target of its own, the header is built first thing, and the targets that
# share it wait for it alone rather than for a large library or test binary.
function(ondara_pch_owner name)
  cmake_parse_arguments(ARG "" "" "HEADERS;LIBS" ${ARGN})
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
  if(NOT EXISTS ${source})
    file(WRITE ${source} "// Nothing but the target's precompiled header is built from here.\n")
  endif()
  add_library(${name} OBJECT ${source})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_precompile_headers(${name} PRIVATE ${ARG_HEADERS})
endfunction()

# ondara_add_tests(<name> [OWN_PCH] SOURCES ... LIBS ...): one GoogleTest binary per component,
# registered with CTest. Nothing runs test code at build time. Its sources take the precompiled
# GoogleTest and JSON headers (ondac_test_pch) unless OWN_PCH says the caller gives it its own.
function(ondara_add_tests name)
  if(NOT ONDARA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "OWN_PCH" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT ARG_OWN_PCH AND TARGET ondac_test_pch)
    target_precompile_headers(${name} REUSE_FROM ondac_test_pch)
  endif()
  ondara_register_gtests(${name} "ONDARA_TEST_FIXTURES=${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures")
endfunction()

# ondara_runtime_needs(<target> <program>...): the programs a test binary starts are built before it
# is linked. Unlike add_dependencies, which holds every compile of the target until the programs
# are linked, only the link step waits: the test sources compile alongside the programs.
function(ondara_runtime_needs target)
  foreach(program IN LISTS ARGN)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "$<TARGET_FILE:${program}>")
  endforeach()
endfunction()
