// Writing PNG: the compression chosen from a sample of the rows, and
// libspng's output taken as it comes, its IDAT chunks merged on the way.
// Reading is png_file.cpp.
#include <zlib.h>

#include <cstring>
#include <new>

#include "tools/codecs/alloc_knob.h"
#include "tools/codecs/png_context.h"
#include "tools/codecs/png_file.h"

namespace {

// How the image data is compressed, chosen by measurement on the convert
// benchmark's pictures and the fvwm icons (docs/png.md). A sample of the
// rows, deflated at level 1 with each filter in question, tells noise,
// where matching buys nothing and zlib's Huffman-only coding is as small
// and several times faster, from pictures, which get the filter that did
// best: palette rows none, Sub (neighbours' indices close, a palette in
// colour order) or Up, RGB(A) rows libspng's choice per row. A flat
// palette picture, which the sample shrinks to a few per cent, takes a
// deeper level.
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
    // What the file will likely take, for the room it is written into.
    size_t expected = 0;
};

constexpr size_t kSampleBytes = 64 * 1024;
// Rows of no more than this (an icon) are not sampled: the sample would
// cost more than a better choice saves.
constexpr size_t kUnsampledBytes = 8 * 1024;
// The signature, IHDR, PLTE, tRNS and IEND at their largest.
constexpr size_t kChunksAround = 8 + 25 + 780 + 268 + 12;
// The merged IDAT chunks' data (PngSink below).
constexpr size_t kIdatChunk = 256 * 1024;
// Deflated to more than this share of the sample: noise.
constexpr double kNoise = 0.85;
// Deflated to less: a flat palette picture (few colours in large areas),
// where level 6 finds the long matches that level 4 misses, for a third
// more time: a third of the bytes on the radial pictures of docs/png.md.
constexpr double kFlat = 0.15;
constexpr int kFlatLevel = 6;

// The window bits for `size` bytes of data: no larger than the data.
int WindowBitsFor(size_t size) {
    int bits = 15;
    while (bits > 9 && (size_t{1} << (bits - 1)) >= size + 262) --bits;
    return bits;
}

// Samples deflated at level 1 through one stream, its window and hash
// sized to them: a small image's choice costs no more than its deflate.
class SampleDeflate {
   public:
    explicit SampleDeflate(size_t size) {
        const int bits = WindowBitsFor(size);
        ok_ = deflateInit2(&z_, 1, Z_DEFLATED, bits, bits - 7, Z_DEFAULT_STRATEGY) == Z_OK;
        if (ok_) out_.resize(deflateBound(&z_, static_cast<uLong>(size)));
    }
    ~SampleDeflate() {
        if (ok_) deflateEnd(&z_);
    }
    SampleDeflate(const SampleDeflate&) = delete;
    SampleDeflate& operator=(const SampleDeflate&) = delete;

    size_t Of(const std::vector<uint8_t>& data) {
        if (!ok_ || data.empty() || deflateReset(&z_) != Z_OK) return data.size();
        z_.next_in = const_cast<Bytef*>(data.data());
        z_.avail_in = static_cast<uInt>(data.size());
        z_.next_out = out_.data();
        z_.avail_out = static_cast<uInt>(out_.size());
        return deflate(&z_, Z_FINISH) == Z_STREAM_END ? z_.total_out : data.size();
    }

   private:
    z_stream z_{};
    bool ok_ = false;
    std::vector<uint8_t> out_;
};

// Every n-th row up to kSampleBytes, as it is, with the Sub filter and
// with Up (palette rows only).
struct Sample {
    std::vector<uint8_t> plain, sub, up;
};

Sample TakeSample(const uint8_t* rows, size_t stride, size_t height, size_t bpp, bool indexed) {
    const size_t total = stride * height;
    // A quarter of a small image's rows is enough to choose by.
    const size_t most = total / 4 < kSampleBytes ? total / 4 : kSampleBytes;
    const size_t every = (total + most - 1) / most;
    Sample s;
    for (size_t y = 0; y < height; y += every) {
        const uint8_t* row = rows + y * stride;
        const uint8_t* above = y > 0 ? row - stride : nullptr;
        s.plain.insert(s.plain.end(), row, row + stride);
        for (size_t x = 0; x < stride; ++x) {
            s.sub.push_back(static_cast<uint8_t>(row[x] - (x >= bpp ? row[x - bpp] : 0)));
            if (indexed) s.up.push_back(static_cast<uint8_t>(row[x] - (above ? above[x] : 0)));
        }
    }
    return s;
}

