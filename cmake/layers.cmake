# xpm_layer(TARGET FOLDER)
# Makes FOLDER's headers reachable as "FOLDER/name.h" from TARGET and from
# whatever links TARGET, and from nothing else: the include path is a
# build-tree folder that holds only a link to FOLDER. Sources never see the
# source root itself, so including a header of a folder that the target
# does not link fails to compile. A part of a folder (XPM_LAYER_part names
# the folder) reaches the folder's headers.
function(xpm_layer target folder)
  set(name ${folder})
  if(DEFINED XPM_LAYER_${folder})
    set(name ${XPM_LAYER_${folder}})
  endif()
  set(root ${CMAKE_BINARY_DIR}/layers/${name})
  set(link ${root}/${name})
  set(destination ${XPM_ROOT}/${XPM_DIR_${folder}})
  # A link left by an older tree that named another place goes first.
  if(IS_SYMLINK ${link})
    file(READ_SYMLINK ${link} current)
    if(NOT current STREQUAL destination)
      file(REMOVE ${link})
    endif()
  endif()
  if(NOT EXISTS ${link})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${destination} ${link} SYMBOLIC)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()


# xpm_module_library(FOLDER [LIBS lib...])
# The folder's library, xpm_FOLDER (a folder named xpm_* keeps its name),
# linking the libraries of the folders it uses (XPM_USES_FOLDER in
# cmake/sources.cmake), and its twin xpm_FOLDER_seams for tests: the same
# sources with the test seams compiled in (XPM_TEST_SEAMS), linking the
# twins of those folders. The module links only the first kind, so it never
# carries a seam.
function(xpm_library_name out folder)
  if(folder MATCHES "^xpm_")
    set(${out} ${folder} PARENT_SCOPE)
  else()
    set(${out} xpm_${folder} PARENT_SCOPE)
  endif()
endfunction()

# xpm_link_uses(TARGET FOLDER SCOPE [VARIANT])
# TARGET links, with SCOPE, the libraries (or their VARIANT twins, such as
# _seams) of the folders FOLDER may use.
function(xpm_link_uses target folder scope)
  foreach(use ${XPM_USES_${folder}})
    xpm_library_name(used ${use})
    target_link_libraries(${target} ${scope} ${used}${ARGN})
  endforeach()
endfunction()

function(xpm_module_library folder)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  xpm_sources(sources ${folder})
  xpm_library_name(base ${folder})
  foreach(variant "" "_seams")
    set(name ${base}${variant})
    add_library(${name} STATIC ${sources})
    xpm_layer(${name} ${folder})
    target_link_libraries(${name} PUBLIC xpm_abi ${ARG_LIBS})
    xpm_link_uses(${name} ${folder} PUBLIC ${variant})
    if(variant)
      target_compile_definitions(${name} PUBLIC XPM_TEST_SEAMS)
    endif()
  endforeach()
endfunction()
