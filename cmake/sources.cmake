# The module's sources, folder by folder, relative to the folder. The one
# list: each folder's library takes its own entry, and the fuzz build
# (dev/fuzz/CMakeLists.txt) compiles them all straight in.
#
# Where each folder sits: the module (the DLL) in module/, what ships
# beside it in host/; dev/ holds the benchmarks and fuzzing.
foreach(folder abi platform runtime color xpm_text xpm_read xpm_write filter)
  set(XPM_DIR_${folder} module/${folder})
endforeach()
# A part of a folder that is a library of its own: its headers are the
# folder's ("color/color_spec.h"). The colour values need none of
# the kernel's operations, so the kernel links them too, for the colour
# lines it reads with the module's code.
set(XPM_DIR_color_spec module/color)
set(XPM_LAYER_color_spec color)
foreach(folder kernel tools examples)
  set(XPM_DIR_${folder} host/${folder})
endforeach()
# The tool's codecs: one library in the main build (host/tools), and the
# decode fuzz target's code in the fuzz build.
set(XPM_DIR_codecs host/tools/codecs)
set(XPM_SOURCES_codecs
  codecs/alloc_knob.cpp codecs/formats.cpp codecs/gif_file.cpp codecs/image_file.cpp codecs/image_header.cpp
  codecs/input_guess.cpp codecs/jpeg_file.cpp codecs/pixel_limit.cpp codecs/png_file.cpp
  codecs/png_write.cpp  codecs/palette_fill.cpp codecs/pnm_file.cpp)
foreach(folder bench fuzz)
  set(XPM_DIR_${folder} dev/${folder})
endforeach()
if(WIN32)
  set(XPM_SOURCES_platform platform/platform_win32.cpp platform/guard_win32.cpp)
else()
  set(XPM_SOURCES_platform platform/platform_posix.cpp platform/guard_posix.cpp)
endif()
set(XPM_SOURCES_runtime
  runtime/spin_lock.cpp runtime/thread_slots.cpp runtime/settings.cpp runtime/io.cpp)
set(XPM_SOURCES_color_spec color/color_spec.cpp color/named_colors.cpp color/x11_colors.cpp)
set(XPM_SOURCES_color
  color/pixel_key_table.cpp color/palette.cpp color/key_index.cpp color/wide_key_index.cpp)
# The text rules every reader of XPM shares (the comment rule, the values
# line, the colour lines): templates over a character source, and the
# values line's numbers.
set(XPM_SOURCES_xpm_text xpm_text/values_line.cpp)
set(XPM_SOURCES_xpm_read xpm_read/char_reader.cpp xpm_read/probe.cpp xpm_read/loader.cpp)
set(XPM_SOURCES_xpm_write xpm_write/writer.cpp)
# The face; the POSIX lifecycle belongs to the shared library only.
set(XPM_SOURCES_filter filter/exports.cpp filter/dllmain.cpp)
set(XPM_MODULE_FOLDERS platform runtime color_spec color xpm_text xpm_read xpm_write filter)
# What each folder may use besides abi: the layers, from the bottom. The
# one statement of the graph: the main build's libraries link by it
# (xpm_link_uses in cmake/layers.cmake), and so do the fuzz build's.
set(XPM_USES_platform)
set(XPM_USES_runtime platform)
set(XPM_USES_color_spec)
set(XPM_USES_color color_spec)
set(XPM_USES_xpm_text color_spec)
set(XPM_USES_xpm_read runtime color xpm_text)
set(XPM_USES_xpm_write runtime color)
set(XPM_USES_filter xpm_read xpm_write)
# The kernel reads the colour lines, values line and comments of the files
# it loads for hosts with the module's own code.
set(XPM_USES_kernel platform xpm_text)
# The stand-in kernel, which the fuzz build compiles in as well.
set(XPM_SOURCES_kernel
  kernel/bitmaps.cpp kernel/block_sizes.cpp kernel/counters.cpp kernel/default_io.cpp
  kernel/kernel_ops.cpp kernel/load_filter.cpp kernel/memfs.cpp kernel/messages.cpp
  kernel/requests.cpp kernel/save_file.cpp kernel/version.cpp kernel/xpm_load.cpp
  kernel/xpm_meta.cpp)
# The portable saves: the 8-bit pass, the deep writer, the array names.
list(APPEND XPM_SOURCES_kernel
  kernel/xpm_save.cpp kernel/portable_form.cpp kernel/portable_text.cpp kernel/deep_writer.cpp
  kernel/array_name.cpp kernel/reserved_names.cpp)

# xpm_sources(OUT FOLDER): FOLDER's sources as absolute paths.
function(xpm_sources out folder)
  set(list ${XPM_SOURCES_${folder}})
  list(TRANSFORM list REPLACE "^[^/]+/" "")
  list(TRANSFORM list PREPEND ${XPM_ROOT}/${XPM_DIR_${folder}}/)
  set(${out} ${list} PARENT_SCOPE)
endfunction()