Compression ChooseCompression(const uint8_t* rows, size_t stride, size_t height, size_t bpp,
                              bool indexed) {
    const size_t total = stride * height;
    Compression c;
    c.windowBits = WindowBitsFor(total + height);
    c.memLevel = c.windowBits - 7;
    if (!indexed) c.filters = SPNG_FILTER_CHOICE_ALL;
    const uLong source = static_cast<uLong>(total) + static_cast<uLong>(height);
    c.expected = compressBound(source) + kChunksAround;
    if (total <= kUnsampledBytes) return c;
    const Sample s = TakeSample(rows, stride, height, bpp, indexed);
    SampleDeflate deflated(s.plain.size());
    const size_t p = deflated.Of(s.plain), q = deflated.Of(s.sub);
    const size_t u = indexed ? deflated.Of(s.up) : SIZE_MAX;
    const size_t best = p < q ? (p < u ? p : u) : (q < u ? q : u);
    const double share = static_cast<double>(best) / static_cast<double>(s.plain.size());
    // Level 1's share, and a tenth more: the level chosen deflates at
    // least as well, and Huffman-only coding about as well.
    c.expected = static_cast<size_t>(share * 1.1 * static_cast<double>(total + height)) +
                 total / kIdatChunk * 12 + kChunksAround;
    if (share > kNoise) {
        c.strategy = Z_HUFFMAN_ONLY;
        c.filters = SPNG_DISABLE_FILTERING;
        return c;
    }
    if (indexed)
        c.filters = best == p   ? SPNG_DISABLE_FILTERING
                    : best == q ? SPNG_FILTER_CHOICE_SUB
                                : SPNG_FILTER_CHOICE_UP;
    if (indexed && share < kFlat) c.level = kFlatLevel;
    return c;
}

int SetCompression(spng_ctx* ctx, const Compression& c) {
    int err = spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, c.level);
    if (err == 0) err = spng_set_option(ctx, SPNG_IMG_COMPRESSION_STRATEGY, c.strategy);
    if (err == 0) err = spng_set_option(ctx, SPNG_FILTER_CHOICE, c.filters);
    if (err == 0) err = spng_set_option(ctx, SPNG_IMG_WINDOW_BITS, c.windowBits);
    if (err == 0) err = spng_set_option(ctx, SPNG_IMG_MEM_LEVEL, c.memLevel);
    return err;
}

// Indices packed to `bits` a pixel, most significant bits first.
void PackIndices(const RgbImage& image, size_t bits, size_t stride, std::vector<uint8_t>* packed) {
    const size_t w = image.width, perByte = 8 / bits;
    packed->assign(stride * image.height, 0);
    for (size_t y = 0; y < image.height; ++y) {
        const uint8_t* in = &image.pixels[y * w];
        uint8_t* out = &(*packed)[y * stride];
        for (size_t x = 0; x < w; ++x)
            out[x / perByte] |= static_cast<uint8_t>(in[x] << (8 - bits * (1 + x % perByte)));
    }
}

// PLTE, and tRNS up to the last entry that is not opaque (none when all
// are).
int SetPalette(spng_ctx* ctx, const std::vector<uint8_t>& palette, uint32_t count) {
    spng_plte plte{};
    spng_trns trns{};
    plte.n_entries = count;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = &palette[i * 4];
        plte.entries[i] = {e[0], e[1], e[2], 255};
        trns.type3_alpha[i] = e[3];
        if (e[3] != 255) trns.n_type3_entries = i + 1;
    }
    int err = spng_set_plte(ctx, &plte);
    if (err == 0 && trns.n_type3_entries != 0) err = spng_set_trns(ctx, &trns);
    return err;
}

// libspng's output as it comes, appended to `out`: it writes the image
// data in IDAT chunks of 8 KB, which are merged on the way into chunks of
// up to 256 KB, saving 12 bytes of every 8 KB. The other chunks pass as
// they are. The file is written once, into room taken for it at the start.
struct PngSink {
    std::vector<uint8_t>* out = nullptr;
    size_t signature = 8;  // bytes of the signature still to come
    uint8_t head[8] = {};  // the header of the chunk that starts next
    size_t headHave = 0;
    uint64_t left = 0;       // of the current chunk's data and CRC
    bool idat = false;       // the current chunk's data go to the open IDAT
    size_t open = SIZE_MAX;  // where the IDAT being filled starts in `out`
    uLong crc = 0;           // of the open IDAT so far
    bool ranOut = false;
};

void CloseIdat(PngSink* s) {
    if (s->open == SIZE_MAX) return;
    std::vector<uint8_t>& out = *s->out;
    const size_t length = out.size() - s->open - 8;
    for (int i = 0; i < 4; ++i) out[s->open + i] = static_cast<uint8_t>(length >> (24 - 8 * i));
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(s->crc >> shift));
    s->open = SIZE_MAX;
}

