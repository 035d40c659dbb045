// Reading PNG: the header, and a decode on one libspng context that reads
// the file in place through a feed (below). Writing is png_write.cpp.
#include "tools/codecs/png_file.h"

#include <zlib.h>

#include <cstring>

#include "tools/codecs/alloc_knob.h"
#include "tools/codecs/png_context.h"
#include "tools/io/host_os.h"

namespace {

// Ancillary chunks never reach libspng but tRNS; this bounds the rest.
constexpr size_t kChunkLimit = 64u << 20;

const char kNoMemory[] = "not enough memory to decode the image";
const char kCannot[] = "cannot decode the image: ";

bool IsChunk(const uint8_t* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

// ------------------------------------------------------------------ feed

// The file as libspng reads it, from the caller's bytes, without a copy of
// the file: ancillary chunks but tRNS, which the pixels need, are passed
// over unread, so text and profiles cost no memory and no time. Each
// critical chunk's CRC is checked when libspng comes to it, before it
// sees a byte of its data: a damaged IDAT is refused for its checksum, not
// inflated. Where the chunks stop fitting in the file, the rest goes as
// it is, for libspng to find the end.
struct PngFeed {
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    size_t at = 0;        // the next byte libspng reads
    size_t boundary = 8;  // where the next chunk starts; SIZE_MAX: none to look at
    int failure = 0;      // the feed's reason to stop, a libspng code
};

// At a chunk's start: pass over what libspng need not see, and check
// the CRC of what it must. The first chunk, IHDR, always goes.
int EnterChunk(PngFeed* f) {
    for (;;) {
        const size_t at = f->at;
        if (f->size - at < 12 || PngBe32(&f->bytes[at]) > f->size - at - 12) {
            f->boundary = SIZE_MAX;
            return 0;
        }
        const uint32_t length = PngBe32(&f->bytes[at]);
        const uint8_t* type = &f->bytes[at + 4];
        const size_t end = at + 12 + length;
        const bool ancillary = (type[0] & 0x20) != 0;
        if (ancillary && at > 8 && !IsChunk(type, "tRNS")) {
            f->at = f->boundary = end;
            continue;
        }
        if (!ancillary && crc32(crc32(0, nullptr, 0), type, static_cast<uInt>(length + 4)) !=
                              PngBe32(&f->bytes[end - 4])) {
            return SPNG_ECHUNK_CRC;
        }
        f->boundary = IsChunk(type, "IEND") ? SIZE_MAX : end;
        return 0;
    }
}

int SPNG_CDECL ReadFeed(spng_ctx*, void* user, void* dest, size_t length) {
    PngFeed* f = static_cast<PngFeed*>(user);
    uint8_t* out = static_cast<uint8_t*>(dest);
    while (length > 0) {
        if (f->at == f->boundary) {
            f->failure = EnterChunk(f);
            if (f->failure != 0) return SPNG_IO_ERROR;
        }
        size_t n = f->size - f->at < length ? f->size - f->at : length;
        if (f->boundary - f->at < n) n = f->boundary - f->at;
        if (n == 0) return SPNG_IO_EOF;
        std::memcpy(out, f->bytes + f->at, n);
        f->at += n;
        out += n;
        length -= n;
    }
    return 0;
}

// ---------------------------------------------------------------- bounds

// The bytes the header's rows take before filtering is undone: one filter
// byte per row, for each pass of an interlaced image.
uint64_t RawSize(const spng_ihdr& h) {
    static const int channels[7] = {1, 0, 3, 1, 2, 0, 4};
    const uint64_t bits = static_cast<uint64_t>(h.bit_depth) * channels[h.color_type % 7];
    auto rows = [&](uint64_t w, uint64_t n) { return w == 0 ? 0 : n * (1 + (w * bits + 7) / 8); };
    if (h.interlace_method == 0) return rows(h.width, h.height);
    // Adam7: each pass's first column and row, and its steps.
    static const uint32_t x0[7] = {0, 4, 0, 2, 0, 1, 0}, dx[7] = {8, 8, 4, 4, 2, 2, 1};
    static const uint32_t y0[7] = {0, 0, 4, 0, 2, 0, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
    uint64_t total = 0;
    for (int p = 0; p < 7; ++p) {
        const uint64_t w = h.width > x0[p] ? (h.width - x0[p] + dx[p] - 1) / dx[p] : 0;
        const uint64_t n = h.height > y0[p] ? (h.height - y0[p] + dy[p] - 1) / dy[p] : 0;
        total += rows(w, n);
    }
    return total;
}

// The compressed image data: the IDAT chunks that fit in the file.
uint64_t DataSize(const std::vector<uint8_t>& bytes) {
    uint64_t total = 0;
    for (size_t at = 8; at + 12 <= bytes.size();) {
        const uint64_t length = PngBe32(&bytes[at]);
        if (length > bytes.size() - at - 12 || IsChunk(&bytes[at + 4], "IEND")) break;
        if (IsChunk(&bytes[at + 4], "IDAT")) total += length;
        at += 12 + static_cast<size_t>(length);
    }
    return total;
}

// deflate makes at most 1032 bytes of each byte it reads: rows that need
// more than that of the data are not there, whatever the data holds.
constexpr uint64_t kMostInflated = 1032;

// More compressed data than this for `raw` bytes of rows is more than an
// encoder writes (zlib's stored blocks add 5 bytes per 16 KB), so the
// stream may hold data past the rows, which libspng never inflates.
bool MoreDataThanRows(uint64_t data, uint64_t raw) { return data > raw + raw / 8 + 1024; }

// Whether the image data inflates to more than `raw` bytes: counted into
// a scratch block, stopping at the first byte past. Only for a file whose
// chunks libspng has read, and their CRCs passed.
bool InflatesPast(const std::vector<uint8_t>& bytes, uint64_t raw) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    inflateValidate(&z, 0);
    uint8_t scratch[16384];
    uint64_t inflated = 0;
    int ret = Z_OK;
    for (size_t at = 8; ret == Z_OK && inflated <= raw && at + 12 <= bytes.size();) {
        const size_t length = PngBe32(&bytes[at]);
        if (length > bytes.size() - at - 12 || IsChunk(&bytes[at + 4], "IEND")) break;
        if (IsChunk(&bytes[at + 4], "IDAT")) {
            z.next_in = const_cast<Bytef*>(&bytes[at + 8]);
            z.avail_in = static_cast<uInt>(length);
            while (z.avail_in != 0 && ret == Z_OK && inflated <= raw) {
                z.next_out = scratch;
                z.avail_out = sizeof scratch;
                ret = inflate(&z, Z_NO_FLUSH);
                inflated += sizeof scratch - z.avail_out;
            }
        }
        at += 12 + length;
    }
    inflateEnd(&z);
    return inflated > raw;
}

// ------------------------------------------------------------------- rows

// The rows in `fmt`, `size` bytes in all, into `out`. A non-interlaced image's
// rows come one at a time and `out` grows with them: a stream that ends
// early has touched memory only for the rows it held. An interlaced one's
// passes visit every row, so `out` is there in full from the start.
int DecodeRows(spng_ctx* ctx, const spng_ihdr& ihdr, int fmt, int flags, size_t size,
               std::vector<uint8_t>* out) {
    int err = spng_decode_image(ctx, nullptr, 0, fmt, flags | SPNG_DECODE_PROGRESSIVE);
    if (err != 0) return err;
    const size_t rowBytes = size / ihdr.height;
    ThrowIfInjected(AllocPoint::Pixels);
    out->clear();
    if (ihdr.interlace_method != 0) {
        out->resize(size);
    } else {
        out->reserve(size);
    }
    spng_row_info row{};
    while ((err = spng_get_row_info(ctx, &row)) == 0) {
        const size_t end = (static_cast<size_t>(row.row_num) + 1) * rowBytes;
        if (out->size() < end) out->resize(end);
        err = spng_decode_row(ctx, out->data() + end - rowBytes, rowBytes);
        if (err != 0) break;
    }
    // The chunks after the image, up to IEND: a file cut after its pixel
    // data is a damaged file too.
    return err == SPNG_EOI ? spng_decode_chunks(ctx) : err;
}

// Indices unpacked from rows of 1, 2 or 4 bits, most significant first;
// the highest index used.
uint32_t UnpackIndices(const std::vector<uint8_t>& packed, const spng_ihdr& ihdr,
                       std::vector<uint8_t>* out) {
    const size_t w = ihdr.width, bits = ihdr.bit_depth, stride = (w * bits + 7) / 8;
    const size_t perByte = 8 / bits, mask = (1u << bits) - 1;
    out->resize(w * ihdr.height);
    uint32_t top = 0;
    for (size_t y = 0; y < ihdr.height; ++y) {
        const uint8_t* in = &packed[y * stride];
        uint8_t* row = &(*out)[y * w];
        for (size_t x = 0; x < w; ++x) {
            row[x] =
                static_cast<uint8_t>((in[x / perByte] >> (8 - bits * (1 + x % perByte))) & mask);
            top = row[x] > top ? row[x] : top;
        }
    }
    return top;
}

// The palette of an indexed image, at least one entry past every index
// (one past the file's palette shows as black, as in other readers), and
// whether an entry in use is less than opaque; 0 or libspng's code.
int TakePalette(spng_ctx* ctx, uint32_t top, RgbImage* image, bool* hasAlpha) {
    spng_plte plte{};
    const int err = spng_get_plte(ctx, &plte);
    if (err != 0) return err;
    spng_trns trns{};
    const bool haveTrns = spng_get_trns(ctx, &trns) == 0;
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
    for (uint8_t index : image->pixels) used[index] = true;
    bool alpha = false;
    for (uint32_t i = 0; i < count; ++i) alpha |= used[i] && image->palette[i * 4 + 3] != 255;
    *hasAlpha = alpha;
    return 0;
}

}  // namespace

bool HasPngSignature(const uint8_t* bytes, size_t size) {
    return size >= 8 && std::memcmp(bytes, "\x89PNG\r\n\x1a\n", 8) == 0;
}

bool ReadPngHeader(const std::vector<uint8_t>& bytes, PngHeader* header, std::string* error) {
    PngCtxPtr ctx = NewPngContext(0);
    spng_ihdr ihdr{};
    int err = ctx ? spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size()) : SPNG_EMEM;
    if (err == 0) err = spng_get_ihdr(ctx.get(), &ihdr);
    if (err != 0) {
        *error = err == SPNG_EMEM ? kNoMemory : PngFailure(kCannot, err);
        return false;
    }
    *header = {ihdr.width, ihdr.height, ihdr.bit_depth, ihdr.color_type,
               ihdr.interlace_method != 0};
    return true;
}

