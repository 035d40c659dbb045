# xpm_add_gtest(NAME src... [LIBS lib...] [TIMEOUT seconds])
# A GoogleTest program linked with the module's static library and the
# stand-in kernel. On Linux every case is its own CTest test; under Wine the
# whole program is one test (a Wine start per case would cost seconds).
include(GoogleTest)
function(xpm_add_gtest name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LIBS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE xpmcore_static VKRN14N_host GTest::gtest_main ${ARG_LIBS})
  # Tests may use the whole tree: tests/..., the host's and the development
  # folders' headers by their folder names.
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/host
                             ${CMAKE_SOURCE_DIR}/dev)
  target_compile_definitions(${name} PRIVATE
    XPM_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    XPM_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures")
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  endif()
endfunction()
