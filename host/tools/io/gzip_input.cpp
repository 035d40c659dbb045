/*
 * Recognises gzip data and inflates it in memory, member after member, in chunks of 64 KiB. Gunzip
 * clears the output first and checks the limit before it appends each chunk; on failure the output
 * may hold the part inflated so far.
 */
#include "tools/io/gzip_input.h"

#include <zlib.h>

#include <algorithm>

#include "tools/io/host_os.h"

namespace {

// The stream, ended on every way out.
struct Inflater {
    z_stream z = {};
    // Set only once inflateInit2 has succeeded, so that inflateEnd is not called on a stream that
    // was never set up.
    bool live = false;
    ~Inflater() {
        if (live) inflateEnd(&z);
    }
};

}  // namespace

bool LooksLikeGzip(const uint8_t* head, size_t size) {
    return size >= 3 && head[0] == 0x1f && head[1] == 0x8b && head[2] == 8;
}

bool Gunzip(const std::vector<uint8_t>& compressed, uint64_t limit, std::vector<uint8_t>* text,
            std::string* error) {
    text->clear();
    Inflater inflater;
    z_stream& z = inflater.z;
    // 16 + the window bits: a gzip header and trailer, checked.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) {
        *error = "not enough memory to decompress the file";
        return false;
    }
    inflater.live = true;
    z.next_in = const_cast<Bytef*>(compressed.data());
    z.avail_in = static_cast<uInt>(compressed.size());
    uint8_t chunk[65536];
    for (;;) {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        const int result = inflate(&z, Z_NO_FLUSH);
        const size_t produced = sizeof chunk - z.avail_out;
        // Checked before the append, so the text never grows past the limit: with 100 bytes
        // allowed and 90 held, a chunk of 11 fails and one of 10 passes.
        if (text->size() + produced > limit) {
            *error = Format("the decompressed file is larger than %llu MB",
                            static_cast<unsigned long long>(limit >> 20));
            return false;
        }
        text->insert(text->end(), chunk, chunk + produced);
        if (result == Z_STREAM_END) {
            // gzip allows several members one after the other, and ignores
            // zeros after the last (padding to a block, as tape and some
            // writers leave).
            if (std::all_of(z.next_in, z.next_in + z.avail_in, [](Bytef b) { return b == 0; }))
                return true;
            // The reset keeps next_in and avail_in, so inflating goes on at the next member's
            // header.
            if (inflateReset(&z) != Z_OK) break;
            continue;
        }
        if (result == Z_MEM_ERROR) {
            *error = "not enough memory to decompress the file";
            return false;
        }
        if (result == Z_DATA_ERROR || result == Z_NEED_DICT) {
            *error = std::string("the gzip data is damaged: ") + (z.msg ? z.msg : "bad data");
            return false;
        }
        // No progress and no input left means that the data stopped before the end of a member.
        if (result == Z_BUF_ERROR && z.avail_in == 0) {
            *error = "the gzip file is cut short";
            return false;
        }
        if (result != Z_OK && result != Z_BUF_ERROR) break;
    }
    *error = "cannot decompress the file";
    return false;
}
