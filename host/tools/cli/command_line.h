// xpmtool's command lines. Every option is registered once, with CLI11: its
// names, its value's type and check, and its help line. The parser, the
// usage errors and the help's option list all come from those
// registrations, so an option added there is parsed, checked and listed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/codecs/image_file.h"
#include "tools/filter/convert.h"

enum class Command { Info, Convert };

// What a command line gives, parsed and checked one option at a time. The
// rules between options (--quality only for JPEG output, ...) are the
// command's to check, once it knows the output's format.
struct CommandLine {
    bool help = false;
    bool version = false;
    std::string module;    // "": the module beside the program
    bool quiet = false;    // -q: nothing on success but what was asked for
    bool verbose = false;  // -v: each file, the result codes, every file's hints
    std::vector<std::string> positional;
    // convert only
    std::string outDir;
    ImageFormat to = ImageFormat::Unknown;  // Unknown: no --to
    int jobs = 1;
    bool recursive = false;
    bool all = false;
    bool qualityGiven = false;
    bool resizeGiven = false;
    bool coloursGiven = false;
    bool thresholdGiven = false;
    ConvertOptions convert;  // --transparent, --force, --max-pixels, --quality, --size, --resize
};

// The names --to takes, for messages: "png, bmp, tga, jpg or xpm".
std::string OutputFormatNames();  // "png, bmp, tga, jpg or xpm"

// Options stand anywhere after the command, long ones with their value in
// both forms (--to xpm, --to=xpm), short ones joined or apart (-j4, -j 4);
// "--" ends them. False with the usage message when the line does not
// parse: an unknown option, a missing or repeated value, a value the
// option's check refuses.
bool ParseCommandLine(Command command, const std::vector<std::string>& args, CommandLine* line,
                      std::string* error);

// The usage error of an option that the output format or another option
// makes meaningless (--colors with PNG output, --colors with --byte-code),
// saying why; "" when every option given does something. `format`
// Unknown: a batch without --to, where only the options' own conflicts
// count.
std::string MeaninglessOption(const CommandLine& line, ImageFormat format);

// The command's options, one entry each ("  -j N, --jobs N  convert on
// ..."), descriptions wrapped to 79 columns.
std::string OptionsHelp(Command command);
