# torvo_library(<target> LINKS <libs...>)
# Builds the shared library <target> from every .cpp below the calling folder.
# The folder and each of its subfolders that hold headers are public include
# directories, so a header is included by its plain name (#include "db_Rect.h").
function(torvo_library target)
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${target} SHARED ${sources})
  torvo_header_dirs(dirs ${CMAKE_CURRENT_SOURCE_DIR})
  target_include_directories(${target} PUBLIC ${dirs})
  target_link_libraries(${target} PUBLIC ${ARG_LINKS})
endfunction()

# torvo_header_dirs(<out> <root>): <root> and every folder below it holding a header.
function(torvo_header_dirs out root)
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${root}/*.h)
  set(dirs ${root})
  foreach(h IN LISTS headers)
    get_filename_component(d ${h} DIRECTORY)
    list(APPEND dirs ${d})
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  set(${out} ${dirs} PARENT_SCOPE)
endfunction()
