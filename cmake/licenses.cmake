# The project's licence and each bundled library's, installed beside the
# guide (and so in the ZIP): share/doc/xpmfilter/LICENSE and
# share/doc/xpmfilter/licenses/<library>.txt. The libraries' texts are
# Debian's copyright files of the packages the builds take them from, not
# copies kept here; the mingw build's zlib is Debian's mingw package.
if(WIN32)
  set(xpm_zlib_package libz-mingw-w64-dev)
else()
  set(xpm_zlib_package zlib1g-dev)
endif()
# library=Debian package
set(xpm_bundled_licences
  libspng=libspng-dev zlib=${xpm_zlib_package} libjpeg-turbo=libjpeg62-turbo-dev
  giflib=libgif-dev stb=libstb-dev CLI11=libcli11-dev libimagequant=libimagequant-dev)

install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION share/doc/xpmfilter)
foreach(entry ${xpm_bundled_licences})
  string(REPLACE "=" ";" entry ${entry})
  list(GET entry 0 library)
  list(GET entry 1 package)
  set(file /usr/share/doc/${package}/copyright)
  if(EXISTS ${file})
    install(FILES ${file} DESTINATION share/doc/xpmfilter/licenses RENAME ${library}.txt)
  else()
    # The install test insists; a build for the demo alone need not.
    message(STATUS "No ${file} (package ${package}): ${library}'s licence is not installed")
  endif()
endforeach()
