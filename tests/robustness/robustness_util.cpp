/*
 * Reads fixture files into strings for the tests and rebuilds a bitmap from a finished load, so
 * that saves can be tested on it.
 */
#include "tests/robustness/robustness_util.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

std::string ReadFileBytes(const std::string& path) {
    // A file that cannot be opened gives an empty string, just as an empty file does.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> ListFiles(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.is_regular_file()) files.push_back(entry.path().generic_string());
    // Directory iteration has no specified order; sorting makes it repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

std::string FixturePath(const std::string& name) {
    if (!name.empty() && name[0] == '/') return name;
    return std::string(XPM_FIXTURES_DIR) + "/robustness/" + name;
}

bool QuickMode() {
    const char* value = std::getenv("XPM_QUICK");
    // Only the first character counts: unset, empty or "01" all mean a full run.
    return value != nullptr && value[0] != '\0' && value[0] != '0';
}

// The caller must release the result with KrnBitmapDestroy.
BitmapRecord* BitmapFromLoad(const ProbeResult& probe, const LoadResult& load, int32_t rowOrder) {
    BitmapRecord* bitmap = KrnBitmapCreate(static_cast<uint32_t>(probe.width), probe.height,
                                           static_cast<uint32_t>(probe.bitsPerPixel), rowOrder);
    const uint32_t rowBytes = RowBytesFor(probe.width, probe.bitsPerPixel);
    for (int32_t r = 0; r < probe.height; ++r) {
        // Any order but 1 flips the rows: at height 3, loaded row 0 goes to y = 2.
        int32_t y = rowOrder == 1 ? r : probe.height - 1 - r;
        std::copy_n(load.pixels.data() + static_cast<size_t>(r) * rowBytes, rowBytes,
                    KrnBitmapRow(bitmap, y));
    }
    if (probe.bitsPerPixel == 8)
        KrnBitmapSetPalette(bitmap, load.palette.data(), load.paletteCount);
    return bitmap;
}
