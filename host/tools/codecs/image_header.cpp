/*
 * Names an image's format with GuessInput, then fills one ImageHeader through the reader for that
 * format. BMP and TGA headers are parsed here and their pixel data is measured against the file's
 * size; the other formats go to the header readers of their own codecs. The BMP and TGA readers
 * write to the header only once all their checks have passed. The format is set last, so it stays
 * "" after a refusal.
 */
#include "tools/codecs/image_header.h"

#include <cstring>

#include "tools/codecs/gif_file.h"
#include "tools/codecs/input_guess.h"
#include "tools/codecs/jpeg_file.h"
#include "tools/codecs/png_file.h"
#include "tools/codecs/pnm_file.h"

namespace {

uint32_t Le16(const uint8_t* p) { return p[0] | (p[1] << 8); }
// Le16 returns an unsigned value, so a top byte of 0x80 or more shifts into bit 31 without
// overflowing an int.
uint32_t Le32(const uint8_t* p) { return Le16(p) | (Le16(p + 2) << 16); }

// Returns false in every case, so that a check can set the message and leave in one statement.
bool Refuse(const char* why, std::string* error) {
    *error = std::string("cannot decode the image: ") + why;
    return false;
}

// BMP: the file header, then an info header of 12 (OS/2) or 40 and more
// bytes; uncompressed rows or bit fields, each row padded to 4 bytes.
bool ReadBmpHeader(const std::vector<uint8_t>& b, ImageHeader* header, std::string* error) {
    // 14 bytes of file header and the smallest info header, 12: every read up to b[25] is then in
    // bounds, which covers the whole OS/2 branch.
    if (b.size() < 26) return Refuse("the BMP file is cut short, inside its header", error);
    const uint32_t offset = Le32(&b[10]), infoSize = Le32(&b[14]);
    int64_t width = 0, height = 0;
    uint32_t bits = 0, compression = 0;
    if (infoSize == 12) {
        width = Le16(&b[18]);
        height = Le16(&b[20]);
        bits = Le16(&b[24]);
    } else if (infoSize >= 40 && infoSize <= 124) {
        if (b.size() < 14u + 40u)
            return Refuse("the BMP file is cut short, inside its header", error);
        // Both sides are signed on disk. Held in 64 bits, a height of -2147483648 can be negated
        // below without overflow.
        width = static_cast<int32_t>(Le32(&b[18]));
        height = static_cast<int32_t>(Le32(&b[22]));
        bits = Le16(&b[28]);
        compression = Le32(&b[30]);
    } else {
        return Refuse("the BMP header is of no size this tool reads", error);
    }
    if (width == 0 || height == 0) return Refuse("the BMP image has a side of zero pixels", error);
    if (width < 0) return Refuse("the BMP image has a negative width", error);
    // A negative height: rows stored top-down.
    if (height < 0) height = -height;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        return Refuse("the BMP image has a pixel depth this tool does not read", error);
    }
    if (compression != 0 && compression != 3) {
        return Refuse(
            "the BMP image is compressed (RLE or embedded), which this tool does not read", error);
    }
    // This also keeps `b.size() - offset` below from wrapping around.
    if (offset < 14 + infoSize || offset > b.size()) {
        return Refuse("the BMP pixel data begins outside the file", error);
    }
    // Bits rounded up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, so 4 words or 16
    // bytes. The largest product with the height, (2^33 - 4) * 2^31, still fits 64 bits.
    const uint64_t row = (static_cast<uint64_t>(width) * bits + 31) / 32 * 4;
    if (row * static_cast<uint64_t>(height) > b.size() - offset) {
        return Refuse("the BMP file is shorter than its header says", error);
    }
    header->width = static_cast<uint32_t>(width);
    header->height = static_cast<uint32_t>(height);
    header->channels = bits == 32 ? 4 : 3;
    return true;
}

