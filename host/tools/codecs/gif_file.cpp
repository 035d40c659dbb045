/*
 * Feeds a GIF held in memory to giflib through a read callback, walks its records up to the first
 * image, and paints that frame row by row onto a clear RGBA canvas. The transparent index has to
 * be picked up on the way, because its control block comes before the image it applies to.
 * Failures go through one helper that builds the message.
 */
#include "tools/codecs/gif_file.h"

#include <gif_lib.h>

#include <cstring>
#include <memory>

#include "tools/codecs/alloc_knob.h"

namespace {

// A cursor over bytes it does not own; the position never passes the end.
struct Reader {
    const std::vector<uint8_t>* bytes;
    size_t at;
};

// Near the end it hands over what is left, then 0; giflib takes a short count as a read error.
int Read(GifFileType* gif, GifByteType* out, int size) {
    Reader* r = static_cast<Reader*>(gif->UserData);
    size_t n = r->bytes->size() - r->at;
    if (n > static_cast<size_t>(size)) n = static_cast<size_t>(size);
    std::memcpy(out, r->bytes->data() + r->at, n);
    r->at += n;
    return static_cast<int>(n);
}

struct GifCloser {
    void operator()(GifFileType* gif) const {
        int ignored = 0;
        DGifCloseFile(gif, &ignored);
    }
};

// Returns false so that a caller can report and leave in one statement. Code 0 means giflib has no
// reason to add.
bool Fail(const char* what, int code, std::string* error) {
    const char* why = code != 0 ? GifErrorString(code) : nullptr;
    *error = std::string("cannot decode the image: ") + what;
    if (why != nullptr) *error += std::string(" (") + why + ")";
    return false;
}

}  // namespace

bool ReadGifScreen(const std::vector<uint8_t>& bytes, uint32_t* width, uint32_t* height) {
    // The size follows the six signature bytes, low byte first: 0x40 0x01 is 64 + 256 = 320.
    if (bytes.size() < 10 || std::memcmp(bytes.data(), "GIF", 3) != 0) return false;
    *width = bytes[6] | (bytes[7] << 8);
    *height = bytes[8] | (bytes[9] << 8);
    return *width != 0 && *height != 0;
}

bool DecodeGif(const std::vector<uint8_t>& bytes, RgbImage* image, std::string* error) {
    Reader reader{&bytes, 0};
    int code = 0;
    // With no handle after a failed open, the reason comes from the code variable; later failures
    // read it from the handle.
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&reader, Read, &code));
    if (!gif) return Fail("the GIF header is damaged", code, error);
    const uint32_t width = static_cast<uint32_t>(gif->SWidth);
    const uint32_t height = static_cast<uint32_t>(gif->SHeight);
    if (gif->SWidth <= 0 || gif->SHeight <= 0) {
        return Fail("the GIF screen has a side of zero pixels", 0, error);
    }
    int transparent = -1;
    for (;;) {
        GifRecordType record;
        if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) {
            return Fail("the GIF file is damaged or cut short", gif->Error, error);
        }
        if (record == TERMINATE_RECORD_TYPE) return Fail("the GIF file has no image", 0, error);
        if (record == EXTENSION_RECORD_TYPE) {
            // Skipped, all but the control block that gives the first
            // frame's transparent index.
            int type = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif.get(), &type, &block) == GIF_ERROR) {
                return Fail("the GIF file is damaged or cut short", gif->Error, error);
            }
            // Byte 0 is the block's length, bit 0 of byte 1 says whether a transparent index is
            // set, and byte 4 is that index. A later control block replaces an earlier one.
            if (type == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
                transparent = (block[1] & 1) ? block[4] : -1;
            }
            // The remaining sub-blocks must be read to the end, or the next record type would be
            // taken from the middle of this extension.
            while (block != nullptr) {
                if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) {
                    return Fail("the GIF file is damaged or cut short", gif->Error, error);
                }
            }
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif.get()) == GIF_ERROR) {
            return Fail("the GIF frame header is damaged", gif->Error, error);
        }
        break;
    }
    const GifImageDesc& frame = gif->Image;
    // Keeps the row writes below inside the canvas. On a screen 100 wide, a frame at 60 may be 40
    // wide, not 41.
    if (frame.Left < 0 || frame.Top < 0 || frame.Width <= 0 || frame.Height <= 0 ||
        static_cast<uint32_t>(frame.Left) + frame.Width > width ||
        static_cast<uint32_t>(frame.Top) + frame.Height > height) {
        return Fail("the GIF's first frame lies outside its screen", 0, error);
    }
    // The frame's own colour table wins over the screen's.
    const ColorMapObject* map = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
    if (map == nullptr) return Fail("the GIF has no colour table", 0, error);

    ThrowIfInjected(AllocPoint::Pixels);
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4, 0);
    std::vector<GifPixelType> line(static_cast<size_t>(frame.Width));
    // Interlaced rows come in four passes: every 8th from 0, every 8th
    // from 4, every 4th from 2, every 2nd from 1.
    const int starts[4] = {0, 4, 2, 1}, steps[4] = {8, 8, 4, 2};
    const int passes = frame.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        const int start = frame.Interlace ? starts[pass] : 0;
        const int step = frame.Interlace ? steps[pass] : 1;
        // With 10 interlaced rows the passes fill 0 and 8, then 4, then 2 and 6, then the odd
        // rows; a pass that starts past the height does nothing.
        for (int y = start; y < frame.Height; y += step) {
            if (DGifGetLine(gif.get(), line.data(), frame.Width) == GIF_ERROR) {
                return Fail("the GIF image data is damaged or cut short", gif->Error, error);
            }
            uint8_t* out = &rgba[((static_cast<size_t>(frame.Top) + y) * width + frame.Left) * 4];
            for (int x = 0; x < frame.Width; ++x, out += 4) {
                const int index = line[x];
                // The pixel keeps the zeros the canvas began with, so its alpha stays 0.
                if (index == transparent) continue;
                if (index < map->ColorCount) {
                    out[0] = map->Colors[index].Red;
                    out[1] = map->Colors[index].Green;
                    out[2] = map->Colors[index].Blue;
                } else {
                    out[0] = out[1] = out[2] = 0;  // past the table: black
                }
                out[3] = 255;
            }
        }
    }
    // The caller's image is touched only from here on, so a failed decode leaves it as it was.
    image->width = width;
    image->height = height;
    image->channels = 4;
    image->palette.clear();
    image->pixels.swap(rgba);
    return true;
}
