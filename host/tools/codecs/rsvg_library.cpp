/*
 * Renders SVG through librsvg and cairo functions looked up at run time, with no link-time
 * dependency on either. Libraries() fills one process-wide table of function pointers on first
 * use, and the rest of the code calls through it. RsvgParse checks that the table is complete,
 * then leaves a handle and a size in the RsvgDocument; RsvgDraw makes no such check, so it must be
 * given a document that was parsed successfully and has a nonzero size. The document's destructor
 * gives the handle back.
 */
#include "tools/codecs/rsvg_library.h"

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <type_traits>

#include "tools/io/host_os.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

// The few entry points used, as the libraries declare them (the C ABI of
// librsvg 2.52 and later, cairo 1.x and GLib 2.x).
struct GErrorRecord {
    // TakeError reads `message` through this layout, so the fields must keep GLib's order and
    // types.
    uint32_t domain;
    int code;
    char* message;
};
struct RsvgRect {
    double x, y, width, height;
};
struct RsvgLengthRecord {
    double length;
    int unit;  // 0: a percentage
};
constexpr int kCairoArgb32 = 0;

// Library objects pass through as void*, and the compiler cannot compare these signatures with the
// real ones: a wrong parameter here shows up only as a bad call at run time.
struct Api {
    void* (*newFromData)(const uint8_t*, size_t, GErrorRecord**);
    void (*setDpi)(void*, double, double);
    int (*intrinsicSize)(void*, double*, double*);
    void (*intrinsicDimensions)(void*, int*, RsvgLengthRecord*, int*, RsvgLengthRecord*, int*,
                                RsvgRect*);
    int (*renderDocument)(void*, void*, const RsvgRect*, GErrorRecord**);
    void* (*surfaceCreate)(int, int, int);
    int (*surfaceStatus)(void*);
    void (*surfaceFlush)(void*);
    uint8_t* (*surfaceData)(void*);
    int (*surfaceStride)(void*);
    void (*surfaceDestroy)(void*);
    void* (*create)(void*);
    void (*scale)(void*, double, double);
    int (*status)(void*);
    void (*destroy)(void*);
    void (*objectUnref)(void*);
    void (*errorFree)(GErrorRecord*);
};

#if defined(_WIN32)
const char* const kLibraries[] = {"librsvg-2-2.dll", "libcairo-2.dll", "libgobject-2.0-0.dll",
                                  "libglib-2.0-0.dll"};
void* OpenLibrary(const char* name) { return reinterpret_cast<void*>(LoadLibraryA(name)); }
void* Symbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
std::string OpenFailure(const char* name) {
    // Read first, before another system call can replace the code.
    const DWORD code = GetLastError();
    char text[256] = {};
    // System messages may hold placeholders such as %1; with IGNORE_INSERTS they are left as text,
    // as no arguments are passed for them.
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, text, sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == '.'))
        text[--n] = 0;
    return std::string(name) + " cannot be loaded: " +
           (n > 0 ? std::string(text)
                  : Format("system error %lu", static_cast<unsigned long>(code)));
}
#else
const char* const kLibraries[] = {"librsvg-2.so.2", "libcairo.so.2", "libgobject-2.0.so.0",
                                  "libglib-2.0.so.0"};
// RTLD_NOW makes an unresolved dependency fail here, where it can be reported, and not at some
// later call. RTLD_LOCAL keeps the library's symbols from resolving references in others loaded
// afterwards.
void* OpenLibrary(const char* name) { return dlopen(name, RTLD_NOW | RTLD_LOCAL); }
void* Symbol(void* library, const char* name) { return dlsym(library, name); }
std::string OpenFailure(const char*) {
    // dlerror also clears the message it returns, so it is called once and the result kept.
    const char* why = dlerror();
    return why != nullptr ? why : "cannot be loaded";
}
#endif

// While ok is false, some or all pointers in api may be null and `why` holds the first failure.
struct Loaded {
    bool ok = false;
    std::string why;
    Api api = {};
};

