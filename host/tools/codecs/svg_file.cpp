/*
 * Reads and draws SVGs by exchanging frames with a child process over its standard input and
 * output, and holds both ends of that exchange. MeasureSvg takes an idle renderer or starts one,
 * sends the document and gets its size; DrawSvg then asks the same renderer for the pixels,
 * because the parsed document lives there. SvgJob carries the renderer and one deadline through
 * both calls, and its destructor puts a renderer it still has into a list the threads share.
 * RunSvgRenderer is the child's loop, which answers each request before it reads the next.
 */
#include "tools/codecs/svg_file.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>

#include "tools/codecs/rsvg_library.h"
#include "tools/io/child_process.h"
#include "tools/io/host_os.h"
#include "tools/io/input_file.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

// A request: what, a size, then `length` bytes (the document for Parse).
// An answer: a status, a size, then `length` bytes (RGBA rows for Draw,
// the message otherwise). Both ends are this program on this machine.
enum Op : uint32_t { kParse = 1, kDraw = 2 };
enum Status : uint32_t { kOk = 0, kRefused = 1, kUnsized = 2, kNoLibrary = 3 };
// Four 32-bit fields leave no padding, so the struct is sent as it lies in memory. `code` is an Op
// in a request and a Status in an answer.
struct Frame {
    uint32_t code, width, height, length;
};
// The most a message may take; a longer answer is no answer of ours.
constexpr uint32_t kMaxMessage = 4096;

Deadline DeadlineOf(int64_t nanoseconds) { return Deadline(std::chrono::nanoseconds(nanoseconds)); }

}  // namespace

struct SvgRenderer {
    ChildProcess child;
};

namespace {

// The renderers not in use, for the next file.
struct Idle {
    // Held only to push or pop, not during an exchange, so that one slow file does not stop other
    // threads.
    std::mutex lock;
    std::vector<std::unique_ptr<SvgRenderer>> renderers;
};
Idle& IdleRenderers() {
    static Idle* idle = new Idle;  // outlives the threads that return to it
    return *idle;
}

bool Fail(std::string* error, const std::string& text) {
    *error = text;
    return false;
}

// What went wrong with the renderer of a failed exchange.
std::string Broken(SvgJob* job) {
    if (job->renderer->child.timedOut) {
        job->renderer.reset();
        return Format(
            "the SVG took longer than %u s to render, and its renderer was stopped; "
            "--render-seconds N allows more",
            job->seconds);
    }
    // Ending() is asked before the reset, which destroys the child it describes.
    const std::string how = job->renderer->child.Ending();
    job->renderer.reset();
    return "the SVG renderer stopped on this file (" + how + "; it may use " +
           MegabytesText(kRendererMemory) + ")";
}

// Sends one request and reads one answer. False means that the renderer is gone and `error` is
// set. True means only that a whole answer came: its status may still be a refusal, with the
// message in `body`, so callers check answer->code.
bool Exchange(SvgJob* job, const Frame& request, const void* payload, Frame* answer,
              std::vector<uint8_t>* body, uint64_t maxBody, std::string* error) {
    ChildProcess& c = job->renderer->child;
    const Deadline deadline = DeadlineOf(job->deadline);
    if (!c.Send(&request, sizeof request, deadline) ||
        (request.length > 0 && !c.Send(payload, request.length, deadline)) ||
        !c.Receive(answer, sizeof *answer, deadline))
        return Fail(error, Broken(job));
    // Checked before the resize, so the length a child claims cannot size the buffer past the
    // limit. MeasureSvg passes 0 for maxBody: a kOk answer to kParse carries no bytes.
    const uint64_t limit = answer->code == kOk ? maxBody : kMaxMessage;
    if (answer->length > limit) {
        // The unread bytes would be taken for the next answer's frame, so this renderer cannot be
        // used again.
        job->renderer.reset();
        return Fail(error, "the SVG renderer gave an answer larger than the file's picture");
    }
    body->resize(answer->length);
    if (answer->length > 0 && !c.Receive(body->data(), body->size(), deadline))
        return Fail(error, Broken(job));
    return true;
}

std::string Text(const std::vector<uint8_t>& body) { return std::string(body.begin(), body.end()); }

}  // namespace

// Constructor and destructor are defined here because unique_ptr needs the complete SvgRenderer to
// delete it, and the header only declares it.
SvgJob::SvgJob() = default;

// A renderer that refused a document comes back too, since its stream is still in step; a failed
// one was reset before and is not here to return.
SvgJob::~SvgJob() {
    if (!renderer) return;
    Idle& idle = IdleRenderers();
    std::lock_guard<std::mutex> hold(idle.lock);
    idle.renderers.push_back(std::move(renderer));
}

