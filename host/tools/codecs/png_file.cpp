#include "tools/codecs/png_file.h"

#include <zlib.h>

#include <cstring>
#include <memory>

#include "spng.h"
#include "tools/codecs/alloc_knob.h"
#include "tools/io/host_os.h"
#include "tools/codecs/stb_memory.h"

namespace {

// libspng allocates through the same watched functions as stb, so that
// running out of memory reads as such and the test knob reaches it.
void* SPNG_CDECL Malloc(size_t size) { return XpmtoolStbMalloc(size); }
void* SPNG_CDECL Realloc(void* block, size_t size) { return XpmtoolStbRealloc(block, size); }
void* SPNG_CDECL Calloc(size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    void* block = XpmtoolStbMalloc(count * size);
    if (block != nullptr) std::memset(block, 0, count * size);
    return block;
}
void SPNG_CDECL Free(void* block) { XpmtoolStbFree(block); }

struct CtxDeleter {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using CtxPtr = std::unique_ptr<spng_ctx, CtxDeleter>;

CtxPtr NewContext(int flags) {
    spng_alloc alloc = {Malloc, Realloc, Calloc, Free};
    return CtxPtr(spng_ctx_new2(&alloc, flags));
}

// Ancillary chunks (text, profiles) are not kept; a bound on what they may
// take keeps a file of huge text chunks from costing memory.
constexpr size_t kChunkLimit = 64u << 20;

// How the image data is compressed, chosen by measurement on the convert
// benchmark's pictures and the fvwm icons (docs/png.md). A sample of the
// rows, deflated at level 1 unfiltered and with the Sub filter, tells
// noise, where matching buys nothing and zlib's Huffman-only coding is as
// small and several times faster, from pictures, which get the filter
// that did better; palette rows with Sub only where neighbours' indices
// are close (a palette in colour order), RGB(A) with libspng's per-row
// choice.
struct Compression {
    // Level 4: on the smooth picture smaller and faster than 3 (zlib's lazy
    // matching starts there), half the time of 6 for 5 per cent more bytes.
    int level = 4;
    int strategy = Z_DEFAULT_STRATEGY;
    int filters = SPNG_DISABLE_FILTERING;
    // A window no larger than the data, and a hash table to match: an icon
    // then costs a few KB of zlib state instead of 256 KB.
    int windowBits = 15;
    int memLevel = 8;
};

constexpr size_t kSampleBytes = 64 * 1024;
// Deflated to more than this share of the sample: noise.
constexpr double kNoise = 0.85;

size_t Deflated(const std::vector<uint8_t>& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::vector<uint8_t> out(size);
    if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 1) != Z_OK)
        return data.size();
    return size;
}

Compression ChooseCompression(const uint8_t* rows, size_t stride, size_t height, size_t bpp,
                              bool indexed) {
    const size_t total = stride * height;
    Compression c;
    while (c.windowBits > 9 && (size_t{1} << (c.windowBits - 1)) >= total + height + 262)
        --c.windowBits;
    c.memLevel = c.windowBits - 7;
    if (!indexed) c.filters = SPNG_FILTER_CHOICE_ALL;
    // Small images: the sample would be the image, deflated twice more.
    if (total <= kSampleBytes) return c;
    const size_t every = total <= kSampleBytes ? 1 : (total + kSampleBytes - 1) / kSampleBytes;
    std::vector<uint8_t> plain, sub;
    for (size_t y = 0; y < height; y += every) {
        const uint8_t* row = rows + y * stride;
        plain.insert(plain.end(), row, row + stride);
        for (size_t x = 0; x < stride; ++x)
            sub.push_back(static_cast<uint8_t>(row[x] - (x >= bpp ? row[x - bpp] : 0)));
    }
    const size_t p = Deflated(plain), q = Deflated(sub);
    if (static_cast<double>(p < q ? p : q) > kNoise * static_cast<double>(plain.size())) {
        c.strategy = Z_HUFFMAN_ONLY;
        c.filters = SPNG_DISABLE_FILTERING;
    } else if (indexed && q < p) {
        c.filters = SPNG_FILTER_CHOICE_SUB;
    }
    return c;
}

