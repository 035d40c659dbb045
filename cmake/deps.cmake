include_guard(DIRECTORY)
# The sources in cmake/deps.list that this build compiles, fetched into
# XPM_DEPS_DIR by scripts/fetch-source.sh when they are missing;
# XPM_DEP_<name> is where each one is unpacked.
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
  if(NOT EXISTS ${dir}/.unpacked)
    message(STATUS "Fetching ${name}'s Debian source into ${XPM_DEPS_DIR}")
    execute_process(COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/fetch-source.sh
                            ${XPM_DEPS_DIR} ${name} ${version}
                    RESULT_VARIABLE fetched)
    if(NOT fetched EQUAL 0 OR NOT EXISTS ${dir}/${probe})
      message(FATAL_ERROR "${name}'s source is missing: run bash scripts/setup.sh")
    endif()
  endif()
  set(XPM_DEP_${name} ${dir})
endforeach()
