# xpm_layer(TARGET FOLDER)
# Makes FOLDER's headers reachable as "FOLDER/name.h" from TARGET and from
# whatever links TARGET, and from nothing else: the include path is a
# build-tree folder that holds only a link to FOLDER. Sources never see the
# source root itself, so including a header of a folder that the target
# does not link fails to compile.
function(xpm_layer target folder)
  set(root ${CMAKE_BINARY_DIR}/layers/${folder})
  if(NOT EXISTS ${root}/${folder})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