// libspng writes the image data in IDAT chunks of 8 KB; merged into chunks
// of up to 256 KB, 12 bytes of every 8 KB are saved. The other chunks stay
// as they are.
constexpr size_t kIdatChunk = 256 * 1024;

void AppendChunk(std::vector<uint8_t>* out, const char* type, const uint8_t* data, size_t size) {
    const size_t start = out->size();
    for (int shift = 24; shift >= 0; shift -= 8)
        out->push_back(static_cast<uint8_t>(size >> shift));
    out->insert(out->end(), type, type + 4);
    out->insert(out->end(), data, data + size);
    const uLong crc = crc32(crc32(0, nullptr, 0), &(*out)[start + 4], static_cast<uInt>(size + 4));
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(crc >> shift));
}

std::string Failure(const char* what, int err) { return std::string(what) + spng_strerror(err); }

uint32_t Be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// `png` as libspng wrote it: whole chunks with correct CRCs.
void MergeIdat(const uint8_t* png, size_t size, std::vector<uint8_t>* out) {
    out->clear();
    out->reserve(size);
    out->insert(out->end(), png, png + 8);
    std::vector<uint8_t> data;
    size_t at = 8;
    auto flush = [&] {
        for (size_t i = 0; i < data.size(); i += kIdatChunk) {
            const size_t n = data.size() - i < kIdatChunk ? data.size() - i : kIdatChunk;
            AppendChunk(out, "IDAT", &data[i], n);
        }
        data.clear();
    };
    while (at + 12 <= size) {
        const size_t length = Be32(&png[at]);
        const uint8_t* type = &png[at + 4];
        if (std::memcmp(type, "IDAT", 4) == 0) {
            data.insert(data.end(), &png[at + 8], &png[at + 8 + length]);
        } else {
            flush();
            out->insert(out->end(), &png[at], &png[at + 12 + length]);
        }
        at += 12 + length;
    }
}

bool Open(spng_ctx* ctx, const std::vector<uint8_t>& bytes, spng_ihdr* ihdr, std::string* error) {
    int err = spng_set_png_buffer(ctx, bytes.data(), bytes.size());
    if (err == 0) err = spng_set_chunk_limits(ctx, kChunkLimit, kChunkLimit);
    if (err == 0) err = spng_get_ihdr(ctx, ihdr);
    if (err != 0) {
        *error = Failure("cannot decode the image: ", err);
        return false;
    }
    return true;
}

}  // namespace

bool HasPngSignature(const uint8_t* bytes, size_t size) {
    return size >= 8 && std::memcmp(bytes, "\x89PNG\r\n\x1a\n", 8) == 0;
}

bool ReadPngHeader(const std::vector<uint8_t>& bytes, PngHeader* header, std::string* error) {
    CtxPtr ctx = NewContext(0);
    if (!ctx) {
        *error = "not enough memory to decode the image";
        return false;
    }
    spng_ihdr ihdr{};
    if (!Open(ctx.get(), bytes, &ihdr, error)) return false;
    header->width = ihdr.width;
    header->height = ihdr.height;
    header->bitDepth = ihdr.bit_depth;
    header->colourType = ihdr.color_type;
    header->interlaced = ihdr.interlace_method != 0;
    return true;
}

