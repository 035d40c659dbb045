/*
 * Runs one fuzz input through the whole conversion and reports, as text, every broken promise it
 * finds. The last bytes of the input are an options trailer and the bytes before it are the image.
 * Draw turns the trailer into parsed options, FuzzConvertInput converts with them into a folder
 * and then checks the leak counters, the folder's contents and the output as read back.
 * ConvertOptionsText draws from the same bytes, so its text describes the run that failed.
 * ConvertTrailer packs options the way Draw unpacks them, and ConvertSeeds uses it to append
 * trailers to the fixture images.
 */
#include "fuzz/convert_target.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "kernel/instrumentation.h"
#include "tools/cli/command_line.h"
#include "tools/codecs/image_file.h"
#include "tools/filter/convert.h"
#include "tools/filter/filter_host.h"
#include "tools/filter/output_bounds.h"
#include "tools/io/input_file.h"
#include "tools/io/memory_guard.h"

namespace fs = std::filesystem;

namespace {

// Indexed by Drawn::format, in step with kNames. The seeds store these positions as numbers, so
// reordering the list changes what an existing corpus input means, and a new entry also needs the
// % 5 in Draw raised.
const ImageFormat kFormats[] = {ImageFormat::Xpm, ImageFormat::Png, ImageFormat::Bmp,
                                ImageFormat::Tga, ImageFormat::Jpeg};
// Serves both as the value shown after --to and as the extension of the output file.
const char* const kNames[] = {"xpm", "png", "bmp", "tga", "jpg"};

// Stored in the low three bits of the trailer's second byte. The order matters: Draw takes
// everything from kBoth on as a --resize, while kFit is --size.
enum Resize { kNoResize, kFit, kBoth, kWidth, kHeight };

// The defaults are what an input too short for a trailer gets: PNG, no resize, no options. Both
// sides are drawn whatever the resize, and only those it uses reach the convert options.
struct Drawn {
    int format = 1;
    int resize = kNoResize;
    uint32_t a = 0, b = 0;
    CommandLine line;  // the options as parsed, for the tool's own rules
};

// Little-endian, and never 0: bytes 0x2B 0x01 are 299, so the side is 300. The remainder is taken
// before the 1 is added, which keeps the result within 1 to FLT_MAX_SIDE.
uint32_t Side(const uint8_t* p) { return 1 + (p[0] | (p[1] << 8)) % FLT_MAX_SIDE; }

// The options of the trailer, made consistent as the command line would
// have them: an option the output or another option makes meaningless is
// left out rather than refused.
Drawn Draw(const uint8_t* data, size_t size) {
    Drawn d;
    // An input of exactly the trailer's length counts as having none. FuzzConvertInput makes the
    // same cut, and the two tests must agree or option bytes would be read as image.
    if (size <= kConvertOptionBytes) return d;
    const uint8_t* t = data + size - kConvertOptionBytes;
    // The top bit is left out because it carries --const, read further down.
    d.format = (t[0] & 0x7f) % 5;
    // Three bits give 0 to 7, so 5, 6 and 7 wrap round to kNoResize, kFit and kBoth.
    d.resize = (t[1] & 7) % 5;
    d.a = Side(t + 2);
    d.b = Side(t + 4);
    ConvertOptions& c = d.line.convert;
    const ImageFormat format = kFormats[d.format];
    const bool toXpm = format == ImageFormat::Xpm;
    c.byteCode = toXpm && (t[1] & 0x08) != 0;
    c.transparent = KeepsAlpha(format) && (t[1] & 0x10) != 0;
    // Must come after c.transparent is settled, since the two exclude each other here.
    c.opaqueNone = !toXpm && KeepsAlpha(format) && !c.transparent && (t[1] & 0x20) != 0;
    if (c.transparent) {
        if (t[1] & 0x40) {
            ParseColour("none", c.key);
        } else {
            // Two trailer bytes draw the key; its first and third components are always equal.
            c.key[0] = t[8];
            c.key[1] = t[9];
            c.key[2] = t[8];
        }
    }
    d.line.coloursGiven = toXpm && !c.byteCode && (t[1] & 0x80) != 0;
    if (d.line.coloursGiven) {
        // 255: --colors all, every colour in a standard XPM.
        c.allColours = t[6] == 255;
        // Covers 2 to 256: a byte of 0 gives 2 colours, 14 gives 16 and 254 gives 256.
        if (!c.allColours) c.colours = 2 + t[6] % 255;
    }
    c.constArray = toXpm && !c.byteCode && (t[0] & 0x80) != 0;
    // A byte of 128 means the option was not given, so a trailer cannot ask for 128 explicitly.
    d.line.thresholdGiven = toXpm && !c.byteCode && t[7] != 128;
    if (d.line.thresholdGiven) c.alphaThreshold = t[7];
    ResizeRequest& r = c.resize;
    if (d.resize == kFit) r.fit = d.a;
    if (d.resize == kBoth || d.resize == kWidth) r.width = d.a;
    if (d.resize == kBoth || d.resize == kHeight) r.height = d.b;
    d.line.resizeGiven = d.resize >= kBoth;
    return d;
}

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    // With the error code, a folder that cannot be opened yields an empty list instead of an
    // exception.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        names.push_back(e.path().filename().string());
    return names;
}

