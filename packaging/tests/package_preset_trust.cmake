# Configures the package preset in WORK_DIR (nothing is built) and checks the trusted-program list
# it generates: only installed programs in /usr/bin, never a build tree's own clients.
#   cmake -DSOURCE_DIR=<repository> -DWORK_DIR=<scratch directory> -P package_preset_trust.cmake

cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(COMMAND "${CMAKE_COMMAND}" --preset package -B "${WORK_DIR}"
                WORKING_DIRECTORY "${SOURCE_DIR}"
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configuring the package preset failed (${status}):\n${output}")
endif()

file(STRINGS "${WORK_DIR}/CMakeCache.txt" cache)
foreach(expected "CMAKE_INSTALL_PREFIX:PATH=/usr" "ONDARA_BUILD_TESTS:BOOL=OFF")
  if(NOT expected IN_LIST cache)
    message(FATAL_ERROR "the package preset's cache lacks ${expected}")
  endif()
endforeach()

set(list_file "${WORK_DIR}/daemon/generated/rpc_trusted_programs.inc")
file(STRINGS "${list_file}" lines REGEX "^{")
list(LENGTH lines count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "${list_file}: expected one list line, found ${count}")
endif()
# {"app", ...}, {"cli", ...}: both lists must be non-empty and hold only /usr/bin/<name>.
if(NOT lines MATCHES "^{(\"[^\"]*\"(, \"[^\"]*\")*)}, {(\"[^\"]*\"(, \"[^\"]*\")*)}$")
  message(FATAL_ERROR "${list_file}: not two non-empty lists of paths: ${lines}")
endif()
string(REGEX MATCHALL "\"[^\"]*\"" paths "${lines}")
foreach(path IN LISTS paths)
  if(NOT path MATCHES "^\"/usr/bin/[A-Za-z0-9._-]+\"$")
    message(FATAL_ERROR "the package preset trusts ${path}, which is not an installed program in /usr/bin")
  endif()
endforeach()
message(STATUS "package preset trusts: ${paths}")
file(REMOVE_RECURSE "${WORK_DIR}")
