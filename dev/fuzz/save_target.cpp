#include <cstring>

#include "fuzz/targets.h"
#include "tests/support/harness.h"

namespace {

// Every input saves under its own name, and the file set keeps every file,
// so it is renewed now and then.
XpmHost* SaveHost() {
    static XpmHost host;
    static bool ready = false;
    static uint32_t uses = 0;
    if (!ready) {
        HostInit(&host, true);
        HostWarmUp(&host);
        ready = true;
    } else if (++uses == 1024) {
        HostDestroy(&host);
        HostInit(&host, true);
        uses = 0;
    }
    return &host;
}

// Hands out the input's bytes; the pixels cycle over what is left.
struct Cursor {
    const uint8_t* data;
    size_t size;
    size_t pos;
    // Zeros past the end let even an empty input describe a whole bitmap, and pos never exceeds
    // size.
    uint8_t Next() { return pos < size ? data[pos++] : 0; }
};

// The identifier the declaration line must carry for a file name.
std::string IdentifierFor(const std::string& name) {
    // The cut comes before the search, so a full stop after the first 40 characters has no effect.
    // The name a"b.xpm gives a_b.
    std::string id = name.substr(0, 40);
    size_t dot = id.find('.');
    if (dot != std::string::npos) id.resize(dot);
    for (char& c : id)
        if (c == '"') c = '_';
    return id;
}

}  // namespace

std::string FuzzSaveInput(const uint8_t* data, size_t size) {
    // Repeats set the odds: 8 bits fills 7 of the 16 places.
    static const uint32_t kDepths[16] = {8, 8, 8, 8, 8, 8, 16, 16, 24, 24, 32, 32, 1, 4, 15, 8};
    static const int32_t kBeginValues[6] = {0, -1, 2, -27, 7, 0x7FFFFFFF};
    XpmHost* host = SaveHost();
    Cursor in{data, size, 0};

    uint32_t bpp = kDepths[in.Next() % 16];
    uint32_t width = 1 + in.Next() % 40;
    int32_t height = 1 + in.Next() % 40;
    static const int32_t kOrders[3] = {1, 0, 2};
    int32_t rowOrder = kOrders[in.Next() % 3];
    // Up to 271, deliberately more than the 256 entries a palette here can hold.
    uint32_t colors = ((uint32_t(in.Next()) << 8) | in.Next()) % 272;
    std::string name;
    for (uint32_t n = in.Next() % 64; n > 0; --n) {
        char c = static_cast<char>(in.Next());
        // A zero byte would end the name early where it is passed as a C string.
        name += c == 0 ? 'z' : c;
    }
    uint8_t faultByte = in.Next();
    uint8_t faultParam = in.Next();
    SaveFault fault = NoSaveFault();
    // Remainders 0 to 4 leave the save without a fault, half of the ten cases.
    switch (faultByte % 10) {
        case 5:
            fault = SaveFault{kSaveFailGetRow, faultParam % height, 0};
            break;
        case 6:
            fault = SaveFault{kSaveFailBeginRows, 0, kBeginValues[faultParam % 6]};
            break;
        case 7:
            fault = SaveFault{kSaveFailOpen, 0, 0};
            break;
        case 8:
            fault = SaveFault{kSaveFailAlloc, 1, 0};
            break;
        case 9:
            fault = SaveFault{kSaveFailCodeTable, 0, 0};
            break;
        default:
            break;
    }

    uint8_t palette[1024] = {};
    uint32_t entries = colors < 256 ? colors : 256;
    for (uint32_t i = 0; i < entries; ++i) {
        palette[4 * i] = in.Next();
        palette[4 * i + 1] = in.Next();
        palette[4 * i + 2] = in.Next();
    }
    BitmapRecord* bitmap = KrnBitmapCreate(width, height, bpp, rowOrder);
    const size_t pixelStart = in.pos;
    const size_t left = size - pixelStart;
    uint32_t rowBytes = KrnBitmapRowBytes(bitmap);
    size_t k = 0;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = KrnBitmapRow(bitmap, y);
        // k runs on across rows: with 3 bytes left and 4-byte rows, row 0 takes bytes 0, 1, 2, 0
        // and row 1 starts at byte 1.
        for (uint32_t x = 0; x < rowBytes; ++x, ++k)
            row[x] = left == 0 ? 0 : data[pixelStart + k % left];
    }
    KrnBitmapSetPalette(bitmap, palette, entries);
    // Written directly and after the palette, so the record carries the unclamped count, such as 0
    // or 271.
    bitmap->colorCount = colors;

    Problems p;
    int32_t result;
    if (fault.kind == kSaveNoFault) {
        result = HostRoundTrip(host, name, bitmap, &p);
    } else {
        result = HostSave(host, name, bitmap, fault, &p).result;
    }
    if (result == FLT_SUCCESS) {
        const uint8_t* file = nullptr;
        uint32_t fileSize = 0;
        std::string head = "/* XPM */\nstatic char *" + IdentifierFor(name) + "[] = {\n";
        // The size is tested first, so the comparison never reads past a short file.
        if (!KrnMemFsGet(host->fs, name.c_str(), &file, &fileSize) || fileSize < head.size() ||
            std::memcmp(file, head.data(), head.size()) != 0)
            p.Add("save: the file does not begin with the declaration of \"%s\"",
                  IdentifierFor(name).c_str());
    }
    KrnBitmapDestroy(bitmap);
    return p.text;
}
