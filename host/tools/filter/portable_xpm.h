// A stream filter over the write hook of a palette save: what the module
// writes, rewritten on its way to the file into the XPM that other readers
// take. The module's own text keeps its padded values line, 16-bit colour
// forms and comments between the sections, which GraphicsMagick, Pillow
// and 16-bit readers trip over; here the values line becomes "W H N C",
// each colour "#rrggbb" (the module writes the high byte of each 16-bit
// channel), the colour line of `noneIndex` "c None", and the comments after
// "/* XPM */" go. Only the header and the colour table are held, a line at
// a time; the pixel rows pass through as they come, so the image is never
// held twice.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kernel/kernel.h"

struct PortableXpm {
    std::vector<bool> none;  // palette indices whose lines say None

    // The hooks the text goes on to.
    WriteHookFn nextWrite = nullptr;
    uint32_t nextWriteData = 0;
    CloseHookFn nextClose = nullptr;
    uint32_t nextCloseData = 0;

    enum class Stage { Head, AfterTable, Rows };
    Stage stage = Stage::Head;
    std::string line;        // the header line being gathered
    uint32_t linesSeen = 0;  // complete header lines
    bool valuesSeen = false;
    uint32_t colours = 0;  // from the values line
    uint32_t coloursSeen = 0;
    uint32_t charsPerPixel = 0;
};

// Puts the pass in front of the write and close hooks of `settings`.
void InstallPortableXpm(PortableXpm* pass, ThreadSettings* settings);

// The pass over text written in pieces of `piece` bytes, for tests: the
// text as it leaves.
std::string PortableXpmText(const std::string& moduleText, const std::vector<bool>& none,
                            size_t piece);
