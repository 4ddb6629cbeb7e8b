# Every include between the folders of OndaraUI points down: the shell on top, then the screens,
# then the pieces that screens open or embed, then the kit at the floor. A folder includes its own
# files and those of any lower layer, never a folder of its own layer (a screen never reaches into
# another screen: what two of them share moves down, and a screen that opens another asks the shell).
# Run: cmake -DSOURCE_DIR=<app/ui/src/ondara/ui> -P include_layers.cmake
if(NOT DEFINED SOURCE_DIR OR NOT IS_DIRECTORY "${SOURCE_DIR}")
  message(FATAL_ERROR "SOURCE_DIR must name app/ui/src/ondara/ui")
endif()
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)

# Top to bottom; the folders of one layer are separated by commas.
set(layers
    "shell"
    "monitor,connections,history,usage,settings,tray"
    "map,diagnose,inspector"
    "advice"
    "kit")

set(rank 0)
foreach(layer IN LISTS layers)
  string(REPLACE "," ";" folders "${layer}")
  foreach(folder IN LISTS folders)
    set(rank_of_${folder} ${rank})
  endforeach()
  math(EXPR rank "${rank} + 1")
endforeach()

set(faults "")
file(GLOB folders RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*")
foreach(folder IN LISTS folders)
  if(IS_DIRECTORY "${SOURCE_DIR}/${folder}" AND NOT DEFINED rank_of_${folder})
    list(APPEND faults "folder ${folder} has no layer: add it to the list in this script")
  endif()
endforeach()

file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.cpp" "${SOURCE_DIR}/*.hpp")
list(SORT sources)
foreach(source IN LISTS sources)
  string(REGEX MATCH "^[^/]+" from "${source}")
  if(NOT DEFINED rank_of_${from})
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]ondara/ui/")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "ondara/ui/([^/\">]+)/" _ "${line}")
    set(to "${CMAKE_MATCH_1}")
    if(to STREQUAL from)
      continue()
    endif()
    if(NOT DEFINED rank_of_${to})
      list(APPEND faults "${source}: ${line} (no such layer)")
    elseif(NOT rank_of_${to} GREATER rank_of_${from})
      list(APPEND faults "${source}: ${line} (${from} may not include ${to})")
    endif()
  endforeach()
endforeach()

if(faults)
  list(LENGTH faults count)
  list(JOIN faults "\n  " shown)
  message(FATAL_ERROR "${count} include(s) that do not point down:\n  ${shown}")
endif()
list(LENGTH sources count)
message(STATUS "${count} files, every include points down")
