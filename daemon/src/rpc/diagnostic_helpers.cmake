# The native diagnostic helpers (packaging/helpers/ondac-sample and ondac-fsusage) that the daemon
# runs for SampleProcess and FsUsage: a fixed directory compiled into the daemon, never taken from
# the environment. Installed builds use <libexecdir>/ondara; a build with tests runs copies in the
# build tree unless ONDARA_HELPER_DIR is set on the command line.

include(GNUInstallDirs)
if(ONDARA_BUILD_TESTS)
  set(_ondara_helper_default "${CMAKE_CURRENT_BINARY_DIR}/helpers")
else()
  set(_ondara_helper_default "${CMAKE_INSTALL_FULL_LIBEXECDIR}/ondara")
endif()
set(ONDARA_HELPER_DIR "${_ondara_helper_default}" CACHE PATH
    "Directory of the native diagnostic helpers ondac-sample and ondac-fsusage")

set(ONDARA_HELPER_SOURCES
    "${PROJECT_SOURCE_DIR}/packaging/helpers/ondac-sample"
    "${PROJECT_SOURCE_DIR}/packaging/helpers/ondac-fsusage")
if(ONDARA_BUILD_TESTS)
  # Build-tree copies, refreshed on every build, executable by everyone and writable by the owner.
  foreach(helper IN LISTS ONDARA_HELPER_SOURCES)
    get_filename_component(name "${helper}" NAME)
    file(COPY "${helper}" DESTINATION "${CMAKE_CURRENT_BINARY_DIR}/helpers"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                          WORLD_READ WORLD_EXECUTE)
    list(APPEND _ondara_helper_copies "${CMAKE_CURRENT_BINARY_DIR}/helpers/${name}")
  endforeach()
  add_custom_command(
      OUTPUT ${_ondara_helper_copies}
      COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/helpers"
      COMMAND ${CMAKE_COMMAND} -E copy ${ONDARA_HELPER_SOURCES} "${CMAKE_CURRENT_BINARY_DIR}/helpers/"
      DEPENDS ${ONDARA_HELPER_SOURCES}
      COMMENT "Copying the native diagnostic helpers into the build tree")
  # The programs and test binaries that run the helpers depend on the copies (daemon/CMakeLists.txt);
  # the library does not, so that its sources need not wait for them.
  add_custom_target(ondara_helpers ALL DEPENDS ${_ondara_helper_copies})
endif()
target_compile_definitions(ondacd_core PRIVATE ONDARA_HELPER_DIR="${ONDARA_HELPER_DIR}")