const Loaded& Libraries() {
    static Loaded loaded;
    static std::once_flag once;
    // Concurrent first callers wait here until the table is filled. A failed load counts as done
    // too: it is remembered, not tried again, so changing the environment variable later has no
    // effect.
    std::call_once(once, [] {
        void* libs[4] = {};
        // XPMTOOL_LIBRSVG names librsvg's file, where it is not found by
        // its name (the others it brings along).
        const char* given = std::getenv("XPMTOOL_LIBRSVG");
        for (int i = 0; i < 4; ++i) {
            // An empty variable counts as unset, and the variable replaces the first name only.
            const char* name = i == 0 && given != nullptr && *given != 0 ? given : kLibraries[i];
            libs[i] = OpenLibrary(name);
            if (libs[i] == nullptr) {
                loaded.why = OpenFailure(name);
                return;
            }
        }
        bool all = true;
        // `fn` points to a field of Api, so removing one pointer from its type gives that field's
        // own function type for the cast. `lib` indexes kLibraries. A missing symbol does not stop
        // the search, but `why` keeps the first one. The libraries are not closed afterwards,
        // which keeps the pointers valid.
        auto find = [&](int lib, const char* name, auto* fn) {
            void* p = Symbol(libs[lib], name);
            if (p == nullptr) {
                if (all) loaded.why = std::string(kLibraries[lib]) + " lacks " + name;
                all = false;
            }
            *fn = reinterpret_cast<std::remove_pointer_t<decltype(fn)>>(p);
        };
        Api& a = loaded.api;
        find(0, "rsvg_handle_new_from_data", &a.newFromData);
        find(0, "rsvg_handle_set_dpi_x_y", &a.setDpi);
        find(0, "rsvg_handle_get_intrinsic_size_in_pixels", &a.intrinsicSize);
        find(0, "rsvg_handle_get_intrinsic_dimensions", &a.intrinsicDimensions);
        find(0, "rsvg_handle_render_document", &a.renderDocument);
        find(1, "cairo_image_surface_create", &a.surfaceCreate);
        find(1, "cairo_surface_status", &a.surfaceStatus);
        find(1, "cairo_surface_flush", &a.surfaceFlush);
        find(1, "cairo_image_surface_get_data", &a.surfaceData);
        find(1, "cairo_image_surface_get_stride", &a.surfaceStride);
        find(1, "cairo_surface_destroy", &a.surfaceDestroy);
        find(1, "cairo_create", &a.create);
        find(1, "cairo_scale", &a.scale);
        find(1, "cairo_status", &a.status);
        find(1, "cairo_destroy", &a.destroy);
        find(2, "g_object_unref", &a.objectUnref);
        find(3, "g_error_free", &a.errorFree);
        loaded.ok = all;
    });
    return loaded;
}