uint64_t PngRawSize(const PngHeader& h) {
    static const int channels[7] = {1, 0, 3, 1, 2, 0, 4};
    const uint64_t bits = static_cast<uint64_t>(h.bitDepth) * channels[h.colourType % 7];
    auto rows = [&](uint64_t w, uint64_t n) { return w == 0 ? 0 : n * (1 + (w * bits + 7) / 8); };
    if (!h.interlaced) return rows(h.width, h.height);
    // Adam7: each pass's first column and row, and its steps.
    static const int x0[7] = {0, 4, 0, 2, 0, 1, 0}, dx[7] = {8, 8, 4, 4, 2, 2, 1};
    static const int y0[7] = {0, 0, 4, 0, 2, 0, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
    uint64_t total = 0;
    for (int p = 0; p < 7; ++p) {
        uint64_t w =
            h.width > static_cast<uint32_t>(x0[p]) ? (h.width - x0[p] + dx[p] - 1) / dx[p] : 0;
        uint64_t n =
            h.height > static_cast<uint32_t>(y0[p]) ? (h.height - y0[p] + dy[p] - 1) / dy[p] : 0;
        total += rows(w, n);
    }
    return total;
}

bool PngDataWithinBound(const std::vector<uint8_t>& bytes, const PngHeader& header,
                        std::string* error) {
    const uint64_t bound = PngRawSize(header);
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        *error = "not enough memory to decode the image";
        return false;
    }
    struct End {
        z_stream* z;
        ~End() { inflateEnd(z); }
    } end{&z};
    auto refuse = [&](const std::string& why) {
        *error = "cannot decode the image: " + why;
        return false;
    };
    // Inflated into a scratch block and dropped: only the count matters.
    uint8_t scratch[16384];
    uint64_t inflated = 0;
    size_t at = 8;
    int ret = Z_OK;
    while (ret != Z_STREAM_END && at + 12 <= bytes.size()) {
        const uint64_t length = Be32(&bytes[at]);
        if (length > bytes.size() - at - 12) break;
        const uint8_t* type = &bytes[at + 4];
        if (std::memcmp(type, "IEND", 4) == 0) break;
        if (std::memcmp(type, "IDAT", 4) == 0) {
            const uLong crc = crc32(crc32(0, nullptr, 0), type, static_cast<uInt>(length + 4));
            if (crc != Be32(&bytes[at + 8 + length])) return refuse("invalid chunk checksum");
            z.next_in = const_cast<Bytef*>(&bytes[at + 8]);
            z.avail_in = static_cast<uInt>(length);
            while (z.avail_in != 0 && ret != Z_STREAM_END) {
                z.next_out = scratch;
                z.avail_out = sizeof scratch;
                ret = inflate(&z, Z_NO_FLUSH);
                inflated += sizeof scratch - z.avail_out;
                if (inflated > bound) {
                    return refuse(Format(
                        "its pixel data inflates to more than the %llu bytes that its %u x %u "
                        "pixels take",
                        static_cast<unsigned long long>(bound), header.width, header.height));
                }
                if (ret != Z_OK && ret != Z_STREAM_END) {
                    return refuse("its pixel data is not a valid zlib stream");
                }
            }
        }
        at += 12 + length;
    }
    // Short data is refused here too, before memory for the pixels is taken.
    if (inflated < bound) return refuse("IDAT stream too short");
    return true;
}

namespace {

// The file without its ancillary chunks but tRNS, the one the pixels need:
// libspng would keep text and profiles in memory (a 4 x 4 image with 4 MB
// of text would pass its pixels' budget), the tool uses none of them. A
// chunk with a bad checksum stays, for libspng to judge; so does anything
// after a chunk that does not fit in the file. False when nothing goes.
bool WithoutAncillaryChunks(const std::vector<uint8_t>& bytes, std::vector<uint8_t>* out) {
    size_t at = 8, copied = 0;
    bool dropped = false;
    while (at + 12 <= bytes.size()) {
        const uint64_t length = Be32(&bytes[at]);
        if (length > bytes.size() - at - 12) break;
        const uint8_t* type = &bytes[at + 4];
        const size_t end = at + 12 + static_cast<size_t>(length);
        const bool ancillary = (type[0] & 0x20) != 0 && std::memcmp(type, "tRNS", 4) != 0;
        if (ancillary && crc32(crc32(0, nullptr, 0), type, static_cast<uInt>(length + 4)) ==
                             Be32(&bytes[end - 4])) {
            if (!dropped) out->assign(bytes.begin(), bytes.begin() + at);
            else out->insert(out->end(), bytes.begin() + copied, bytes.begin() + at);
            dropped = true;
            copied = end;
        }
        if (std::memcmp(type, "IEND", 4) == 0) break;
        at = end;
    }
    if (dropped) out->insert(out->end(), bytes.begin() + copied, bytes.end());
    return dropped;
}

}  // namespace

