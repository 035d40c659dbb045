// SVG through the tool end to end: small documents made here and real
// Breeze and Papirus icons (tests/fixtures/svg) come out with the pixels
// rsvg-convert draws at the same size, as PNG exactly and as XPM within
// the reduction's PSNR in every reader; the refusals (huge, unsized, cut,
// slow, not SVG) are per file, with the file's name, and the batch goes
// on; nothing outside the document is read; a machine without librsvg
// gets one message per file and `formats` says so.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/tools/tool_runner.h"

#if !defined(_WIN32)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif
#if defined(XPMTOOL_TEST_LIBXPM)
#include <X11/xpm.h>
#endif

namespace fs = std::filesystem;

namespace {

// The path is compiled in by the build, so the tests run that one binary and not one found on
// PATH.
const std::string kTool = XPMTOOL_PATH;

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Changes this process's environment, which the children started by RunProgram inherit. A null
// value removes the variable: on Windows an assignment with nothing after the equals sign does
// that, elsewhere unsetenv.
void SetVariable(const char* name, const char* value) {
#if defined(_WIN32)
    _putenv((std::string(name) + "=" + (value != nullptr ? value : "")).c_str());
#else
    if (value != nullptr) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
#endif
}

// Ends inside the opening tag, after a space, so each user adds its attributes and must close the
// tag itself, with > when content follows or /> when none does.
const std::string kOpen = "<svg xmlns=\"http://www.w3.org/2000/svg\" ";

#if !defined(_WIN32)
// The documents of the table: what each draws, and at which sizes.
struct Drawing {
    // Serves as the file name and as the trace label. Some names hold spaces, so quoting of paths
    // is exercised along the way.
    const char* name;
    std::string svg;
};

std::vector<Drawing> Drawings() {
    return {
        {"path", kOpen + "width=\"24\" height=\"24\"><path d=\"M2 2 L22 6 L12 22 Z\" "
                         "fill=\"#3a7\" stroke=\"#123\" stroke-width=\"1.5\"/></svg>"},
        {"gradient",
         kOpen + "viewBox=\"0 0 32 32\"><defs><linearGradient id=\"g\" x1=\"0\" x2=\"1\">"
                 "<stop offset=\"0\" stop-color=\"#f00\"/><stop offset=\"1\" stop-color=\"#00f\" "
                 "stop-opacity=\"0.3\"/></linearGradient></defs><circle cx=\"16\" cy=\"16\" "
                 "r=\"14\" fill=\"url(#g)\"/></svg>"},
        // As Breeze colours its icons: a style sheet, a class, currentColor.
        {"css class",
         kOpen + "viewBox=\"0 0 16 16\"><style id=\"current-color-scheme\">.ColorScheme-Text"
                 "{color:#232629}</style><path class=\"ColorScheme-Text\" fill=\"currentColor\" "
                 "d=\"M1 1h14v3H1zm0 5h9v3H1zm0 5h14v3H1z\"/></svg>"},
        {"transparent background",
         kOpen + "width=\"20\" height=\"10\"><rect x=\"5\" y=\"2\" width=\"10\" height=\"6\" "
                 "fill=\"#fa0\" fill-opacity=\"0.5\"/></svg>"},
        {"opaque background", kOpen + "width=\"12\" height=\"12\"><rect width=\"12\" height=\"12\" "
                                      "fill=\"#fff\"/><circle cx=\"6\" cy=\"6\" r=\"4\"/></svg>"},
        {"text", kOpen + "width=\"40\" height=\"16\"><text x=\"2\" y=\"13\" font-size=\"12\" "
                         "font-family=\"sans-serif\">Ab</text></svg>"},
        {"sizes in units", kOpen + "width=\"0.25in\" height=\"12pt\" viewBox=\"0 0 2 1\">"
                                   "<rect width=\"1\" height=\"1\" fill=\"#0c0\"/></svg>"},
    };
}

// One way to ask for a size, given in the tool's terms and in rsvg-convert's. Options are either
// empty or at least two long, because the trace label prints the second one.
struct Size {
    std::vector<std::string> options;  // of the tool
    // A width of 48 with a height of 0 is a marker: the drawing test then works out both sides
    // from the drawing's own aspect.
    int width, height;                 // for rsvg-convert; 0: its own
};
#endif

// Linux CI installs librsvg (scripts/setup.sh): its absence there is a
// failure. A Windows build finds it only beside the program or on PATH,
// which Wine here has not: those cases are skipped there.
#if defined(_WIN32)
#define NEED_RENDERER() \
    if (!Drawable()) GTEST_SKIP() << "no 32-bit librsvg-2-2.dll for the Windows build here"
#else
// ASSERT_TRUE returns from the function it stands in, so this belongs directly in a test body,
// ahead of the work that needs the library. Each use costs one run of the tool.
#define NEED_RENDERER() \
    ASSERT_TRUE(Drawable()) << "librsvg2-2:i386 is missing (scripts/setup.sh installs it)"
#endif

// Gives each test a scratch folder of its own and an environment in which the tool looks for
// librsvg in its usual way. Run, Write and Path work inside that folder, so they are usable only
// after SetUp.
class SvgTest : public ::testing::Test {
   protected:
    void SetUp() override {
        dir_ = MakeScratchFolder("xpmtool-svg");
        // A value exported by the shell that started the tests would otherwise decide which
        // library the tool loads.
        SetVariable("XPMTOOL_LIBRSVG", nullptr);
    }
    void TearDown() override {
        // The environment belongs to the whole process: left set, the variable would take the
        // renderer from the tests that follow in the same run.
        SetVariable("XPMTOOL_LIBRSVG", nullptr);
        RemoveScratchFolder(dir_);
    }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    // The child's output goes to the io subfolder, which MakeScratchFolder has created. It has to
    // exist, since the output files are opened there before the tool starts.
    ToolRun Run(const std::vector<std::string>& args) const {
        return RunProgram(kTool, args, (dir_ / "io").string());
    }
    // Returns the full path, ready to be passed as an argument. A file of the same name is
    // overwritten.
    std::string Write(const std::string& name, const std::string& text) const {
        WriteText(Path(name), text);
        return Path(name);
    }
    // Whether librsvg is here, as `formats` tells.
    bool Drawable() const {
        // The tool is asked because it is the one that has to load the library; the test program
        // may be built for another architecture. A tool that fails to start prints nothing, which
        // counts as no renderer.
        const ToolRun run = Run({"formats"});
        return Has(run.out, "SVG: read here");
    }
    fs::path dir_;
};

#if !defined(_WIN32)
// rsvg-convert's own drawing of a document: the reference.
Pixels Reference(const std::string& svg, int width, int height, const std::string& png) {
    std::string cmd = "rsvg-convert";
    // Both sides are given or neither. With both, rsvg-convert stretches the drawing to fit, which
    // is what a size such as 40x17 needs.
    if (width > 0) cmd += " -w " + std::to_string(width) + " -h " + std::to_string(height);
    // Single quotes keep spaces in the names together for the shell; a path that itself holds a
    // single quote would break the command.
    cmd += " '" + svg + "' > '" + png + "' 2>/dev/null";
    // An empty result stands for failure. The drawing test catches it by asserting a positive
    // width, and LikeReference by the differing number of bytes.
    if (std::system(cmd.c_str()) != 0) return Pixels();
    return Decode(png);
}

::testing::AssertionResult SameRgba(const Pixels& want, const Pixels& got) {
    // Sizes come first because the loop below indexes both buffers by the reference's length.
    if (want.width != got.width || want.height != got.height) {
        return ::testing::AssertionFailure()
               << "size " << got.width << " x " << got.height << ", rsvg-convert's " << want.width
               << " x " << want.height;
    }
    for (size_t i = 0; i < want.rgba.size(); i += 4) {
        // Clear pixels by their alpha alone: their colour is nobody's.
        const bool clear = want.rgba[i + 3] == 0 && got.rgba[i + 3] == 0;
        for (int k = 0; k < 4 && !clear; ++k) {
            // Each channel may differ by one step, alpha included: 128 against 129 passes, 128
            // against 130 fails. The conversion to int keeps the subtraction signed.
            if (std::abs(int(want.rgba[i + k]) - int(got.rgba[i + k])) > 1) {
                return ::testing::AssertionFailure()
                       << "pixel " << i / 4 << " channel " << k << ": " << int(got.rgba[i + k])
                       << ", rsvg-convert's " << int(want.rgba[i + k]);
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// An XPM read back against rsvg-convert's pixels: None exactly where their
// alpha is below the threshold, the visible ones within `minPsnr`.
::testing::AssertionResult LikeReference(const Pixels& want, const std::vector<uint8_t>& got,
                                         double minPsnr) {
    // A reader that failed hands over an empty vector, so it is reported here, before anything is
    // indexed.
    if (got.size() != want.rgba.size()) {
        return ::testing::AssertionFailure()
               << got.size() << " bytes of pixels, rsvg-convert's " << want.rgba.size();
    }
    double sum = 0;
    size_t n = 0;
    for (size_t i = 0; i < got.size(); i += 4) {
        // Alpha 127 has to come back as None and 128 as a visible pixel. One pixel on the wrong
        // side fails the whole picture, whatever its PSNR would be.
        const bool visible = want.rgba[i + 3] >= 128;
        if (visible != (got[i + 3] != 0)) {
            return ::testing::AssertionFailure()
                   << "pixel " << i / 4 << ": alpha " << int(got[i + 3]) << ", rsvg-convert's "
                   << int(want.rgba[i + 3]);
        }
        // Hidden pixels have no colour worth comparing. Counting them would also enlarge n and
        // make a poor reduction look better in a mostly empty icon.
        if (!visible) continue;
        for (int k = 0; k < 3; ++k) {
            const double d = double(want.rgba[i + k]) - got[i + k];
            sum += d * d;
        }
        // Counts channels, not pixels, so that sum / n is the mean squared error per channel.
        n += 3;
    }
    // Equal pictures, and those with no visible pixel, have a sum of 0 and get 99, which avoids
    // dividing by zero. One visible pixel off by 3, 4 and 0 gives 25 / 3 = 8.3 and about 38.9 dB.
    // The limit of 30 dB allows a mean square of 65, or roughly 8 steps per channel.
    const double psnr = sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / (sum / n));
    if (psnr < minPsnr) return ::testing::AssertionFailure() << "PSNR " << psnr << " dB";
    return ::testing::AssertionSuccess();
}

// Another program's reading of an XPM (tests/tools/xpm_readers.py).
std::vector<uint8_t> ReadWith(const std::string& reader, const std::string& xpm, std::string* why) {
    // The reader's name is part of the file name, so several readers can take the same XPM without
    // overwriting each other's pixels.
    const std::string raw = xpm + "." + reader + ".rgba";
    // The script writes the pixels to the raw file, while its printed output and its errors share
    // the .size file. After a failure that file therefore holds the explanation.
    const std::string cmd = "/usr/bin/python3 " XPM_SOURCE_DIR "/tests/tools/xpm_readers.py " +
                            reader + " '" + xpm + "' '" + raw + "' > '" + raw + ".size' 2>&1";
    // On failure the text goes to why and the empty result makes LikeReference fail; on success
    // why is left as it was.
    if (std::system(cmd.c_str()) != 0) {
        *why = ReadText(raw + ".size");
        return {};
    }
    const std::string bytes = ReadText(raw);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}
#endif

#if defined(XPMTOOL_TEST_LIBXPM)
std::vector<uint8_t> ReadWithLibXpm(const std::string& xpm, std::string* why) {
    XpmImage image;
    // The library's signature takes a plain char pointer for the name, hence the cast.
    const int result = XpmReadFileToXpmImage(const_cast<char*>(xpm.c_str()), &image, nullptr);
    // The image is released further down only when the read succeeded; after an error there is
    // nothing for this function to free.
    if (result != XpmSuccess) {
        *why = XpmGetErrorString(result);
        return {};
    }
    // Four bytes for each colour, all zero at first, so an entry that is not filled in below stays
    // fully transparent.
    std::vector<uint8_t> table(image.ncolors * 4, 0);
    for (unsigned i = 0; i < image.ncolors; ++i) {
        const char* c = image.colorTable[i].c_color;
        unsigned r = 0, g = 0, b = 0;
        // Only hexadecimal colours are taken. None does not match the pattern and keeps its alpha
        // of 0, which is what LikeReference expects of a hidden pixel. A colour given by name
        // would also end up transparent.
        if (c != nullptr && std::sscanf(c, "#%02x%02x%02x", &r, &g, &b) == 3) {
            table[i * 4] = static_cast<uint8_t>(r);
            table[i * 4 + 1] = static_cast<uint8_t>(g);
            table[i * 4 + 2] = static_cast<uint8_t>(b);
            table[i * 4 + 3] = 255;
        }
    }
    std::vector<uint8_t> rgba;
    for (unsigned i = 0; i < image.width * image.height; ++i) {
        // The image's data holds colour numbers, not characters: number 3 points at bytes 12 to 15
        // of the table.
        const uint8_t* e = &table[image.data[i] * 4];
        rgba.insert(rgba.end(), e, e + 4);
    }
    // The pixels have been copied into rgba by now, so the library's buffers can go.
    XpmFreeXpmImage(&image);
    return rgba;
}
#endif

// The reduction keeps an icon's look: a picture of more colours than the
// palette holds is remapped, which costs this much at most.
constexpr double kReducedPsnr = 30.0;

// ------------------------------------------------------------- drawings

TEST_F(SvgTest, DrawsWhatRsvgConvertDraws) {
    NEED_RENDERER();
#if defined(_WIN32)
    GTEST_SKIP() << "rsvg-convert, the reference, is a Linux program";
#else
    // The three cases are the document's own size, a longer side of 48 with the aspect kept, and
    // an exact size that distorts the drawing.
    const std::vector<Size> sizes = {
        {{}, 0, 0}, {{"--size", "48"}, 48, 0}, {{"--resize", "40x17"}, 40, 17}};
    for (const Drawing& d : Drawings()) {
        const std::string svg = Write(std::string(d.name) + ".svg", d.svg);
        for (const Size& s : sizes) {
            SCOPED_TRACE(std::string(d.name) + (s.options.empty() ? "" : " " + s.options[1]));
            // --size 48: the longer side 48, the other as the aspect says,
            // which rsvg-convert is given as the tool works it out.
            Pixels own = Reference(svg, 0, 0, Path("own.png"));
            ASSERT_GT(own.width, 0);
            int w = s.width, h = s.height;
            if (s.width == 48 && s.height == 0) {
                const bool wide = own.width >= own.height;
                // Rounds to the nearest pixel, halves upwards, and keeps at least one pixel for
                // very thin drawings. The text document is 40 x 16, so it is wide: the width is 48
                // and the height 16 * 48 / 40 = 19.2, which gives 19.
                w = wide ? 48 : std::max(1, int(std::floor(own.width * 48.0 / own.height + 0.5)));
                h = wide ? std::max(1, int(std::floor(own.height * 48.0 / own.width + 0.5))) : 48;
            }
            // At the document's own size the first drawing already is the reference.
            const Pixels want = s.width == 0 ? own : Reference(svg, w, h, Path("want.png"));
            // Without this check a failed reference could be compared with a failed decode, and
            // two empty pictures would count as equal.
            ASSERT_GT(want.width, 0);

            std::vector<std::string> args = {"convert"};
            args.insert(args.end(), s.options.begin(), s.options.end());
            // Works on a copy, because args must stay without file names for the XPM run that
            // follows.
            ToolRun png = Run([&] {
                auto a = args;
                a.push_back(svg);
                a.push_back(Path("got.png"));
                return a;
            }());
            ASSERT_EQ(png.status, 0) << png.err;
            EXPECT_TRUE(SameRgba(want, Decode(Path("got.png"))));

            args.push_back(svg);
            args.push_back(Path("got.xpm"));
            ToolRun xpm = Run(args);
            ASSERT_EQ(xpm.status, 0) << xpm.err;
            // The tool turns its own XPM back into a PNG, since Decode reads through stb_image,
            // which does not know XPM. This checks the tool's writer and reader together; other
            // programs read the files in the icon test.
            ASSERT_EQ(Run({"convert", Path("got.xpm"), Path("back.png")}).status, 0);
            EXPECT_TRUE(LikeReference(want, Decode(Path("back.png")).rgba, kReducedPsnr));
        }
    }
#endif
}

// ------------------------------------------------------------- refusals

TEST_F(SvgTest, RefusesPerFileWithItsNameAndTheBatchGoesOn) {
    NEED_RENDERER();
    struct Refusal {
        const char* name;
        std::string svg;
        // A piece of the message expected on stderr, not the whole text.
        const char* says;
        // Placed before the file names, so they apply to the good file of that batch as well.
        std::vector<std::string> options;
    } refusals[] = {
        {"huge", kOpen + "width=\"100000\" height=\"100000\"/>", "more than the limit", {}},
        {"unsized", kOpen + "><rect width=\"5\" height=\"5\"/></svg>", "the SVG has no size", {}},
        {"zero width", kOpen + "width=\"0\" height=\"8\"/>", "width or height of 0", {}},
        {"cut short", kOpen + "width=\"8\" height=\"8\"><rect", "cannot read the SVG", {}},
        {"not svg",
         "<?xml version=\"1.0\"?>\n<html><body/></html>",
         "XML document that is not SVG",
         {}},
        // A filter that takes rsvg-convert half a minute.
        {"slow",
         "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"3000\" height=\"3000\"><filter "
         "id=\"f\" x=\"0\" y=\"0\" width=\"1\" height=\"1\"><feTurbulence baseFrequency=\"0.01\" "
         "numOctaves=\"30\"/><feGaussianBlur stdDeviation=\"300\"/></filter><rect "
         "width=\"3000\" height=\"3000\" filter=\"url(#f)\"/><rect width=\"3000\" "
         "height=\"3000\" filter=\"url(#f)\" opacity=\"0.5\"/></svg>",
         "longer than 1 s",
         {"--render-seconds", "1"}},
    };
    // Converts under every case, including the time limit of one second, so a missing result means
    // that the bad file stopped the batch.
    const std::string good = Write(
        "good.svg", kOpen + "width=\"8\" height=\"8\"><rect width=\"4\" height=\"4\"/></svg>");
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        // Removes the previous round's good.xpm, which would otherwise satisfy the check at the
        // end of this round even if nothing was written.
        fs::remove_all(Path("out"));
        const std::string bad = Write(std::string(r.name) + ".svg", r.svg);
        std::vector<std::string> args = {"convert", "-j", "2", "--to", "xpm", "-o", Path("out")};
        args.insert(args.end(), r.options.begin(), r.options.end());
        // The bad file goes first, so the good one comes after the failure in the list.
        args.push_back(bad);
        args.push_back(good);
        ToolRun run = Run(args);
        // One failed file is enough for a status of 1, even though the other was converted.
        EXPECT_EQ(run.status, 1);
        // The path followed by a colon ties the message to the right file.
        EXPECT_TRUE(Has(run.err, bad + ": ")) << run.err;
        EXPECT_TRUE(Has(run.err, r.says)) << run.err;
        // The summary is accepted on either stream.
        EXPECT_TRUE(Has(run.out + run.err, "1 converted, 1 failed")) << run.out;
        EXPECT_TRUE(fs::exists(Path("out/good.xpm")));
    }
    // Drawn small, a huge page is no burden.
    const std::string huge = Write("huge.svg", refusals[0].svg);
    ToolRun small = Run({"convert", "--size", "48", huge, Path("huge.xpm")});
    EXPECT_EQ(small.status, 0) << small.err;
}

// An SVG that names files and addresses outside itself gets none of them:
// librsvg's defaults for a document read from memory, which has no place
// of its own. Only the drawing's own square shows.
TEST_F(SvgTest, ReadsNothingOutsideTheDocument) {
    NEED_RENDERER();
    // A red PNG beside the document and one elsewhere, a style sheet, another SVG.
    const std::string red = kOpen +
                            "width=\"20\" height=\"20\"><rect width=\"20\" height=\"20\" "
                            "fill=\"#f00\"/></svg>";
    Write("red.svg", red);
    // The tool makes the bait itself, so its own drawing of a plain red square has to work before
    // the rest means anything.
    ASSERT_EQ(Run({"convert", Path("red.svg"), Path("red.png")}).status, 0);
    fs::create_directories(Path("elsewhere"));
    fs::copy_file(Path("red.png"), Path("elsewhere/red.png"));
    // With !important this rule beats the fill attribute of the blue square. If either reference
    // to the style sheet were followed, the square would turn red.
    Write("red.css", "rect { fill: #f00 !important; }");
    // Used as it stands on Windows, where no listener is set up and only the pixels are checked.
    std::string address = "http://127.0.0.1:9/red.png";
#if !defined(_WIN32)
    // A listener on the loopback address: asked for nothing.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so the system picks a free one and parallel runs do not collide.
    sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t atSize = sizeof at;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    // From here on the system completes connections by itself and queues them, so an attempt made
    // during the run can still be found afterwards.
    ASSERT_EQ(listen(listener, 4), 0);
    // Reads back the port that was picked; it has to come before the address is put together.
    getsockname(listener, reinterpret_cast<sockaddr*>(&at), &atSize);
    address = "http://127.0.0.1:" + std::to_string(ntohs(at.sin_port)) + "/red.png";
#endif
    const std::string abs = HostPath(fs::absolute(Path("elsewhere/red.png")).generic_string());
    // The images cover the full 20 x 20 and stand before the blue square, so a loaded one would
    // show around it while the square stays on top.
    const std::string svg = Write(
        "outside.svg",
        "<?xml version=\"1.0\"?>\n<?xml-stylesheet href=\"red.css\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
        "xmlns:xi=\"http://www.w3.org/2001/XInclude\" width=\"20\" height=\"20\">"
        "<style>@import url(red.css);</style>"
        "<image href=\"red.png\" width=\"20\" height=\"20\"/>"
        "<image xlink:href=\"file://" +
            abs +
            "\" width=\"20\" height=\"20\"/>"
            "<image href=\"" +
            address +
            "\" width=\"20\" height=\"20\"/>"
            "<use href=\"red.svg#r\"/><xi:include href=\"red.svg\"/>"
            "<rect x=\"8\" y=\"8\" width=\"4\" height=\"4\" fill=\"#00f\"/></svg>");
    ToolRun run = Run({"convert", svg, Path("outside.png")});
    // References that lead nowhere must not make the conversion fail; the rest of the document is
    // still drawn.
    ASSERT_EQ(run.status, 0) << run.err;
    const Pixels got = Decode(Path("outside.png"));
    // The index below assumes rows of 20 pixels.
    ASSERT_EQ(got.width, 20);
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 20; ++x) {
            const uint8_t* p = &got.rgba[(y * 20 + x) * 4];
            // The square's edges lie on whole pixels, columns and rows 8 to 11, so no pixel is
            // partly covered and the colours can be compared without tolerance.
            const bool square = x >= 8 && x < 12 && y >= 8 && y < 12;
            if (square) {
                EXPECT_TRUE(p[0] == 0 && p[2] == 255 && p[3] == 255) << x << "," << y;
            } else {
                // Alpha alone decides here: nothing in the document paints outside the square.
                EXPECT_EQ(p[3], 0) << x << "," << y << " took something from outside";
            }
        }
    }
#if !defined(_WIN32)
    // Without this, accept would wait forever in the expected case, where nobody has connected.
    // The tool has already exited, so a connection it made would be in the queue.
    fcntl(listener, F_SETFL, O_NONBLOCK);
    const int asked = accept(listener, nullptr, nullptr);
    EXPECT_LT(asked, 0) << "the renderer connected to " << address;
    if (asked >= 0) close(asked);
    close(listener);
#endif
}

// ------------------------------------------------------------- no renderer

TEST_F(SvgTest, WithoutLibrsvgEachFileSaysWhatIsMissing) {
    // Names a library that does not exist, so the case runs the same way on machines that have
    // librsvg. That is why the renderer is not required here.
    SetVariable("XPMTOOL_LIBRSVG", HostPath("/nonexistent/librsvg-2.so.2").c_str());
    const ToolRun formats = Run({"formats"});
    // The line break in front pins the row to the start of a line, and the spacing has to match
    // the printed table exactly.
    EXPECT_TRUE(Has(formats.out, "\nSVG      .svg .svgz       no    no")) << formats.out;
    EXPECT_TRUE(Has(formats.out, "SVG: not read here")) << formats.out;
    const std::string a = Write("a.svg", kOpen + "width=\"4\" height=\"4\"/>");
    const std::string b = Write("b.svg", kOpen + "width=\"4\" height=\"4\"/>");
    // The XPM sample needs no renderer, so it shows that a missing library costs only the SVG
    // files.
    ToolRun run = Run({"convert", "-j", "2", "--to", "xpm", "-o", Path("out"), a, b,
                       HostPath(Sample("palette-icon.xpm"))});
    EXPECT_EQ(run.status, 1);
    // Both files need a message of their own; one message for the batch would not pass.
    for (const std::string& file : {a, b}) {
        EXPECT_TRUE(Has(run.err, file + ": cannot read SVG here: ")) << run.err;
    }
    EXPECT_TRUE(Has(run.err, "SVG needs")) << run.err;
    EXPECT_TRUE(Has(run.out + run.err, "1 converted, 2 failed")) << run.out;
}

// ------------------------------------------------------------- real icons

TEST_F(SvgTest, ThemeIconsThroughABatchOpenInEveryReader) {
    NEED_RENDERER();
    // Works on a copy inside the scratch folder, which leaves the fixtures untouched.
    fs::copy(std::string(XPM_FIXTURES_DIR) + "/svg", Path("theme"), fs::copy_options::recursive);
    ToolRun run = Run({"convert", "-r", "-j", "4", "--to", "xpm", "--size", "48", "-o", Path("xpm"),
                       Path("theme")});
    // A single icon that fails makes the status non-zero and ends the test here.
    ASSERT_EQ(run.status, 0) << run.err;
    size_t icons = 0;
    for (const auto& entry : fs::recursive_directory_iterator(Path("theme"))) {
        // Folders and other files in the tree are passed over and not counted.
        if (entry.path().extension() != ".svg") continue;
        ++icons;
        // The output mirrors the folders of the input, with only the extension changed, so the
        // relative path finds the matching XPM.
        const std::string rel =
            fs::relative(entry.path(), Path("theme")).replace_extension(".xpm").string();
        const std::string xpm = Path("xpm/" + rel);
        SCOPED_TRACE(rel);
        ASSERT_TRUE(fs::exists(xpm));
        ASSERT_EQ(Run({"convert", xpm, Path("back.png")}).status, 0);
        const Pixels ours = Decode(Path("back.png"));
        // Holds for upright, wide and square icons alike.
        EXPECT_EQ(std::max(ours.width, ours.height), 48);
#if !defined(_WIN32)
        // The reference takes the size the tool chose, so this compares the drawing only; the size
        // itself is covered by the check on the longer side.
        const Pixels want =
            Reference(entry.path().string(), ours.width, ours.height, Path("want.png"));
        EXPECT_TRUE(LikeReference(want, ours.rgba, kReducedPsnr));
        // Each reader is held to the same limit as the tool's own reading, so a file that only the
        // tool understands does not pass.
        for (const char* reader : {"gm", "im", "gdk"}) {
            std::string why;
            const std::vector<uint8_t> read = ReadWith(reader, xpm, &why);
            EXPECT_TRUE(LikeReference(want, read, kReducedPsnr)) << reader << ": " << why;
        }
#if defined(XPMTOOL_TEST_LIBXPM)
        std::string why;
        EXPECT_TRUE(LikeReference(want, ReadWithLibXpm(xpm, &why), kReducedPsnr)) << why;
#endif
#endif
    }
    // A loop over an empty folder would pass without checking anything. The number has to follow
    // when icons are added to the fixtures or removed.
    EXPECT_EQ(icons, 16u);
    // Without --size each keeps its own size, as the theme's folder says.
    ToolRun own = Run({"convert", "-r", "--all", "-o", Path("own"), Path("theme")});
    ASSERT_EQ(own.status, 0) << own.err;
    ASSERT_EQ(Run({"convert", Path("own/papirus/22x22-apps-2064-read-only-memories.xpm"),
                   Path("own22.png")})
                  .status,
              0);
    // The longer side was 48 in the first batch; here the width is the icon's own 22.
    EXPECT_EQ(Decode(Path("own22.png")).width, 22);
}

}  // namespace
