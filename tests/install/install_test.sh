#!/usr/bin/env bash
# The package as a host programmer gets it: installs the build into a fresh
# prefix, compiles every installed header as C99 and as C++ (and, where
# clang can, in MSVC mode), links MSVC-style objects against the kernel's
# import library, builds the example host from the prefix alone through
# find_package with the package's own toolchain file (for mingw with the
# usual cross-compiling find modes, packages in the roots only), runs it on
# the samples and checks what it wrote against xpmtool's output and the
# versions it reports against the headers', the CMake package's and
# pkg-config's; builds it again by hand from pkg-config's flags. On Windows
# it also packs the ZIP and looks inside.
#
#   install_test.sh linux|windows BUILD_DIR SOURCE_DIR XPMTOOL [EMULATOR]
set -euo pipefail
target=$1 build=$2 source=$3 xpmtool=$4 emulator=${5:-}

work=$(mktemp -d "${TMPDIR:-/tmp}/xpm-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "FAILED: $*" >&2; exit 1; }
step() { echo "-- $*"; }

step "install into $prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "cmake --install"; }

if [ "$target" = windows ]; then
  files=(bin/VKRN14N.DLL bin/VFXPM14s.dll lib/libVKRN14N.dll.a lib/cmake/XpmFilter/mingw-i686.cmake)
  cc=i686-w64-mingw32-gcc-posix cxx=i686-w64-mingw32-g++-posix m32=()
  toolchain=$prefix/lib/cmake/XpmFilter/mingw-i686.cmake
else
  files=(lib/libVKRN14N.so lib/libVFXPM14s.so lib/cmake/XpmFilter/linux-i686.cmake)
  cc=gcc cxx=g++ m32=(-m32)
  toolchain=$prefix/lib/cmake/XpmFilter/linux-i686.cmake
fi
headers=(abi/flt_types.h abi/kernel_api.h abi/xpmfilter_version.h kernel/kernel.h kernel/xpm_files.h kernel/messages.h
         kernel/instrumentation.h)
for header in "${headers[@]}"; do files+=("include/xpmfilter/$header"); done
files+=(lib/cmake/XpmFilter/XpmFilterConfig.cmake lib/cmake/XpmFilter/XpmFilterConfigVersion.cmake
        lib/pkgconfig/xpmfilter.pc
        share/doc/xpmfilter/hosts.md share/doc/xpmfilter/colours.md
        share/doc/xpmfilter/examples/xpmhost.c share/doc/xpmfilter/examples/ownbuffer.c)
# The project's licence and each bundled library's.
files+=(share/doc/xpmfilter/LICENSE)
for library in libspng zlib libjpeg-turbo giflib stb CLI11 libimagequant; do
  files+=("share/doc/xpmfilter/licenses/$library.txt")
done
for f in "${files[@]}"; do [ -f "$prefix/$f" ] || fail "$f is not installed"; done
grep -q '^MIT License' "$prefix/share/doc/xpmfilter/LICENSE" || fail "the installed LICENSE is not the MIT licence"
grep -q 'GPL-3' "$prefix/share/doc/xpmfilter/licenses/libimagequant.txt" ||
  fail "libimagequant's licence text does not name the GPL"
# Hosts reach the filter at run time; an import library of it would not
# link with the documented stdcall prototypes.
[ ! -e "$prefix/lib/libVFXPM14s.dll.a" ] || fail "the filter's import library is installed"

# The host API alone in kernel.h: what tests use is in instrumentation.h.
if grep -nE 'KrnGetCounters|KrnResetCounters|KrnCallLog|KrnFail|KrnLiveAllocations|KrnMemFsGetCounters' \
    "$prefix/include/xpmfilter/kernel/kernel.h"; then
  fail "kernel.h declares instrumentation"
fi

step "headers as C99 and C++"
include=$prefix/include/xpmfilter
warn=(-Wall -Wextra -Werror -pedantic)
for header in "${headers[@]}"; do
  printf '#include "%s"\n#include "%s"\nint main(void) { return 0; }\n' "$header" "$header" >"$work/one.c"
  "$cc" "${m32[@]}" -std=c99 "${warn[@]}" -I"$include" -fsyntax-only "$work/one.c" || fail "$header as C99"
  "$cxx" "${m32[@]}" -x c++ -std=c++11 "${warn[@]}" -I"$include" -fsyntax-only "$work/one.c" || fail "$header as C++11"
done

# MSVC mode: clang with the freestanding headers only (no MSVC here).
msvc=(clang-14 --target=i686-pc-windows-msvc -ffreestanding -Wall -Wextra -Werror -I"$include")
if command -v clang-14 >/dev/null && echo 'int x;' | "${msvc[@]}" -x c -fsyntax-only - 2>/dev/null; then
  for header in "${headers[@]}"; do
    printf '#include "%s"\n' "$header" >"$work/msvc.c"
    "${msvc[@]}" -fsyntax-only "$work/msvc.c" || fail "$header in MSVC mode (C)"
    "${msvc[@]}" -x c++ -fsyntax-only "$work/msvc.c" || fail "$header in MSVC mode (C++)"
  done
  echo "headers compile in MSVC mode"
  if [ "$target" = windows ] && command -v lld-link >/dev/null; then
    # An object of MSVC's conventions links against the import library:
    # the host API by its C names, the 13 operations by their stdcall ones.
    cat >"$work/link.c" <<'EOF'
#include "kernel/instrumentation.h"
#include "kernel/kernel.h"
#include "kernel/messages.h"
int __cdecl start(void) {
    BitmapRecord* bitmap = KrnBitmapCreate(1, 1, 8, 1);
    KrnFilter filter;
    KrnCounters counters;
    void* block = krnAlloc(4);
    krnFree(block);
    KrnGetCounters(&counters);
    KrnBitmapDestroy(bitmap);
    return KrnLoadFilter("none", &filter, 0, 0) + (KrnResultMessage(kKrnLoad, -7) != 0);
}
EOF
    "${msvc[@]}" -c "$work/link.c" -o "$work/link.obj" || fail "compiling the MSVC-mode object"
    # The import library is GNU-made: its objects carry no safe-SEH table.
    lld-link -nologo -nodefaultlib -safeseh:no -entry:start -subsystem:console -out:"$work/link.exe" \
      "$work/link.obj" "$prefix/lib/libVKRN14N.dll.a" || fail "linking an MSVC-mode object"
    echo "an MSVC-mode object links against the import library"
  fi
else
  echo "skipped: clang-14 cannot compile for i686-pc-windows-msvc here"
fi

# The guide's links to other pages reach pages installed beside it.
for page in $(grep -o '](\([a-z_]*\.md\)' "$prefix/share/doc/xpmfilter/hosts.md" | sed 's/^](//' | sort -u); do
  [ -f "$prefix/share/doc/xpmfilter/$page" ] || fail "the guide links $page, which is not installed"
done
grep -qF '](colours.md)' "$prefix/share/doc/xpmfilter/hosts.md" || fail "the guide does not link colours.md"

# The version, as the header, the CMake package and pkg-config give it.
version=$(sed -n 's/^#define XPMFILTER_VERSION_STRING "\(.*\)"$/\1/p' "$include/abi/xpmfilter_version.h")
[ -n "$version" ] || fail "no XPMFILTER_VERSION_STRING in the installed header"
grep -qF "set(PACKAGE_VERSION \"$version\")" "$prefix/lib/cmake/XpmFilter/XpmFilterConfigVersion.cmake" ||
  fail "the CMake package's version is not the header's $version"
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig
[ "$(pkg-config --modversion xpmfilter)" = "$version" ] || fail "pkg-config's version is not the header's $version"
echo "version $version: header, CMake package, pkg-config"

step "the example host, from the prefix through find_package"
cflags=("${m32[@]}" "${warn[@]}")
prefix_path=(-DCMAKE_PREFIX_PATH="$prefix")
if [ "$target" = windows ]; then
  # The usual cross-compiling find modes: the package is found because the
  # toolchain file makes its prefix one of the roots.
  grep -q '^set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)' "$toolchain" ||
    fail "the installed toolchain file does not search packages in the roots only"
  prefix_path=()
fi
cmake -S "$prefix/share/doc/xpmfilter/examples" -B "$work/example" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" "${prefix_path[@]}" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS="${cflags[*]}" -DCMAKE_CXX_FLAGS="${cflags[*]}" >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; fail "configuring the example"; }
cmake --build "$work/example" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "building the example"; }