// A file that cannot be opened reads as empty, which ConvertSeeds relies on to skip absent
// fixtures.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The size of the output as the tool reads it back, or a problem.
std::string ReadBack(const KrnFilter& filter, const std::string& path, ImageFormat format,
                     uint64_t* width, uint64_t* height) {
    if (format == ImageFormat::Xpm) {
        // Settings of its own, so the check does not lean on state the conversion left in the
        // other block.
        ThreadSettings settings;
        KrnInitSettings(&settings);
        InputFile in(path);
        XpmInfo info;
        std::string error;
        if (!VerifyXpm(filter, &settings, &in, &info, &error))
            return "the XPM written does not load back: " + error + "\n";
        *width = static_cast<uint64_t>(info.width);
        *height = static_cast<uint64_t>(info.height);
        return "";
    }
    const std::string text = ReadFile(path);
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    RgbImage image;
    bool alpha = false;
    std::string error;
    if (!DecodeImage(bytes, 0, &image, &alpha, &error))
        return std::string("the ") + RowOf(format).title + " written does not decode: " + error +
               "\n";
    *width = image.width;
    *height = image.height;
    return "";
}

}  // namespace

std::string ConvertOptionsText(const uint8_t* data, size_t size) {
    const Drawn d = Draw(data, size);
    const ConvertOptions& c = d.line.convert;
    std::string text = std::string("--to ") + kNames[d.format];
    if (d.resize == kFit) text += " --size " + std::to_string(d.a);
    if (d.resize == kBoth) text += " --resize " + std::to_string(d.a) + "x" + std::to_string(d.b);
    if (d.resize == kWidth) text += " --resize " + std::to_string(d.a) + "x";
    if (d.resize == kHeight) text += " --resize x" + std::to_string(d.b);
    if (c.byteCode) text += " --byte-code";
    if (c.transparent) text += " --transparent";
    if (c.opaqueNone) text += " --opaque-none";
    if (d.line.coloursGiven)
        text +=
            c.allColours ? std::string(" --colors all") : " --colors " + std::to_string(c.colours);
    if (c.constArray) text += " --const";
    if (d.line.thresholdGiven) text += " --alpha-threshold " + std::to_string(c.alphaThreshold);
    return text;
}