bool MeasureSvg(const std::vector<uint8_t>& bytes, const SvgLimits& limits, SvgJob* job,
                uint32_t* width, uint32_t* height, std::string* error) {
    job->seconds = limits.seconds;
    // Set once for the whole file: with 20 seconds, a start and parse that take 15 leave 5 for
    // DrawSvg.
    job->deadline = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        (std::chrono::steady_clock::now() + std::chrono::seconds(limits.seconds))
                            .time_since_epoch())
                        .count();
    // The frame's length field has 32 bits.
    if (bytes.size() > 0xFFFFFFFFu) return Fail(error, "the file is too large");
    {
        // The block ends the lock before a new process is started, which may be slow.
        Idle& idle = IdleRenderers();
        std::lock_guard<std::mutex> hold(idle.lock);
        if (!idle.renderers.empty()) {
            job->renderer = std::move(idle.renderers.back());
            idle.renderers.pop_back();
        }
    }
    if (!job->renderer) {
        // limits.memory counts only here; a renderer from the idle list keeps the bound it was
        // started with.
        job->renderer = std::make_unique<SvgRenderer>();
        const std::string program = ThisProgram();
        std::string why;
        if (!job->renderer->child.Start(
                program,
                {program, kSvgRendererCommand,
                 std::to_string(static_cast<unsigned long long>(limits.memory))},
                limits.memory, &why)) {
            // Otherwise the job's destructor would put a renderer without a process among the idle
            // ones.
            job->renderer.reset();
            return Fail(error, "cannot start the SVG renderer: " + why);
        }
    }
    Frame answer = {};
    std::vector<uint8_t> body;
    const Frame request = {kParse, 0, 0, static_cast<uint32_t>(bytes.size())};
    if (!Exchange(job, request, bytes.data(), &answer, &body, 0, error)) return false;
    switch (answer.code) {
        case kOk:
            break;
        case kNoLibrary:
            return Fail(error, "cannot read SVG here: " + Text(body) + "; " + SvgNeeds());
        case kUnsized:
            return Fail(error,
                        "the SVG has no size: its root gives neither width and height nor a "
                        "viewBox");
        default:
            return Fail(error, "cannot read the SVG: " + Text(body));
    }
    if (answer.width == 0 || answer.height == 0)
        return Fail(error, "the SVG has a width or height of 0");
    *width = answer.width;
    *height = answer.height;
    return true;
}

// Needs a MeasureSvg that succeeded on the same job, and works once for it: the renderer drops its
// document after drawing and would answer a second request with "no document".
bool DrawSvg(SvgJob* job, uint32_t width, uint32_t height, RgbImage* image, bool* hasAlpha,
             std::string* error) {
    if (!job->renderer) return Fail(error, "the SVG was not read");
    // This bound also keeps the byte count within the frame's 32-bit length: 32767 x 32767 x 4 is
    // 4294705156, just under 2^32.
    if (width > 32767 || height > 32767) {
        return Fail(error, Format("the SVG would be %u x %u pixels; it is drawn at most 32767 "
                                  "pixels a side",
                                  width, height));
    }
    Frame answer = {};
    const uint64_t bytes = static_cast<uint64_t>(width) * height * 4;
    const Frame request = {kDraw, width, height, 0};
    // The pixels are received straight into the image, without a copy. After a refusal the same
    // vector holds the message text, which the next line reads.
    if (!Exchange(job, request, nullptr, &answer, &image->pixels, bytes, error)) return false;
    if (answer.code != kOk) return Fail(error, "cannot draw the SVG: " + Text(image->pixels));
    // Exchange bounds the length only from above, so a short answer is caught here, before the
    // image gets dimensions its pixels do not fill.
    if (answer.width != width || answer.height != height || answer.length != bytes) {
        job->renderer.reset();
        return Fail(error, "the SVG renderer drew another size than the one asked");
    }
    image->width = width;
    image->height = height;
    image->channels = 4;
    image->palette.clear();
    bool alpha = false;
    // Starts at the first alpha byte, steps a pixel at a time and stops at the first one below
    // 255.
    for (size_t i = 3; i < image->pixels.size() && !alpha; i += 4) alpha = image->pixels[i] != 255;
    *hasAlpha = alpha;
    return true;
}

// Asks in the calling process, without starting a renderer.
bool SvgReadable(std::string* why) { return RsvgLoaded(why); }

std::string SvgNeeds() {
#if defined(_WIN32)
    return std::string("SVG needs the 32-bit ") + RsvgLibraryName() +
           " and the DLLs it uses (cairo, GLib, Pango and theirs) beside xpmtool.exe or on PATH";
#else
    return std::string("SVG needs librsvg for 32-bit programs (") + RsvgLibraryName() +
           "; on Debian: apt install librsvg2-2:i386)";
#endif
}

// ------------------------------------------------------------- the renderer

