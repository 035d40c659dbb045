include_guard(DIRECTORY)
# The sources in cmake/deps.list that this build compiles, fetched into
# XPM_DEPS_DIR by scripts/fetch-source.sh when they are missing, with our
# patches of them (cmake/patches/<name>-<version>-*.patch) applied at every
# configure, so that a tree unpacked before a patch came gets it; a patch
# added or changed configures again. XPM_DEP_<name> is where each one is
# unpacked.
set(XPM_DEPS_DIR ${CMAKE_SOURCE_DIR}/build/deps CACHE PATH "where the libraries' sources are unpacked")
file(STRINGS ${CMAKE_SOURCE_DIR}/cmake/deps.list xpm_deps REGEX "^[^#]")
foreach(line ${xpm_deps})
  string(REPLACE " " ";" fields "${line}")
  list(GET fields 0 name)
  list(GET fields 1 version)
  list(GET fields 2 probe)
  list(GET fields 3 builds)
  if(builds STREQUAL "windows" AND NOT WIN32)
    continue()
  endif()
  set(dir ${XPM_DEPS_DIR}/${name}-${version})
  file(GLOB patches CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/patches/${name}-${version}-*.patch)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${patches})
  if(NOT EXISTS ${dir}/.unpacked)
    message(STATUS "Fetching ${name}'s Debian source into ${XPM_DEPS_DIR}")
  endif()
  execute_process(COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/fetch-source.sh
                          ${XPM_DEPS_DIR} ${name} ${version}
                  RESULT_VARIABLE fetched)
  if(NOT fetched EQUAL 0 OR NOT EXISTS ${dir}/${probe})
    message(FATAL_ERROR "${name}'s source is missing or a patch of ours does not apply: "
                        "run bash scripts/setup.sh")
  endif()
  set(XPM_DEP_${name} ${dir})
endforeach()
