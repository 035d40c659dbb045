// SVG through librsvg, drawn at the size asked for, in renderer processes
// of the tool's own: the tool started again as `xpmtool svg-renderer`,
// which loads librsvg (tools/codecs/rsvg_library.h) and keeps it loaded
// for the files that follow. A renderer that takes too long is killed, one
// that dies costs its file alone, and each has a bound on its memory; a
// batch on N threads has up to N of them at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/codecs/image_file.h"

constexpr uint32_t kDefaultRenderSeconds = 20;
// The most a renderer may map: its pictures (up to 4 bytes a pixel of the
// pixel limit, twice over for a filter's copies), librsvg and its tree.
constexpr uint64_t kRendererMemory = 1536ull << 20;

struct SvgLimits {
    uint32_t seconds = kDefaultRenderSeconds;  // for reading and drawing one file
    uint64_t memory = kRendererMemory;
};

struct SvgRenderer;
// One file in a renderer, from MeasureSvg to DrawSvg; the renderer goes
// back to the idle ones at the end, unless it failed.
struct SvgJob {
    SvgJob();
    ~SvgJob();
    SvgJob(const SvgJob&) = delete;
    SvgJob& operator=(const SvgJob&) = delete;
    std::unique_ptr<SvgRenderer> renderer;
    int64_t deadline = 0;  // steady clock, in nanoseconds
    uint32_t seconds = 0;
};

// Reads the document in a renderer: its own size in pixels (librsvg's,
// rounded up as rsvg-convert rounds). False with the file's message: no
// librsvg here, a document librsvg refuses, one without a size.
bool MeasureSvg(const std::vector<uint8_t>& bytes, const SvgLimits& limits, SvgJob* job,
                uint32_t* width, uint32_t* height, std::string* error);
// Draws it at width x height (stretched as rsvg-convert -w W -h H is),
// as RGBA; `hasAlpha` says whether any pixel is less than opaque.
bool DrawSvg(SvgJob* job, uint32_t width, uint32_t height, RgbImage* image, bool* hasAlpha,
             std::string* error);

// Whether this machine reads SVG: librsvg loads. `why` says what is
// missing when not.
bool SvgReadable(std::string* why);
// What the tool needs for SVG here, in words, for messages and `formats`.
std::string SvgNeeds();

// The renderer's side: requests on standard input, answers on standard
// output, until the input ends. `args` are those after "svg-renderer".
constexpr const char* kSvgRendererCommand = "svg-renderer";
int RunSvgRenderer(const std::vector<std::string>& args);
