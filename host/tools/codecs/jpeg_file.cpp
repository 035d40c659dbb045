#include "tools/codecs/jpeg_file.h"

// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "tools/codecs/alloc_knob.h"
#include "tools/io/host_os.h"

namespace {

const char kOverBudget[] = "the image needs more memory than its size in pixels allows";

// The library's error manager, ending in a longjmp back to the call that
// set `jump`, with its message kept. Only C frames lie between the two.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void OnError(j_common_ptr cinfo) {
    ErrorManager* e = reinterpret_cast<ErrorManager*>(cinfo->err);
    if (cinfo->err->msg_code == JERR_NO_BACKING_STORE) {
        // Its whole-image buffers past max_memory_to_use.
        std::snprintf(e->message, sizeof e->message, "%s", kOverBudget);
    } else {
        (*cinfo->err->format_message)(cinfo, e->message);
    }
    std::longjmp(e->jump, 1);
}

// Warnings are of damaged data (a file cut short, a bad Huffman code,
// a bogus progression): the pixels would be guessed, so they fail too;
// stray bytes before a marker lose nothing.
void OnMessage(j_common_ptr cinfo, int level) {
    if (level < 0 && cinfo->err->msg_code != JWRN_EXTRANEOUS_DATA) OnError(cinfo);
}

void OnProgress(j_common_ptr cinfo) {
    j_decompress_ptr d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > kMaxJpegScans) {
        ErrorManager* e = reinterpret_cast<ErrorManager*>(cinfo->err);
        std::snprintf(e->message, sizeof e->message, "the JPEG file has more than %d scans",
                      kMaxJpegScans);
        std::longjmp(e->jump, 1);
    }
}

void InitErrors(ErrorManager* e) {
    jpeg_std_error(&e->pub);
    e->pub.error_exit = OnError;
    e->pub.emit_message = OnMessage;
    e->message[0] = 0;
}

struct Decompress {
    jpeg_decompress_struct cinfo;
    ErrorManager errors;
    jpeg_progress_mgr progress;
};

// jpeg_create_decompress and a source over the bytes; the caller sets the
// jump first.
void Begin(Decompress* d, const std::vector<uint8_t>& bytes) {
    d->cinfo.err = &d->errors.pub;
    jpeg_create_decompress(&d->cinfo);
    d->progress.progress_monitor = OnProgress;
    d->cinfo.progress = &d->progress;
    jpeg_mem_src(&d->cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
}

bool Fail(Decompress* d, std::string* error) {
    *error = std::string("cannot decode the image: ") + d->errors.message;
    jpeg_destroy_decompress(&d->cinfo);
    return false;
}

uint32_t Be16(const uint8_t* p) { return (p[0] << 8) | p[1]; }

}  // namespace

JpegScanWork CountJpegScanWork(const std::vector<uint8_t>& b) {
    JpegScanWork work;
    struct Component {
        uint32_t id, h, v;
    };
    std::vector<Component> components;
    uint32_t width = 0, height = 0, hMax = 1, vMax = 1;
    auto blocks = [&](const Component& c) {
        // Samples of the component, then 8 x 8 blocks.
        const uint64_t w = (static_cast<uint64_t>(width) * c.h + hMax - 1) / hMax;
        const uint64_t h = (static_cast<uint64_t>(height) * c.v + vMax - 1) / vMax;
        return ((w + 7) / 8) * ((h + 7) / 8);
    };
    size_t at = 2;
    while (at + 1 < b.size()) {
        if (b[at] != 0xFF) {
            ++at;
            continue;
        }
        const uint8_t marker = b[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        at += 2;
        if (marker == 0xD9) break;
        if (marker == 0x00 || marker == 0x01 || marker == 0xD8 ||
            (marker >= 0xD0 && marker <= 0xD7))
            continue;
        if (at + 2 > b.size()) break;
        const size_t length = Be16(&b[at]);
        if (length < 2 || at + length > b.size()) break;
        const uint8_t* seg = &b[at + 2];
        const size_t size = length - 2;
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame && size >= 6) {
            height = Be16(seg + 1);
            width = Be16(seg + 3);
            components.clear();
            hMax = vMax = 1;
            for (size_t i = 0; i < seg[5] && 6 + i * 3 + 3 <= size; ++i) {
                const uint32_t hv = seg[7 + i * 3];
                const Component c{seg[6 + i * 3], hv >> 4, hv & 15};
                hMax = c.h > hMax ? c.h : hMax;
                vMax = c.v > vMax ? c.v : vMax;
                components.push_back(c);
            }
        } else if (marker == 0xDA && size >= 1) {
            ++work.scans;
            for (size_t i = 0; i < seg[0] && 1 + i * 2 < size; ++i) {
                for (const Component& c : components) {
                    if (c.id == seg[1 + i * 2] && c.h != 0 && c.v != 0)
                        work.blockPasses += blocks(c);
                }
            }
            // The entropy-coded data runs to the next marker that is not a
            // stuffed byte or a restart.
            at += length;
            while (at + 1 < b.size() &&
                   !(b[at] == 0xFF && b[at + 1] != 0 && !(b[at + 1] >= 0xD0 && b[at + 1] <= 0xD7)))
                ++at;
            continue;
        }
        at += length;
    }
    return work;
}

