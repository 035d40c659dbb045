# What a host programmer installs: the headers of the records, of the
# version and of the kernel's host API, the kernel (with its import library
# on Windows), the filter module, a CMake package (find_package(XpmFilter)
# gives the imported targets XpmFilter::kernel and XpmFilter::filter) with a
# toolchain file for hosts, a pkg-config file, the host guide and the
# example host, the project's licence and the bundled libraries'. CPack
# packs the same prefix as a ZIP.
#
# The filter has no import library in the package: hosts load it at run
# time (KrnLoadFilter, or LoadLibrary/dlopen of their own) and find its
# three exports by ordinal on Windows, as the kernel does.

# The version is written once, in abi/xpmfilter_version.h.
file(STRINGS ${CMAKE_SOURCE_DIR}/module/abi/xpmfilter_version.h xpmfilter_version_lines
     REGEX "^#define XPMFILTER_VERSION_(MAJOR|MINOR|PATCH|STRING) ")
foreach(line ${xpmfilter_version_lines})
  if(line MATCHES "^#define XPMFILTER_VERSION_([A-Z]+) +\"?([0-9.]+)\"?")
    set(xpmfilter_version_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
  endif()
endforeach()
set(XPMFILTER_VERSION
    ${xpmfilter_version_MAJOR}.${xpmfilter_version_MINOR}.${xpmfilter_version_PATCH})
if(NOT XPMFILTER_VERSION STREQUAL xpmfilter_version_STRING)
  message(FATAL_ERROR "abi/xpmfilter_version.h: the string ${xpmfilter_version_STRING} is not "
                      "the numbers' ${XPMFILTER_VERSION}")
endif()
set(xpmfilter_headers include/xpmfilter)
set(xpmfilter_cmake lib/cmake/XpmFilter)

install(FILES ${CMAKE_SOURCE_DIR}/module/abi/flt_types.h ${CMAKE_SOURCE_DIR}/module/abi/kernel_api.h
              ${CMAKE_SOURCE_DIR}/module/abi/xpmfilter_version.h
        DESTINATION ${xpmfilter_headers}/abi)
# instrumentation.h too: a host's own tests use the counters, the call log
# and the fault injection against the installed kernel, which exports them.
install(FILES ${CMAKE_SOURCE_DIR}/host/kernel/kernel.h ${CMAKE_SOURCE_DIR}/host/kernel/xpm_files.h ${CMAKE_SOURCE_DIR}/host/kernel/messages.h
              ${CMAKE_SOURCE_DIR}/host/kernel/instrumentation.h
        DESTINATION ${xpmfilter_headers}/kernel)
install(TARGETS VKRN14N RUNTIME DESTINATION bin LIBRARY DESTINATION lib ARCHIVE DESTINATION lib)
if(WIN32)
  install(FILES $<TARGET_FILE:VFXPM14s> DESTINATION bin)
  set(XPMFILTER_KERNEL_RUNTIME bin/$<TARGET_FILE_NAME:VKRN14N>)
  set(XPMFILTER_KERNEL_IMPLIB lib/$<TARGET_LINKER_FILE_NAME:VKRN14N>)
  set(XPMFILTER_FILTER_RUNTIME bin/$<TARGET_FILE_NAME:VFXPM14s>)
  # Named as a file, as -static would not find it through -l.
  set(XPMFILTER_PC_LIBS "\${prefix}/${XPMFILTER_KERNEL_IMPLIB}")
  set(xpmfilter_host_toolchain ${CMAKE_SOURCE_DIR}/cmake/host-mingw-i686.cmake)
  set(xpmfilter_host_toolchain_name mingw-i686.cmake)
else()
  install(FILES $<TARGET_FILE:VFXPM14s> DESTINATION lib)
  set(XPMFILTER_KERNEL_RUNTIME lib/$<TARGET_FILE_NAME:VKRN14N>)
  set(XPMFILTER_KERNEL_IMPLIB "")
  set(XPMFILTER_FILTER_RUNTIME lib/$<TARGET_FILE_NAME:VFXPM14s>)
  set(XPMFILTER_PC_LIBS "-L\${libdir} -lVKRN14N")
  set(xpmfilter_host_toolchain ${CMAKE_SOURCE_DIR}/cmake/linux-i686.cmake)
  set(xpmfilter_host_toolchain_name linux-i686.cmake)
endif()

# The file names are known at generation time only: configure the text,
# then let file(GENERATE) fill them in.
configure_file(${CMAKE_SOURCE_DIR}/cmake/XpmFilterConfig.cmake.in
               ${CMAKE_BINARY_DIR}/package/XpmFilterConfig.cmake.gen @ONLY)
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/package/XpmFilterConfig.cmake
     INPUT ${CMAKE_BINARY_DIR}/package/XpmFilterConfig.cmake.gen)
include(CMakePackageConfigHelpers)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/XpmFilterConfigVersion.cmake
  VERSION ${XPMFILTER_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${CMAKE_BINARY_DIR}/package/XpmFilterConfig.cmake
              ${CMAKE_BINARY_DIR}/package/XpmFilterConfigVersion.cmake
        DESTINATION ${xpmfilter_cmake})
# The compilers and flags of a 32-bit host of this target.
install(FILES ${xpmfilter_host_toolchain} DESTINATION ${xpmfilter_cmake}
        RENAME ${xpmfilter_host_toolchain_name})

configure_file(${CMAKE_SOURCE_DIR}/cmake/xpmfilter.pc.in
               ${CMAKE_BINARY_DIR}/package/xpmfilter.pc.gen @ONLY)
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/package/xpmfilter.pc
     INPUT ${CMAKE_BINARY_DIR}/package/xpmfilter.pc.gen)
install(FILES ${CMAKE_BINARY_DIR}/package/xpmfilter.pc DESTINATION lib/pkgconfig)

# The guide links the colour page.
install(FILES ${CMAKE_SOURCE_DIR}/docs/hosts.md ${CMAKE_SOURCE_DIR}/docs/colours.md
        DESTINATION share/doc/xpmfilter)
install(FILES ${CMAKE_SOURCE_DIR}/host/examples/xpmhost.c ${CMAKE_SOURCE_DIR}/host/examples/ownbuffer.c
              ${CMAKE_SOURCE_DIR}/host/examples/xpmhost.cpp ${CMAKE_SOURCE_DIR}/host/examples/xpmthreads.cpp
              ${CMAKE_SOURCE_DIR}/host/examples/CMakeLists.txt
        DESTINATION share/doc/xpmfilter/examples)

include(${CMAKE_SOURCE_DIR}/cmake/licenses.cmake)

set(CPACK_PACKAGE_NAME xpmfilter)
set(CPACK_PACKAGE_VERSION ${XPMFILTER_VERSION})
set(CPACK_PACKAGE_VENDOR "the xpmfilter developers")
set(CPACK_GENERATOR ZIP)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
if(WIN32)
  set(CPACK_SYSTEM_NAME win32)
else()
  set(CPACK_SYSTEM_NAME linux-i686)
endif()
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
