// Writes the benchmark's XPM files, or one file of a given shape.
//   xpmgen [DIR]                           the standard set into DIR (default .)
//   xpmgen W H COLOURS CPP FILE            a palette file (a wide one above 256 colours)
//   xpmgen W H bytecode BYTES FILE         a byte-code layout file (BYTES 2-4)
//   xpmgen seeds DIR ROOT                  the fuzzers' seed corpora from the tree at ROOT
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/seeds.h"
#include "tests/support/gen.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: xpmgen [DIR]\n"
                 "       xpmgen WIDTH HEIGHT COLOURS CPP FILE\n"
                 "       xpmgen WIDTH HEIGHT bytecode BYTES FILE\n"
                 "       xpmgen seeds DIR ROOT\n");
    return 2;
}

std::string Stem(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = base.find('.');
    return dot == std::string::npos ? base : base.substr(0, dot);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "seeds") == 0) {
        if (argc != 4) return Usage();
        std::string failure;
        if (!WriteFuzzSeeds(argv[2], argv[3], &failure)) {
            std::fprintf(stderr, "xpmgen: %s\n", failure.c_str());
            return 1;
        }
        return 0;
    }
    if (argc <= 2) {
        const std::string dir = argc == 2 ? argv[1] : ".";
        for (int i = 0; i < kGenSetCount; ++i) {
            const std::string path = dir + "/" + kGenSet[i].name + ".xpm";
            if (!WriteWholeFile(path, GenerateXpm(kGenSet[i]))) {
                std::fprintf(stderr, "xpmgen: cannot write %s\n", path.c_str());
                return 1;
            }
            std::printf("%s  %s\n", path.c_str(), GenLabel(i));
        }
        return 0;
    }
    if (argc != 6) return Usage();
    const std::string file = argv[5];
    const std::string stem = Stem(file);
    GenSpec spec{stem.c_str(), std::atoi(argv[1]), std::atoi(argv[2]), 0, 2, 0};
    if (std::strcmp(argv[3], "bytecode") == 0) {
        spec.byteCodeBytes = std::atoi(argv[4]);
        if (spec.byteCodeBytes < 2 || spec.byteCodeBytes > 4) return Usage();
    } else {
        spec.colours = std::atoi(argv[3]);
        spec.charsPerPixel = std::atoi(argv[4]);
        if (spec.colours < 1) return Usage();
        if (spec.colours > 256) {
            // Wide: 64 key characters, so 64^CPP keys at most.
            if (spec.charsPerPixel < 2 || spec.charsPerPixel > 4) return Usage();
            if (spec.colours > 1 << (6 * spec.charsPerPixel)) return Usage();
        } else {
            if (spec.charsPerPixel != 1 && spec.charsPerPixel != 2) return Usage();
            if (spec.charsPerPixel == 1 && spec.colours > 64) return Usage();
        }
    }
    if (spec.width < 1 || spec.height < 1) return Usage();
    if (!WriteWholeFile(file, GenerateXpm(spec))) {
        std::fprintf(stderr, "xpmgen: cannot write %s\n", file.c_str());
        return 1;
    }
    return 0;
}
