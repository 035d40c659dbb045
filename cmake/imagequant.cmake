# libimagequant (target xpmtool_imagequant) reduces the colours of a
# picture for a palette XPM. GPL-3.0-or-later: only xpmtool links it, never
# the module, the kernel or the host package. Linux: Debian's
# libimagequant-dev:i386. mingw: Debian has no package, so its source
# package is fetched into build/deps by scripts/fetch-source.sh and its
# seven library files compiled here as one static library, with SSE2
# arithmetic (x87's wider intermediates would change which colours win).
if(WIN32)
  set(liq_source ${XPMTOOL_SOURCE_DEPS}/libimagequant-2.17.0)
  if(NOT EXISTS ${liq_source}/.unpacked)
    message(STATUS "Fetching libimagequant's Debian source into ${XPMTOOL_SOURCE_DEPS}")
    execute_process(COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/fetch-source.sh
                            ${XPMTOOL_SOURCE_DEPS} libimagequant 2.17.0
                    RESULT_VARIABLE fetched)
    if(NOT fetched EQUAL 0 OR NOT EXISTS ${liq_source}/libimagequant.c)
      message(FATAL_ERROR "libimagequant's source is missing: run bash scripts/setup.sh")
    endif()
  endif()
  add_library(xpmtool_imagequant STATIC ${liq_source}/blur.c ${liq_source}/kmeans.c
    ${liq_source}/libimagequant.c ${liq_source}/mediancut.c ${liq_source}/mempool.c
    ${liq_source}/nearest.c ${liq_source}/pam.c)
  target_include_directories(xpmtool_imagequant SYSTEM PUBLIC ${liq_source})
  set_target_properties(xpmtool_imagequant PROPERTIES C_STANDARD 99)
  target_compile_options(xpmtool_imagequant PRIVATE -w -O2 -msse2 -mfpmath=sse)
else()
  find_path(XPMTOOL_IMAGEQUANT_INCLUDE libimagequant.h REQUIRED)
  find_library(XPMTOOL_IMAGEQUANT_LIBRARY NAMES imagequant REQUIRED)
  add_library(xpmtool_imagequant INTERFACE)
  target_include_directories(xpmtool_imagequant SYSTEM INTERFACE ${XPMTOOL_IMAGEQUANT_INCLUDE})
  target_link_libraries(xpmtool_imagequant INTERFACE ${XPMTOOL_IMAGEQUANT_LIBRARY})
endif()