// The inverse of Draw for the options the seeds need. Both sides must be at least 1, even one the
// resize ignores; colours of 0 leaves --colors out. The format may carry 0x80 to ask for --const.
std::string ConvertTrailer(int format, int resize, uint32_t a, uint32_t b, bool byteCode,
                           bool transparent, uint32_t colours, uint32_t threshold) {
    std::string t(kConvertOptionBytes, '\0');
    t[0] = static_cast<char>(format);
    // Transparent sets two bits, 0x10 for the option and 0x40 for the key "none"; with kWidth the
    // byte is 0x53.
    t[1] = static_cast<char>(resize | (byteCode ? 0x08 : 0) | (transparent ? 0x50 : 0) |
                             (colours != 0 ? 0x80 : 0));
    // Sides are stored less one because Side adds it back: 300 becomes 299, bytes 43 and 1.
    const uint32_t va = a - 1, vb = b - 1;
    t[2] = static_cast<char>(va & 255);
    t[3] = static_cast<char>(va >> 8);
    t[4] = static_cast<char>(vb & 255);
    t[5] = static_cast<char>(vb >> 8);
    // 257: --colors all.
    t[6] = static_cast<char>(colours > 256 ? 255 : colours >= 2 ? colours - 2 : 0);
    t[7] = static_cast<char>(threshold);
    return t;
}

std::string FuzzConvertInput(const KrnFilter& filter, const uint8_t* data, size_t size,
                             const std::string& folder, uint64_t maxPixels) {
    Drawn d = Draw(data, size);
    const ImageFormat format = kFormats[d.format];
    ConvertOptions options = d.line.convert;
    options.maxPixels = maxPixels;
    std::string problems;
    // Draw is meant to leave only options that fit together, so a message here means its rules and
    // the command line's have drifted apart.
    const std::string meaningless = MeaninglessOption(d.line, format);
    if (!meaningless.empty()) problems += "options the command line refuses: " + meaningless + "\n";

    const size_t body = size > kConvertOptionBytes ? size - kConvertOptionBytes : size;
    InputFile in("fuzz-input");
    in.TakeBytes(std::vector<uint8_t>(data, data + body));
    std::vector<ConvertTarget> targets(1);
    const std::string output = folder + "/out." + kNames[d.format];
    targets[0].output = output;
    targets[0].waitForReader = false;
    ThreadSettings settings;
    KrnInitSettings(&settings);
    {
        // The module's block for this thread made before anything is
        // counted: a probe of handle 0 touches no file.
        FileInfoRecord info{};
        InfoRequest warm;
        KrnBuildInfoRequest(&warm, 0, &info, &settings);
        filter.info(&warm);
    }
    // Baselines for the leak checks: the counts need only return to these values, not to zero.
    const int32_t allocations = KrnLiveAllocations();
    const int32_t handles = KrnOpenHandles();
    // As the tool runs it: an exception is the file's failure. One that
    // came here would be a fault of the guard.
    try {
        ConvertInputGuarded(filter, &settings, &in, &targets, format, options);
    } catch (...) {
        return problems + "an exception passed the conversion's guard\n";
    }
    // Released before the counts are compared, so that nothing the input still holds is taken for
    // a leak.
    in.Release();
    if (KrnLiveAllocations() != allocations)
        problems += "kernel allocations outlived the conversion\n";
    if (KrnOpenHandles() != handles) problems += "a default handle outlived the conversion\n";

    const ConvertTarget& t = targets[0];
    // Whatever is in the folder is put down to this conversion, so it must be empty at the start.
    // Both paths below remove what they list to keep that true for the next input.
    const std::vector<std::string> left = Entries(folder);
    // A refused image is a normal outcome; it only has to explain itself and leave nothing behind.
    if (!t.ok) {
        if (t.failure.text.empty()) problems += "a failure without a message\n";
        if (!left.empty()) problems += "a failed conversion left " + left[0] + "\n";
        for (const std::string& name : left) fs::remove(folder + "/" + name);
        return problems;
    }
    if (left.size() != 1 || left[0] != fs::path(output).filename().string()) {
        problems += "a conversion that succeeded left other files than its output\n";
    } else if (ReadFile(output).size() != t.stats.bytesWritten) {
        problems += "the output's size is not the bytes the conversion counted\n";
    } else {
        // Both stay 0 when reading back fails, so the bounds and size checks run only if back is
        // empty.
        uint64_t width = 0, height = 0;
        const std::string back = ReadBack(filter, output, format, &width, &height);
        problems += back;
        std::string error;
        if (back.empty() &&
            !FitsOutput(BoundsFor(format, maxPixels, options.byteCode), width, height, &error))
            problems += "an output past its bounds: " + error + "\n";
        // --size fixes the longer side: with 48, both 48x20 and 20x48 pass. A one-sided --resize
        // is checked on that side only, the other being left to the conversion.
        const bool sized = d.resize == kFit      ? std::max(width, height) == d.a
                           : d.resize == kBoth   ? width == d.a && height == d.b
                           : d.resize == kWidth  ? width == d.a
                           : d.resize == kHeight ? height == d.b
                                                 : true;
        if (back.empty() && !sized) problems += "the output is not of the size asked\n";
    }
    for (const std::string& name : left) fs::remove(folder + "/" + name);
    return problems;
}