std::string TakeError(GErrorRecord* e, const char* otherwise) {
    // The text is copied before the record that owns it is freed. `e` may be null, and then
    // `otherwise` is used.
    std::string text = e != nullptr && e->message != nullptr ? e->message : otherwise;
    if (e != nullptr) Libraries().api.errorFree(e);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

const char* RsvgLibraryName() { return kLibraries[0]; }

bool RsvgLoaded(std::string* why) {
    const Loaded& l = Libraries();
    if (!l.ok && why != nullptr) *why = l.why;
    return l.ok;
}

RsvgDocument::~RsvgDocument() {
    // A handle can only have come from newFromData, so the table is loaded by now.
    if (handle != nullptr) Libraries().api.objectUnref(handle);
}

bool RsvgParse(const uint8_t* data, size_t size, RsvgDocument* doc, std::string* error) {
    if (!RsvgLoaded(error)) return false;
    const Api& a = Libraries().api;
    GErrorRecord* e = nullptr;
    doc->handle = a.newFromData(data, size, &e);
    if (doc->handle == nullptr) {
        *error = TakeError(e, "librsvg cannot read it");
        return false;
    }
    // Set before the size is asked for, since physical units depend on it: a width of 1in becomes
    // 96 pixels.
    a.setDpi(doc->handle, 96, 96);
    doc->sized = a.intrinsicSize(doc->handle, &doc->width, &doc->height) != 0;
    if (!doc->sized) {
        // Width and height in percentages, or left out (100%): of the
        // viewBox, as rsvg-convert takes them.
        int hasWidth = 0, hasHeight = 0, hasViewBox = 0;
        // Unit 0 with length 1 stands for 100%, as librsvg gives percentages as fractions.
        RsvgLengthRecord w = {1, 0}, h = {1, 0};
        RsvgRect box = {};
        a.intrinsicDimensions(doc->handle, &hasWidth, &w, &hasHeight, &h, &hasViewBox, &box);
        if (hasViewBox != 0) {
            // A width of 50% on a viewBox 200 wide gives 200 * 0.5 = 100. A width that is absent
            // or in another unit takes the whole box side.
            doc->width = box.width * (hasWidth != 0 && w.unit == 0 ? w.length : 1);
            doc->height = box.height * (hasHeight != 0 && h.unit == 0 ? h.length : 1);
            doc->sized = true;
        }
    }
    // Parsing can succeed without a size, so the caller has to look at doc->sized before drawing.
    return true;
}

bool RsvgDraw(const RsvgDocument& doc, uint32_t width, uint32_t height, std::vector<uint8_t>* rgba,
              std::string* error) {
    const Api& a = Libraries().api;
    void* surface =
        a.surfaceCreate(kCairoArgb32, static_cast<int>(width), static_cast<int>(height));
    // cairo reports failure through the status of the surface it returns, not through null, and
    // such a surface is still passed to destroy.
    if (a.surfaceStatus(surface) != 0) {
        a.surfaceDestroy(surface);
        *error = "not enough memory for the picture";
        return false;
    }
    void* cr = a.create(surface);
    // As rsvg-convert: the document at its own size, scaled to the
    // surface's (not at all when that is its own size, rounded up).
    const bool own = width == static_cast<uint32_t>(std::ceil(doc.width)) &&
                     height == static_cast<uint32_t>(std::ceil(doc.height));
    // A document 100.5 wide drawn at 101 is left unscaled, while at 201 the factor is 201 / 100.5
    // = 2. The two axes scale separately, so the proportions may change.
    if (!own) a.scale(cr, width / doc.width, height / doc.height);
    const RsvgRect viewport = {0, 0, doc.width, doc.height};
    GErrorRecord* e = nullptr;
    const bool drawn = a.renderDocument(doc.handle, cr, &viewport, &e) != 0;
    // The context holds its own reference to the surface; dropping it leaves the pixels alive
    // until surfaceDestroy.
    a.destroy(cr);
    if (!drawn) {
        a.surfaceDestroy(surface);
        *error = TakeError(e, "librsvg cannot draw it");
        return false;
    }
    // Finishes any pending drawing, which cairo requires before the pixels are read directly.
    a.surfaceFlush(surface);
    const uint8_t* data = a.surfaceData(surface);
    // In bytes, and possibly more than width * 4, so each source row is found by stride while the
    // output rows are packed tightly.
    const size_t stride = static_cast<size_t>(a.surfaceStride(surface));
    rgba->resize(static_cast<size_t>(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y) {
        const uint32_t* row = reinterpret_cast<const uint32_t*>(data + y * stride);
        uint8_t* out = &(*rgba)[static_cast<size_t>(y) * width * 4];
        for (uint32_t x = 0; x < width; ++x, out += 4) {
            // Premultiplied ARGB in a native word; straight RGBA out,
            // rounded as cairo's own PNG writer rounds.
            const uint32_t p = row[x], alpha = p >> 24;
            if (alpha == 0) {
                out[0] = out[1] = out[2] = out[3] = 0;
                continue;
            }
            // Undoes the premultiplication, with alpha / 2 for rounding: a stored 64 at alpha 128
            // gives (16320 + 64) / 128 = 128. Alpha 0 was handled above, so the division is
            // defined.
            out[0] = static_cast<uint8_t>((((p >> 16) & 0xff) * 255 + alpha / 2) / alpha);
            out[1] = static_cast<uint8_t>((((p >> 8) & 0xff) * 255 + alpha / 2) / alpha);
            out[2] = static_cast<uint8_t>(((p & 0xff) * 255 + alpha / 2) / alpha);
            out[3] = static_cast<uint8_t>(alpha);
        }
    }
    // `data` points into the surface, so this has to come after the copy.
    a.surfaceDestroy(surface);
    return true;
}