step "the example host again, by hand from pkg-config's flags"
rpath=()
[ "$target" = windows ] || rpath=(-Wl,-rpath,"$(pkg-config --variable=libdir xpmfilter)")
# shellcheck disable=SC2046 # the flags are words
"$cc" "${cflags[@]}" -std=c99 $(pkg-config --cflags xpmfilter) "$prefix/share/doc/xpmfilter/examples/xpmhost.c" \
  -o "$work/xpmhost-pc" $(pkg-config --libs xpmfilter) "${rpath[@]}" || fail "building the example from pkg-config's flags"
module_pc=$(pkg-config --variable=module xpmfilter)
[ -f "$module_pc" ] || fail "pkg-config's module variable names no file: $module_pc"

if [ "$target" = windows ]; then
  cpphost=$work/example/xpmhost_cpp.exe threads=$work/example/xpmthreads.exe
  ownbuffer=$work/example/ownbuffer.exe
  host=$work/example/xpmhost.exe module='Z:'${prefix//\//\\}'\bin\VFXPM14s.dll'
  host_pc=$work/xpmhost-pc.exe
  export WINEPATH='Z:'${prefix//\//\\}'\bin'
else
  cpphost=$work/example/xpmhost_cpp threads=$work/example/xpmthreads
  ownbuffer=$work/example/ownbuffer
  host=$work/example/xpmhost module=$prefix/lib/libVFXPM14s.so
  host_pc=$work/xpmhost-pc
fi
run() { if [ -n "$emulator" ]; then "$emulator" "$@"; else "$@"; fi; }

mkdir -p "$work/out" "$work/reference"
cd "$work/out"
for sample in palette-icon gradient-2char truecolor-24; do
  in=$source/samples/$sample.xpm
  run "$host" "$module" "$in" "$sample.bmp" >"$sample.log" 2>&1 || { cat "$sample.log"; fail "xpmhost on $sample"; }
  tr -d '\r' <"$sample.log" >"$sample.txt"
  for line in "versions: headers $version, kernel $version, module $version" "$in: " \
              "$sample.bmp: written" "held in memory: " \
              "loaded from memory: the same pixels and palette" "checker.xpm: saved, 8 x 6, 3 colours"; do
    grep -qF "$line" "$sample.txt" || { cat "$sample.txt"; fail "$sample: no line \"$line\""; }
  done
  cmp checker.xpm "$source/tests/install/checker.xpm" || fail "checker.xpm differs from the expected file"
done
grep -qF "palette-icon.xpm: 16 x 16, 8 bits per pixel, image size 256 bytes" palette-icon.txt ||
  fail "the probe line of palette-icon.xpm"
ls -A | grep -q '^\.checker' && fail "KrnSaveFile left a temporary file: $(ls -A)"
run "$host_pc" "$module" "$source/samples/palette-icon.xpm" pc.bmp >pc.log 2>&1 || { cat pc.log; fail "the pkg-config build"; }
cmp pc.bmp palette-icon.bmp || fail "the pkg-config build wrote another BMP"
grep -qF "versions: headers $version, kernel $version, module $version" pc.log || fail "the pkg-config build's versions"
echo "the pkg-config build writes the same; both report version $version for headers, kernel and module"

# The example's BMPs and the samples, each made TGA by xpmtool: equal
# pixels give equal files (a PNG would not tell: a palette XPM becomes an
# indexed one, a BMP an RGB one).
run "$xpmtool" convert --to tga -o "$work/reference/host" palette-icon.bmp gradient-2char.bmp truecolor-24.bmp >/dev/null
run "$xpmtool" convert --to tga -o "$work/reference/tool" "$source"/samples/{palette-icon,gradient-2char,truecolor-24}.xpm >/dev/null
for sample in palette-icon gradient-2char truecolor-24; do
  cmp "$work/reference/host/$sample.tga" "$work/reference/tool/$sample.tga" ||
    fail "$sample: the example's BMP has other pixels than xpmtool's output"
done
echo "the example's BMPs have xpmtool's pixels"

# The host with its own buffer: each sample loaded into it and saved from
# it has the sample's pixels (both made TGA by xpmtool, as above).
mkdir -p "$work/own" "$work/reference/own"
for sample in palette-icon gradient-2char truecolor-24; do
  run "$ownbuffer" "$module" "$source/samples/$sample.xpm" "$work/own/$sample.xpm" >"$work/own/$sample.log" 2>&1 ||
    { cat "$work/own/$sample.log"; fail "ownbuffer on $sample"; }
  grep -qF "loaded into the host's buffer" "$work/own/$sample.log" || { cat "$work/own/$sample.log"; fail "ownbuffer's load line on $sample"; }
done
run "$xpmtool" convert --to tga -o "$work/reference/own" "$work/own"/{palette-icon,gradient-2char,truecolor-24}.xpm >/dev/null
for sample in palette-icon gradient-2char truecolor-24; do
  cmp "$work/reference/own/$sample.tga" "$work/reference/tool/$sample.tga" ||
    fail "$sample: saved from the host's own buffer with other pixels"
done
echo "the own-buffer host saves every sample with its pixels"

step "the C++ host and the threaded host"
# The C++ host: None, the hotspot and the extensions through the load,
# kept by the portable save.
mkdir -p "$work/cpp"
cat >"$work/cpp/hot.xpm" <<'EOF'
/* XPM */
static char *hot[] = {
"3 2 3 1 1 0 XPMEXT",
"a c None",
"b m dark gray g4 None",
"c c #102030",
"abc",
"cba",
"XPMEXT note",
"one line",
"XPMENDEXT"
};
EOF
run "$cpphost" "$module" "$work/cpp/hot.xpm" "$work/cpp/out.xpm" >"$work/cpp/log" 2>&1 ||
  { cat "$work/cpp/log"; fail "the C++ host"; }
tr -d '\r' <"$work/cpp/log" >"$work/cpp/txt"
for line in 'array "hot"' "None lines: 2 0 1" "hotspot: 1 0" "extension note: 1 lines" "out.xpm: saved"; do
  grep -qF "$line" "$work/cpp/txt" || { cat "$work/cpp/txt"; fail "the C++ host: no line \"$line\""; }
done
grep -qF 'static const char *' "$work/cpp/out.xpm" || fail "the C++ host's save is not const"
grep -qF '"3 2 2 1 1 0 XPMEXT"' "$work/cpp/out.xpm" || { cat "$work/cpp/out.xpm"; fail "the C++ host's values line"; }
grep -qF '"XPMEXT note' "$work/cpp/out.xpm" || fail "the C++ host's save lost the extension"
echo "the C++ host keeps None, the hotspot and the extension"

# The threaded host: every sample on four threads at once, each round
# trip through memory unchanged.
run "$threads" "$module" 4 "$source"/samples/{palette-icon,gradient-2char,truecolor-24}.xpm "$work/cpp/hot.xpm" \
  >"$work/cpp/threads.log" 2>&1 || { cat "$work/cpp/threads.log"; fail "the threaded host"; }
grep -qF "4 threads, 4 files each: 0 failed" "$work/cpp/threads.log" ||
  { cat "$work/cpp/threads.log"; fail "the threaded host's summary"; }
echo "the threaded host: $(tr -d '\r' <"$work/cpp/threads.log")"

if [ "$target" = windows ]; then
  step "the ZIP package"
  (cd "$build" && cpack -G ZIP -B "$work/zip" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
  zip=$(ls "$work"/zip/*.zip)
  cmake -E tar tf "$zip" >"$work/zip.txt"
  for f in "${files[@]}"; do
    grep -q "/$f\$" "$work/zip.txt" || { cat "$work/zip.txt"; fail "$f is not in $(basename "$zip")"; }
  done
  echo "$(basename "$zip"): $(wc -l <"$work/zip.txt") entries"
fi
echo "install test passed"