namespace {

#if defined(_WIN32)
// True only when all `size` bytes came. A pipe may give fewer than asked, hence the loop; n == 0
// is the end of the input. ReadFile on the raw handle also avoids the C runtime's text mode, which
// would alter line ends in binary data.
bool ReadIn(void* data, size_t size) {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    char* p = static_cast<char*>(data);
    while (size > 0) {
        DWORD n = 0;
        if (!ReadFile(in, p, size > (1u << 20) ? (1u << 20) : static_cast<DWORD>(size), &n,
                      nullptr) ||
            n == 0)
            return false;
        p += n;
        size -= n;
    }
    return true;
}
bool WriteOut(const void* data, size_t size) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        DWORD n = 0;
        if (!WriteFile(out, p, size > (1u << 20) ? (1u << 20) : static_cast<DWORD>(size), &n,
                       nullptr) ||
            n == 0)
            return false;
        p += n;
        size -= n;
    }
    return true;
}
#else
// As on Windows, read may return part of the data; 0 is the end of the input and a negative value
// an error, and both give false.
bool ReadIn(void* data, size_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = read(0, p, size);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}
bool WriteOut(const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(1, p, size);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}
#endif

bool Answer(uint32_t code, uint32_t width, uint32_t height, const void* body, size_t size) {
    const Frame f = {code, width, height, static_cast<uint32_t>(size)};
    return WriteOut(&f, sizeof f) && (size == 0 || WriteOut(body, size));
}
// Cut to the length Exchange accepts: a longer message would make it drop a healthy renderer and
// lose the text.
bool Say(uint32_t code, std::string text) {
    if (text.size() > kMaxMessage) text.resize(kMaxMessage);
    return Answer(code, 0, 0, text.data(), text.size());
}

// The range is checked before the cast, since converting a double that does not fit is undefined.
// 100.2 gives 101, 5e9 gives 0xFFFFFFFF, and -3 gives 0, which MeasureSvg reports as a size of 0.
uint32_t RoundedUp(double side) {
    const double up = std::ceil(side);
    return up >= 4294967295.0 ? 0xFFFFFFFFu : up <= 0 ? 0 : static_cast<uint32_t>(up);
}

}  // namespace

// Returns 0 when no further whole frame can be read, which is how the parent closing the pipe ends
// it. A body cut short, a failed write or an unknown code returns 1, as the stream has no mark
// from which to find the next frame.
int RunSvgRenderer(const std::vector<std::string>& args) {
#if !defined(_WIN32)
    // Its own bound, before librsvg maps anything (Windows: the job's).
    if (!args.empty()) {
        const rlim_t bytes = static_cast<rlim_t>(std::stoull(args[0]));
        const rlimit limit = {bytes, bytes};
        setrlimit(RLIMIT_AS, &limit);
    }
#else
    (void)args;
#endif
    std::unique_ptr<RsvgDocument> doc;
    std::vector<uint8_t> bytes, rgba;
    Frame request = {};
    while (ReadIn(&request, sizeof request)) {
        if (request.code == kParse) {
            // A job that was measured but not drawn leaves its document behind; it goes before the
            // next one takes memory.
            doc.reset();
            bytes.resize(request.length);
            // Read before librsvg is looked for, so that after a kNoLibrary answer the input
            // stands at the next frame.
            if (request.length > 0 && !ReadIn(bytes.data(), bytes.size())) return 1;
            std::string why;
            if (!RsvgLoaded(&why)) {
                if (!Say(kNoLibrary, why)) return 1;
                continue;
            }
            doc = std::make_unique<RsvgDocument>();
            const bool parsed = RsvgParse(bytes.data(), bytes.size(), doc.get(), &why);
            // The swap gives the memory back, where clear() would keep the capacity, and the
            // drawing to come shares the same memory bound.
            std::vector<uint8_t>().swap(bytes);
            if (!parsed) {
                doc.reset();
                if (!Say(kRefused, why)) return 1;
            } else if (!doc->sized) {
                doc.reset();
                if (!Say(kUnsized, "")) return 1;
            } else if (!Answer(kOk, RoundedUp(doc->width), RoundedUp(doc->height), nullptr, 0)) {
                return 1;
            }
        } else if (request.code == kDraw) {
            std::string why;
            if (!doc) {
                if (!Say(kRefused, "no document")) return 1;
                continue;
            }
            const bool drawn = RsvgDraw(*doc, request.width, request.height, &rgba, &why);
            // Freed whether or not the drawing worked, and before the answer is written, so an
            // idle renderer does not hold a drawn document.
            doc.reset();
            if (!(drawn ? Answer(kOk, request.width, request.height, rgba.data(), rgba.size())
                        : Say(kRefused, why)))
                return 1;
            std::vector<uint8_t>().swap(rgba);
        } else {
            return 1;
        }
    }
    return 0;
}
