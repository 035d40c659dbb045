# libjpeg-turbo (target xpmtool_jpeg) and giflib (xpmtool_gif) for the
# tool's JPEG and GIF. Linux: Debian's libjpeg62-turbo-dev:i386 and
# libgif-dev:i386. mingw: Debian has no packages, so their source packages
# (the same archive's) are fetched by cmake/deps.cmake;
# libjpeg-turbo is cross-built by its own CMake project (SIMD through nasm)
# at configure time into this build tree, giflib's decoder files are
# compiled here as one static library.
if(WIN32)
  include(${CMAKE_SOURCE_DIR}/cmake/deps.cmake)
  set(gif_source ${XPM_DEP_giflib})
  add_library(xpmtool_gif STATIC ${gif_source}/dgif_lib.c ${gif_source}/gif_err.c
    ${gif_source}/gifalloc.c ${gif_source}/openbsd-reallocarray.c)
  target_include_directories(xpmtool_gif SYSTEM PUBLIC ${gif_source})
  target_compile_options(xpmtool_gif PRIVATE -w)

  set(jpeg_build ${CMAKE_BINARY_DIR}/deps/libjpeg-turbo)
  set(jpeg_install ${CMAKE_BINARY_DIR}/deps/libjpeg-turbo-install)
  if(NOT EXISTS ${jpeg_install}/lib/libjpeg.a)
    message(STATUS "Building libjpeg-turbo for mingw in ${jpeg_build}")
    execute_process(
      COMMAND ${CMAKE_COMMAND} -S ${XPM_DEP_libjpeg-turbo} -B ${jpeg_build}
              -G Ninja -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-i686.cmake
              -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=${jpeg_install}
              -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=ON
              -DCMAKE_ASM_NASM_COMPILER=nasm -DCMAKE_POSITION_INDEPENDENT_CODE=OFF
      OUTPUT_QUIET RESULT_VARIABLE configured)
    if(configured EQUAL 0)
      execute_process(COMMAND ${CMAKE_COMMAND} --build ${jpeg_build} --target install -j 2
                      OUTPUT_QUIET RESULT_VARIABLE built)
    endif()
    if(NOT configured EQUAL 0 OR NOT built EQUAL 0 OR NOT EXISTS ${jpeg_install}/lib/libjpeg.a)
      message(FATAL_ERROR "libjpeg-turbo did not build for mingw (see ${jpeg_build})")
    endif()
  endif()
  add_library(xpmtool_jpeg INTERFACE)
  target_include_directories(xpmtool_jpeg SYSTEM INTERFACE ${jpeg_install}/include)
  target_link_libraries(xpmtool_jpeg INTERFACE ${jpeg_install}/lib/libjpeg.a)
else()
  find_path(XPMTOOL_JPEG_INCLUDE jpeglib.h REQUIRED)
  find_library(XPMTOOL_JPEG_LIBRARY NAMES jpeg REQUIRED)
  add_library(xpmtool_jpeg INTERFACE)
  target_include_directories(xpmtool_jpeg SYSTEM INTERFACE ${XPMTOOL_JPEG_INCLUDE})
  target_link_libraries(xpmtool_jpeg INTERFACE ${XPMTOOL_JPEG_LIBRARY})
  find_path(XPMTOOL_GIF_INCLUDE gif_lib.h REQUIRED)
  find_library(XPMTOOL_GIF_LIBRARY NAMES gif REQUIRED)
  add_library(xpmtool_gif INTERFACE)
  target_include_directories(xpmtool_gif SYSTEM INTERFACE ${XPMTOOL_GIF_INCLUDE})
  target_link_libraries(xpmtool_gif INTERFACE ${XPMTOOL_GIF_LIBRARY})
endif()