bool ReadJpegHeader(const std::vector<uint8_t>& bytes, JpegHeader* header, std::string* error) {
    Decompress d;
    InitErrors(&d.errors);
    if (setjmp(d.errors.jump)) return Fail(&d, error);
    Begin(&d, bytes);
    jpeg_read_header(&d.cinfo, TRUE);
    header->width = d.cinfo.image_width;
    header->height = d.cinfo.image_height;
    header->channels = static_cast<uint32_t>(d.cinfo.num_components);
    header->progressive = d.cinfo.progressive_mode != 0;
    jpeg_destroy_decompress(&d.cinfo);
    return true;
}

bool DecodeJpeg(const std::vector<uint8_t>& bytes, RgbImage* image, std::string* error,
                uint64_t maxMemory) {
    const JpegScanWork work = CountJpegScanWork(bytes);
    if (work.blockPasses > kMaxJpegBlockPasses) {
        *error = Format(
            "cannot decode the image: its %u scans pass over %llu blocks of 8 x 8 pixels in all, "
            "more than the %llu this tool decodes",
            work.scans, static_cast<unsigned long long>(work.blockPasses),
            static_cast<unsigned long long>(kMaxJpegBlockPasses));
        return false;
    }
    // Declared before the jump's target: a longjmp skips no destructor.
    std::vector<uint8_t> rgba;
    Decompress d;
    InitErrors(&d.errors);
    if (setjmp(d.errors.jump)) return Fail(&d, error);
    Begin(&d, bytes);
    if (maxMemory != 0) {
        d.cinfo.mem->max_memory_to_use =
            static_cast<long>(maxMemory > 0x7FFFFFFF ? 0x7FFFFFFF : maxMemory);
    }
    jpeg_read_header(&d.cinfo, TRUE);
    const bool cmyk = d.cinfo.jpeg_color_space == JCS_CMYK || d.cinfo.jpeg_color_space == JCS_YCCK;
    d.cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    jpeg_start_decompress(&d.cinfo);
    const uint32_t width = d.cinfo.output_width, height = d.cinfo.output_height;
    try {
        ThrowIfInjected(AllocPoint::Pixels);
        rgba.resize(static_cast<size_t>(width) * height * 4);
    } catch (const std::bad_alloc&) {
        jpeg_destroy_decompress(&d.cinfo);
        throw;
    }
    while (d.cinfo.output_scanline < height) {
        JSAMPROW row = &rgba[static_cast<size_t>(d.cinfo.output_scanline) * width * 4];
        jpeg_read_scanlines(&d.cinfo, &row, 1);
    }
    jpeg_finish_decompress(&d.cinfo);
    jpeg_destroy_decompress(&d.cinfo);
    if (cmyk) {
        // Adobe's files store CMYK inverted: the value is what stays white.
        for (size_t i = 0; i < rgba.size(); i += 4) {
            const unsigned k = rgba[i + 3];
            for (int c = 0; c < 3; ++c)
                rgba[i + c] = static_cast<uint8_t>((rgba[i + c] * k + 127) / 255);
            rgba[i + 3] = 255;
        }
    }
    image->width = width;
    image->height = height;
    image->channels = 4;
    image->palette.clear();
    image->pixels.swap(rgba);
    return true;
}

bool EncodeJpeg(const RgbImage& image, int quality, std::vector<uint8_t>* bytes,
                std::string* error) {
    jpeg_compress_struct cinfo;
    ErrorManager errors;
    InitErrors(&errors);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    cinfo.err = &errors.pub;
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(out);
        *error = std::string("cannot encode the image: ") + errors.message;
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = image.width;
    cinfo.image_height = image.height;
    cinfo.input_components = static_cast<int>(image.channels);
    // The fourth byte of RGBA is skipped: JPEG has no alpha.
    cinfo.in_color_space = image.channels == 4 ? JCS_EXT_RGBX : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    if (quality >= 90) {
        // Full colour resolution at high quality, as the tool wrote before.
        for (int c = 0; c < cinfo.num_components; ++c) {
            cinfo.comp_info[c].h_samp_factor = 1;
            cinfo.comp_info[c].v_samp_factor = 1;
        }
    }
    // Optimised Huffman tables take a second pass over a buffer of the
    // whole image's coefficients (6 bytes a pixel at 4:4:4): beyond 16
    // megapixels the standard tables keep memory to a few rows, for some
    // per cent more bytes.
    cinfo.optimize_coding =
        static_cast<uint64_t>(image.width) * image.height <= kJpegOptimisedPixels ? TRUE : FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    const size_t stride = static_cast<size_t>(image.width) * image.channels;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&image.pixels[cinfo.next_scanline * stride]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    bytes->assign(out, out + size);
    std::free(out);
    return true;
}