bool DecodePng(const std::vector<uint8_t>& file, RgbImage* image, bool* hasAlpha,
               std::string* error) {
    std::vector<uint8_t> stripped;
    const std::vector<uint8_t>& bytes = WithoutAncillaryChunks(file, &stripped) ? stripped : file;
    StbAllocWatch watch(InjectedAllocFailure(AllocPoint::Decode));
    CtxPtr ctx = NewContext(0);
    spng_ihdr ihdr{};
    auto failed = [&](int err) {
        *error = watch.RanOut() || err == SPNG_EMEM ? "not enough memory to decode the image"
                                                    : Failure("cannot decode the image: ", err);
        return false;
    };
    if (!ctx) return failed(SPNG_EMEM);
    if (!Open(ctx.get(), bytes, &ihdr, error)) return watch.RanOut() ? failed(SPNG_EMEM) : false;
    PngHeader header{ihdr.width, ihdr.height, ihdr.bit_depth, ihdr.color_type,
                     ihdr.interlace_method != 0};
    if (!PngDataWithinBound(bytes, header, error)) return false;

    const bool indexed = ihdr.color_type == SPNG_COLOR_TYPE_INDEXED;
    const int fmt = indexed ? SPNG_FMT_PNG : SPNG_FMT_RGBA8;
    size_t size = 0;
    int err = spng_decoded_image_size(ctx.get(), fmt, &size);
    if (err != 0) return failed(err);
    std::vector<uint8_t> decoded;
    ThrowIfInjected(AllocPoint::Pixels);
    decoded.resize(size);
    err = spng_decode_image(ctx.get(), decoded.data(), size, fmt, indexed ? 0 : SPNG_DECODE_TRNS);
    // The chunks after the image, up to IEND: a file cut after its pixel
    // data is a damaged file too.
    if (err == 0) err = spng_decode_chunks(ctx.get());
    if (err != 0) return failed(err);

    const size_t w = ihdr.width, n = w * ihdr.height;
    image->width = ihdr.width;
    image->height = ihdr.height;
    if (!indexed) {
        image->channels = 4;
        image->pixels.swap(decoded);
        image->palette.clear();
        bool alpha = false;
        for (size_t i = 3; i < n * 4 && !alpha; i += 4) alpha = image->pixels[i] != 255;
        *hasAlpha = alpha;
        return true;
    }

    spng_plte plte{};
    err = spng_get_plte(ctx.get(), &plte);
    if (err != 0) return failed(err);
    spng_trns trns{};
    const bool haveTrns = spng_get_trns(ctx.get(), &trns) == 0;
    // Indices unpacked from 1, 2 or 4 bits, most significant first.
    image->channels = 1;
    image->pixels.resize(n);
    const int bits = ihdr.bit_depth;
    const size_t stride = (w * bits + 7) / 8;
    uint32_t top = 0;
    for (size_t y = 0; y < ihdr.height; ++y) {
        const uint8_t* in = &decoded[y * stride];
        uint8_t* out = &image->pixels[y * w];
        if (bits == 8) {
            std::memcpy(out, in, w);
        } else {
            const int perByte = 8 / bits, mask = (1 << bits) - 1;
            for (size_t x = 0; x < w; ++x) {
                const int shift = 8 - bits * (1 + static_cast<int>(x % perByte));
                out[x] = static_cast<uint8_t>((in[x / perByte] >> shift) & mask);
            }
        }
        for (size_t x = 0; x < w; ++x) top = out[x] > top ? out[x] : top;
    }
    // An index past the palette shows as black, as in other readers.
    const uint32_t count = plte.n_entries > top ? plte.n_entries : top + 1;
    image->palette.assign(static_cast<size_t>(count) * 4, 0);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* e = &image->palette[i * 4];
        if (i < plte.n_entries) {
            e[0] = plte.entries[i].red;
            e[1] = plte.entries[i].green;
            e[2] = plte.entries[i].blue;
        }
        e[3] = haveTrns && i < trns.n_type3_entries ? trns.type3_alpha[i] : 255;
    }
    bool used[256] = {};
    for (size_t i = 0; i < n; ++i) used[image->pixels[i]] = true;
    bool alpha = false;
    for (uint32_t i = 0; i < count; ++i) alpha |= used[i] && image->palette[i * 4 + 3] != 255;
    *hasAlpha = alpha;
    return true;
}

