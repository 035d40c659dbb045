# libspng for the tool's PNG: target xpmtool_spng, with zlib (xpmtool_zlib).
# Linux: Debian's libspng-dev:i386. mingw: Debian has no package, so its
# source package (the same archive's) is fetched by cmake/deps.cmake and
# spng.c built here as one static library.
if(WIN32)
  include(${CMAKE_SOURCE_DIR}/cmake/deps.cmake)
  set(spng_source ${XPM_DEP_libspng})
  add_library(xpmtool_spng STATIC ${spng_source}/spng/spng.c)
  target_compile_definitions(xpmtool_spng PUBLIC SPNG_STATIC)
  target_include_directories(xpmtool_spng SYSTEM PUBLIC ${spng_source}/spng)
  # gcc 12's immintrin.h needs SSE2 enabled for the filters' fast paths;
  # its warnings are not ours to fix.
  target_compile_options(xpmtool_spng PRIVATE -msse2 -w)
  target_link_libraries(xpmtool_spng PUBLIC xpmtool_zlib)
else()
  find_path(XPMTOOL_SPNG_INCLUDE spng.h REQUIRED)
  find_library(XPMTOOL_SPNG_LIBRARY NAMES spng REQUIRED)
  add_library(xpmtool_spng INTERFACE)
  target_include_directories(xpmtool_spng SYSTEM INTERFACE ${XPMTOOL_SPNG_INCLUDE})
  target_link_libraries(xpmtool_spng INTERFACE ${XPMTOOL_SPNG_LIBRARY} xpmtool_zlib)
endif()