void AppendIdat(PngSink* s, const uint8_t* data, size_t n) {
    std::vector<uint8_t>& out = *s->out;
    while (n > 0) {
        if (s->open == SIZE_MAX) {
            s->open = out.size();
            out.insert(out.end(), {0, 0, 0, 0, 'I', 'D', 'A', 'T'});
            s->crc = crc32(crc32(0, nullptr, 0), &out[s->open + 4], 4);
        }
        const size_t room = kIdatChunk - (out.size() - s->open - 8);
        const size_t k = n < room ? n : room;
        out.insert(out.end(), data, data + k);
        s->crc = crc32(s->crc, data, static_cast<uInt>(k));
        if (k == room) CloseIdat(s);
        data += k;
        n -= k;
    }
}

// One piece of libspng's output: a part of the signature, of a chunk's
// header, or of its data and CRC.
size_t TakePiece(PngSink* s, const uint8_t* p, size_t n) {
    std::vector<uint8_t>& out = *s->out;
    if (s->signature > 0) {
        const size_t k = n < s->signature ? n : s->signature;
        out.insert(out.end(), p, p + k);
        s->signature -= k;
        return k;
    }
    if (s->left == 0) {
        const size_t k = n < 8 - s->headHave ? n : 8 - s->headHave;
        std::memcpy(s->head + s->headHave, p, k);
        s->headHave += k;
        if (s->headHave < 8) return k;
        s->headHave = 0;
        s->left = uint64_t{PngBe32(s->head)} + 4;
        s->idat = std::memcmp(s->head + 4, "IDAT", 4) == 0;
        if (!s->idat) {
            CloseIdat(s);
            out.insert(out.end(), s->head, s->head + 8);
        }
        return k;
    }
    const size_t k = n < s->left ? n : static_cast<size_t>(s->left);
    if (!s->idat) {
        out.insert(out.end(), p, p + k);
    } else if (s->left > 4) {
        // The data; its own CRC is dropped, the open chunk has one.
        const size_t data = k < s->left - 4 ? k : static_cast<size_t>(s->left - 4);
        AppendIdat(s, p, data);
    }
    s->left -= k;
    return k;
}

int SPNG_CDECL WriteSink(spng_ctx*, void* user, void* data, size_t length) {
    PngSink* s = static_cast<PngSink*>(user);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    try {
        while (length > 0) {
            const size_t k = TakePiece(s, p, length);
            p += k;
            length -= k;
        }
    } catch (const std::bad_alloc&) {
        s->ranOut = true;
        return SPNG_IO_ERROR;
    }
    return 0;
}

}  // namespace

bool EncodePng(const RgbImage& image, std::vector<uint8_t>* bytes, std::string* error) {
    bytes->clear();
    StbAllocWatch watch(InjectedAllocFailure(AllocPoint::Encode));
    PngCtxPtr ctx = NewPngContext(SPNG_CTX_ENCODER);
    PngSink sink;
    sink.out = bytes;
    auto failed = [&](int err) {
        *error = watch.RanOut() || sink.ranOut || err == SPNG_EMEM
                     ? "not enough memory to encode the image"
                     : PngFailure("cannot encode the image: ", err);
        return false;
    };
    if (!ctx) return failed(SPNG_EMEM);
    const bool indexed = image.channels == 1;
    const uint32_t count = indexed ? static_cast<uint32_t>(image.palette.size() / 4) : 0;
    if (indexed && (count == 0 || count > 256)) return failed(SPNG_EPLTE_IDX);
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
    int err = spng_set_png_stream(ctx.get(), WriteSink, &sink);
    if (err == 0) err = spng_set_ihdr(ctx.get(), &ihdr);
    const size_t bitsPerPixel = indexed ? ihdr.bit_depth : image.channels * 8;
    const size_t stride = (static_cast<size_t>(image.width) * bitsPerPixel + 7) / 8;
    std::vector<uint8_t> packed;
    if (indexed && ihdr.bit_depth < 8) PackIndices(image, ihdr.bit_depth, stride, &packed);
    const std::vector<uint8_t>& rows = packed.empty() ? image.pixels : packed;
    const Compression c = ChooseCompression(rows.data(), stride, image.height,
                                            bitsPerPixel < 8 ? 1 : bitsPerPixel / 8, indexed);
    if (err == 0) err = SetCompression(ctx.get(), c);
    if (err == 0 && indexed) err = SetPalette(ctx.get(), image.palette, count);
    if (err != 0) return failed(err);
    bytes->reserve(c.expected);
    err =
        spng_encode_image(ctx.get(), rows.data(), rows.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    return err == 0 || failed(err);
}