std::vector<ConvertSeed> ConvertSeeds(const std::string& root) {
    std::vector<ConvertSeed> seeds;
    auto add = [&](const std::string& path, const std::string& name, const std::string& trailer) {
        const std::string bytes = ReadFile(path);
        if (!bytes.empty()) seeds.push_back({name, bytes + trailer});
    };
    const std::string tools = root + "/tests/fixtures/tools/";
    struct Crafted {
        const char* file;
        const char* name;
        std::string trailer;
    } crafted[] = {
        {"strip-1x16385.png", "strip-resize-256x", ConvertTrailer(1, kWidth, 256, 1)},
        {"strip-1x16385.png", "strip-size-32767", ConvertTrailer(0, kFit, 32767, 1)},
        {"strip-4x1.png", "strip-resize-x16384", ConvertTrailer(1, kHeight, 1, 16384)},
        {"strip-32767x1.png", "strip-resize-x128", ConvertTrailer(1, kHeight, 1, 128)},
        {"strip-32767x1.png", "strip-to-xpm", ConvertTrailer(0, kNoResize, 1, 1)},
        {"dot-1x1.png", "dot-size-32767", ConvertTrailer(1, kFit, 32767, 1)},
        {"dot-1x1.png", "dot-size-23000-xpm", ConvertTrailer(0, kFit, 23000, 1)},
        {"dot-1x1.png", "dot-resize-600x400-tga", ConvertTrailer(3, kBoth, 600, 400)},
        {"strip-1x1000000.png", "strip-size-1", ConvertTrailer(1, kFit, 1, 1)},
        {"strip-1x1000000.png", "strip-resize-256x1", ConvertTrailer(0, kBoth, 256, 1)},
    };
    for (const Crafted& c : crafted) add(tools + c.file, c.name, c.trailer);
    // Every small image of the tree, each way (but the million-row strip,
    // whose every way is its crafted ones).
    const std::string sets[] = {
        ConvertTrailer(0, kNoResize, 1, 1),                     // to XPM
        ConvertTrailer(0, kFit, 48, 1, false, false, 16),       // resized, 16 colours
        ConvertTrailer(0, kBoth, 7, 3, true),                   // byte-code
        ConvertTrailer(1, kWidth, 33, 1, false, true),          // to PNG, --transparent none
        ConvertTrailer(4, kHeight, 1, 20),                      // to JPEG
        ConvertTrailer(3, kNoResize, 1, 1),                     // to TGA
        ConvertTrailer(0, kNoResize, 1, 1, false, false, 257),  // --colors all
        ConvertTrailer(0x80, kFit, 20, 1),                      // --const, resized
    };
    std::vector<std::string> files;
    for (const char* folder : {"/tests/fixtures/decoders", "/tests/fixtures/tools", "/samples"}) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(root + folder, ec)) {
            if (e.is_regular_file() && e.path().extension() != ".rgba" && e.file_size() <= 65536 &&
                e.path().filename() != "strip-1x1000000.png")
                files.push_back(e.path().string());
        }
    }
    // Directory order is unspecified; sorting gives the seeds the same order on every run.
    std::sort(files.begin(), files.end());
    for (const std::string& f : files) {
        // The suffix is the position in sets, so "a.png-3" is a.png with the --transparent
        // trailer. Reordering sets renames the seeds.
        for (size_t k = 0; k < sizeof sets / sizeof sets[0]; ++k)
            add(f, fs::path(f).filename().string() + "-" + std::to_string(k), sets[k]);
    }
    return seeds;
}