struct PngDecoder::State {
    StbAllocWatch watch{InjectedAllocFailure(AllocPoint::Decode)};
    const std::vector<uint8_t>& bytes;
    PngFeed feed;
    PngCtxPtr ctx = NewPngContext(0);
    spng_ihdr ihdr{};

    explicit State(const std::vector<uint8_t>& file) : bytes(file) {
        feed.bytes = file.data();
        feed.size = file.size();
    }
    // The failure's words: the feed's reason, running out, or libspng's.
    bool Failed(int err, std::string* error) const {
        if (feed.failure != 0) err = feed.failure;
        *error = watch.RanOut() || err == SPNG_EMEM ? kNoMemory : PngFailure(kCannot, err);
        return false;
    }
};

PngDecoder::PngDecoder(const std::vector<uint8_t>& bytes) : state_(new State(bytes)) {}
PngDecoder::~PngDecoder() = default;

bool PngDecoder::ReadHeader(PngHeader* header, std::string* error) {
    State& s = *state_;
    if (!s.ctx) return s.Failed(SPNG_EMEM, error);
    spng_ctx* ctx = s.ctx.get();
    // The feed has checked every critical chunk's CRC before libspng reads
    // it; libspng judges tRNS's.
    int err = spng_set_png_stream(ctx, ReadFeed, &s.feed);
    if (err == 0) err = spng_set_crc_action(ctx, SPNG_CRC_USE, SPNG_CRC_DISCARD);
    if (err == 0) err = spng_set_chunk_limits(ctx, kChunkLimit, kChunkLimit);
    if (err == 0) err = spng_get_ihdr(ctx, &s.ihdr);
    if (err != 0) return s.Failed(err, error);
    *header = {s.ihdr.width, s.ihdr.height, s.ihdr.bit_depth, s.ihdr.color_type,
               s.ihdr.interlace_method != 0};
    return true;
}