// TGA: the data after the header, id and colour map must hold every pixel,
// raw or as run-length packets; stb would fill the rest from nowhere.
bool ReadTgaHeader(const std::vector<uint8_t>& b, ImageHeader* header, std::string* error) {
    // Also guarantees the 18 header bytes read below, and sides that are not zero.
    if (!LooksLikeTga(b.data(), b.size())) return Refuse("the TGA header is damaged", error);
    const uint32_t idLength = b[0], mapType = b[1], type = b[2];
    const uint32_t mapLength = Le16(&b[5]), mapBits = b[7];
    const uint32_t width = Le16(&b[12]), height = Le16(&b[14]), depth = b[16];
    // Map entries take whole bytes, so 15 bits count as 2. With no id and 256 entries of 24 bits,
    // the pixels begin at 18 + 768 = 786.
    uint64_t at =
        18 + idLength + (mapType == 1 ? static_cast<uint64_t>(mapLength) * ((mapBits + 7) / 8) : 0);
    const uint64_t pixelBytes = (depth + 7) / 8;
    const uint64_t pixels = static_cast<uint64_t>(width) * height;
    if (at > b.size()) return Refuse("the TGA file is cut short, before its pixel data", error);
    // Types 1 to 3 are raw, 9 to 11 run-length coded.
    if (type < 9) {
        if (pixels * pixelBytes > b.size() - at) {
            return Refuse("the TGA file is shorter than its header says", error);
        }
    } else {
        // Each packet: a count byte, then one pixel (a run) or count pixels.
        uint64_t seen = 0;
        // Each turn consumes at least the count byte, so a false size ends at the end of the file.
        while (seen < pixels) {
            if (at >= b.size())
                return Refuse("the TGA file is shorter than its header says", error);
            const uint32_t packet = b[at++];
            // At 24 bits, 0x83 is a run of 4 pixels stored in 3 bytes, and 0x03 is 4 pixels stored
            // in 12.
            const uint64_t count = (packet & 0x7f) + 1;
            at += (packet & 0x80) ? pixelBytes : count * pixelBytes;
            if (at > b.size()) return Refuse("the TGA file is shorter than its header says", error);
            seen += count;
        }
    }
    header->width = width;
    header->height = height;
    // The depth is tested before the type, so a grey image of 16 bits a pixel counts as 4
    // channels, not 1.
    header->channels = (depth == 32 || depth == 16 || mapBits == 32) ? 4
                       : (type == 3 || type == 11)                   ? 1
                                                                     : 3;
    return true;
}

}  // namespace

bool ReadImageHeader(const std::vector<uint8_t>& bytes, ImageHeader* header, std::string* error) {
    *header = ImageHeader();
    const InputGuess guess =
        GuessInput(bytes.data(), bytes.size() < kGuessBytes ? bytes.size() : kGuessBytes);
    // An SVG is a Decoder kind too, but has no branch below and is refused at the end.
    const std::string format = guess.kind == InputKind::Decoder ? guess.format : "";
    if (format == "png") {
        PngHeader png;
        if (!ReadPngHeader(bytes, &png, error)) return false;
        header->width = png.width;
        header->height = png.height;
        header->channels = 4;
    } else if (format == "bmp") {
        if (!ReadBmpHeader(bytes, header, error)) return false;
    } else if (format == "tga") {
        if (!ReadTgaHeader(bytes, header, error)) return false;
    } else if (format == "pnm") {
        PnmHeader pnm;
        if (!ReadPnmHeader(bytes, &pnm, error)) return false;
        header->width = pnm.width;
        header->height = pnm.height;
        header->channels = pnm.channels;
    } else if (format == "jpeg") {
        JpegHeader jpeg;
        if (!ReadJpegHeader(bytes, &jpeg, error)) return false;
        header->width = jpeg.width;
        header->height = jpeg.height;
        // A fourth JPEG component is no alpha: DecodeJpeg folds the K of CMYK into the three
        // colours.
        header->channels = jpeg.channels == 4 ? 3 : jpeg.channels;
    } else if (format == "gif") {
        if (!ReadGifScreen(bytes, &header->width, &header->height)) {
            return Refuse("the GIF screen has a side of zero pixels", error);
        }
        header->channels = 4;
    } else {
        return Refuse("no image format this tool reads", error);
    }
    // Taken from the guess, whose string literals outlive the call; a pointer into the local
    // `format` would dangle.
    header->format = guess.format;
    return true;
}

// Asks more than a signature match: "BM" before a damaged header gives false.
bool DecoderKnows(const std::vector<uint8_t>& bytes) {
    ImageHeader header;
    std::string error;
    return ReadImageHeader(bytes, &header, &error);
}