bool EncodePng(const RgbImage& image, std::vector<uint8_t>* bytes, std::string* error) {
    bytes->clear();
    StbAllocWatch watch(InjectedAllocFailure(AllocPoint::Encode));
    CtxPtr ctx = NewContext(SPNG_CTX_ENCODER);
    auto failed = [&](int err) {
        *error = watch.RanOut() || err == SPNG_EMEM ? "not enough memory to encode the image"
                                                    : Failure("cannot encode the image: ", err);
        return false;
    };
    if (!ctx) return failed(SPNG_EMEM);
    const bool indexed = image.channels == 1;
    const uint32_t count = indexed ? static_cast<uint32_t>(image.palette.size() / 4) : 0;
    spng_ihdr ihdr{};
    ihdr.width = image.width;
    ihdr.height = image.height;
    ihdr.bit_depth = 8;
    if (indexed) {
        ihdr.color_type = SPNG_COLOR_TYPE_INDEXED;
        ihdr.bit_depth = count <= 2 ? 1 : count <= 4 ? 2 : count <= 16 ? 4 : 8;
    } else {
        ihdr.color_type =
            image.channels == 4 ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR;
    }
    int err = spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    if (err == 0) err = spng_set_ihdr(ctx.get(), &ihdr);
    // Palette rows packed to the bit depth, most significant bits first.
    const uint8_t* rows = image.pixels.data();
    size_t size = image.pixels.size();
    std::vector<uint8_t> packed;
    const size_t bitsPerPixel = indexed ? ihdr.bit_depth : image.channels * 8;
    const size_t stride = (static_cast<size_t>(image.width) * bitsPerPixel + 7) / 8;
    if (indexed && ihdr.bit_depth < 8) {
        const size_t w = image.width, bits = ihdr.bit_depth, perByte = 8 / bits;
        packed.assign(stride * image.height, 0);
        for (size_t y = 0; y < image.height; ++y) {
            const uint8_t* in = &image.pixels[y * w];
            uint8_t* out = &packed[y * stride];
            for (size_t x = 0; x < w; ++x) {
                out[x / perByte] |= static_cast<uint8_t>(in[x] << (8 - bits * (1 + x % perByte)));
            }
        }
        rows = packed.data();
        size = packed.size();
    }
    Compression c = ChooseCompression(rows, stride, image.height,
                                      bitsPerPixel < 8 ? 1 : bitsPerPixel / 8, indexed);
    if (err == 0) err = spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, c.level);
    if (err == 0) err = spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_STRATEGY, c.strategy);
    if (err == 0) err = spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, c.filters);
    if (err == 0) err = spng_set_option(ctx.get(), SPNG_IMG_WINDOW_BITS, c.windowBits);
    if (err == 0) err = spng_set_option(ctx.get(), SPNG_IMG_MEM_LEVEL, c.memLevel);
    if (err == 0 && indexed) {
        if (count == 0 || count > 256) return failed(SPNG_EPLTE_IDX);
        spng_plte plte{};
        spng_trns trns{};
        plte.n_entries = count;
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* e = &image.palette[i * 4];
            plte.entries[i] = {e[0], e[1], e[2], 255};
            trns.type3_alpha[i] = e[3];
            if (e[3] != 255) trns.n_type3_entries = i + 1;  // up to the last not opaque
        }
        err = spng_set_plte(ctx.get(), &plte);
        if (err == 0 && trns.n_type3_entries != 0) err = spng_set_trns(ctx.get(), &trns);
    }
    if (err != 0) return failed(err);

    err = spng_encode_image(ctx.get(), rows, size, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    if (err != 0) return failed(err);
    size_t length = 0;
    std::unique_ptr<uint8_t, void (*)(void*)> out(
        static_cast<uint8_t*>(spng_get_png_buffer(ctx.get(), &length, &err)), Free);
    if (!out) return failed(err);
    MergeIdat(out.get(), length, bytes);
    return true;
}
