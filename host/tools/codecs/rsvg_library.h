// librsvg, found at run time: the tool links none of it (it is LGPL, and a
// machine without it still converts every other format). Only the
// renderer process (svg_file.h) loads it, and through the library's
// defaults: no external file, no URL, the limits librsvg sets on huge
// documents.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// "librsvg-2.so.2" or "librsvg-2-2.dll", for messages and docs.
const char* RsvgLibraryName();

// Loads librsvg (the file XPMTOOL_LIBRSVG names, if set), cairo and
// GObject once; false with the reason when they are not there. Cheap after
// the first call.
bool RsvgLoaded(std::string* why);

struct RsvgDocument {
    void* handle = nullptr;  // RsvgHandle
    double width = 0;        // in pixels at 96 dpi, as librsvg reads the root
    double height = 0;
    bool sized = false;  // false: neither width and height nor a viewBox
    RsvgDocument() = default;
    ~RsvgDocument();
    RsvgDocument(const RsvgDocument&) = delete;
    RsvgDocument& operator=(const RsvgDocument&) = delete;
};

// Parses the document; false with librsvg's message.
bool RsvgParse(const uint8_t* data, size_t size, RsvgDocument* doc, std::string* error);
// Draws it stretched to width x height, as rsvg-convert -w -h does, into
// straight (not premultiplied) RGBA rows.
bool RsvgDraw(const RsvgDocument& doc, uint32_t width, uint32_t height, std::vector<uint8_t>* rgba,
              std::string* error);
