# libimagequant (target xpmtool_imagequant) reduces the colours of a
# picture for a palette XPM. GPL-3.0-or-later: only xpmtool links it, never
# the module, the kernel or the host package. Both targets build it from
# Debian's source package (fetched into build/deps by
# scripts/fetch-source.sh; Debian has no mingw package), its seven library
# files as one static library, without OpenMP, so that both builds write
# the same bytes: through Debian's i386 libimagequant.so the Linux build
# wrote another palette order and other pixels than the mingw one. What
# made them differ: the library's SSE colour distance is on for 32-bit
# Windows only (USE_SSE, set here for both), x87 arithmetic (SSE2 here),
# and the C library's qsort, which orders tied palette entries its own way
# (a stable sort of ours in its place, liq_sort.c).
include(${CMAKE_SOURCE_DIR}/cmake/deps.cmake)
set(liq_source ${XPM_DEP_libimagequant})
add_library(xpmtool_imagequant STATIC ${liq_source}/blur.c ${liq_source}/kmeans.c
  ${liq_source}/libimagequant.c ${liq_source}/mediancut.c ${liq_source}/mempool.c
  ${liq_source}/nearest.c ${liq_source}/pam.c ${CMAKE_SOURCE_DIR}/host/tools/filter/liq_sort.c)
target_include_directories(xpmtool_imagequant SYSTEM PUBLIC ${liq_source})
set_target_properties(xpmtool_imagequant PROPERTIES C_STANDARD 99)
target_compile_definitions(xpmtool_imagequant PRIVATE qsort=xpmtool_liq_qsort USE_SSE=1)
target_compile_options(xpmtool_imagequant PRIVATE -w -O2 -msse2 -mfpmath=sse -ffp-contract=off
  $<$<BOOL:${XPM_SANITIZE}>:-fno-sanitize=undefined>)