bool PngDecoder::Decode(RgbImage* image, bool* hasAlpha, std::string* error) {
    State& s = *state_;
    const spng_ihdr& ihdr = s.ihdr;
    const uint64_t raw = RawSize(ihdr), data = DataSize(s.bytes);
    // Before any memory is taken for rows the data cannot hold.
    if (raw > kMostInflated * data) return s.Failed(SPNG_EIDAT_TOO_SHORT, error);
    const bool indexed = ihdr.color_type == SPNG_COLOR_TYPE_INDEXED;
    const int fmt = indexed ? SPNG_FMT_PNG : SPNG_FMT_RGBA8;
    size_t size = 0;
    int err = spng_decoded_image_size(s.ctx.get(), fmt, &size);
    std::vector<uint8_t> rows;
    if (err == 0) {
        err = DecodeRows(s.ctx.get(), ihdr, fmt, indexed ? 0 : SPNG_DECODE_TRNS, size,
                         indexed && ihdr.bit_depth == 8 ? &image->pixels : &rows);
    }
    if (err != 0) return s.Failed(err, error);
    // libspng stops at the last row; a stream that goes on is refused when
    // it is long enough to be more than a tail.
    if (MoreDataThanRows(data, raw) && InflatesPast(s.bytes, raw)) {
        *error = kCannot + Format(
                               "its pixel data inflates to more than the %llu bytes that its "
                               "%u x %u pixels take",
                               static_cast<unsigned long long>(raw), ihdr.width, ihdr.height);
        return false;
    }
    image->width = ihdr.width;
    image->height = ihdr.height;
    if (!indexed) {
        image->channels = 4;
        image->pixels.swap(rows);
        image->palette.clear();
        bool alpha = false;
        for (size_t i = 3; i < image->pixels.size() && !alpha; i += 4)
            alpha = image->pixels[i] != 255;
        *hasAlpha = alpha;
        return true;
    }
    image->channels = 1;
    uint32_t top = 0;
    if (ihdr.bit_depth == 8) {
        for (uint8_t index : image->pixels) top = index > top ? index : top;
    } else {
        top = UnpackIndices(rows, ihdr, &image->pixels);
    }
    err = TakePalette(s.ctx.get(), top, image, hasAlpha);
    return err == 0 || s.Failed(err, error);
}
