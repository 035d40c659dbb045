/*
 * Writes a 16-, 24- or 32-bit bitmap as XPM text by reading its rows twice. The first reading
 * gathers the distinct colours in a hash map; they are then numbered, given character keys and
 * written as the colour table. The second reading looks each pixel up in the same map and writes
 * its key. The file and the row transfer are held by objects whose destructors release them, so
 * every return and exception ends the transfer first and closes the file after it.
 */
#include "kernel/deep_writer.h"

#include <cstring>
#include <new>
#include <vector>

namespace {

// Marks a free slot, and elsewhere "no previous pixel" or "no None yet". A colour key uses bits 0
// to 24 at most, so it can't equal this.
constexpr uint32_t kEmpty = 0xFFFFFFFFu;
constexpr uint32_t kBelow = 1u << 24;  // 32 bits: alpha below the threshold
constexpr uint32_t kNoneColour = 0xFFFFFFFFu;

// Colour keys (16 bits: the 15 bits of the word; 24 and 32: blue, green,
// red from the low byte, and kBelow) to a value: first the order in which
// the colour was met, then its packed key. Open addressing, at most three
// quarters full.
class ColourMap {
   public:
    struct Entry {
        uint32_t key;
        uint32_t value;
    };
    // Must run before Insert or Find: with no slots and bits_ at 0, Slot would shift by 32 and
    // read an empty vector.
    void Start(uint32_t bits) { Resize(bits); }
    // The entry of `key`, made with value `fresh` when new.
    Entry* Insert(uint32_t key, uint32_t fresh, bool* made) {
        Entry* entry = Slot(key);
        *made = entry->key == kEmpty;
        if (!*made) return entry;
        // Checked before the entry is stored, so a free slot is left to end every probe. With 1024
        // slots, 768 entries fit (768 * 4 = 3072) and the 769th doubles the table.
        if ((count_ + 1) * 4 > slots_.size() * 3) {
            Resize(bits_ + 1);
            // Resize replaced the storage, so the earlier pointer is dead and the key has another
            // place. For the same reason a returned entry holds only until an Insert that grows
            // the table.
            entry = Slot(key);
        }
        entry->key = key;
        entry->value = fresh;
        ++count_;
        return entry;
    }
    const Entry* Find(uint32_t key) const {
        const Entry* entry = Slot(key);
        return entry->key == kEmpty ? nullptr : entry;
    }
    // Values may be changed in place; keys may not, since an entry's position follows from its
    // key.
    std::vector<Entry>& Slots() { return slots_; }

   private:
    Entry* Slot(uint32_t key) {
        return const_cast<Entry*>(static_cast<const ColourMap*>(this)->Slot(key));
    }
    const Entry* Slot(uint32_t key) const {
        // The top bits_ bits of the product choose the first slot (key 1 with 10 bits: slot 632);
        // collisions step forward and wrap by mask_.
        uint32_t at = (key * 2654435761u) >> (32 - bits_);
        while (slots_[at].key != key && slots_[at].key != kEmpty) at = (at + 1) & mask_;
        return &slots_[at];
    }
    void Resize(uint32_t bits) {
        // Allocated before any member changes, so a failed allocation leaves the map as it was.
        // count_ stays, as the same entries go back in.
        std::vector<Entry> old(size_t{1} << bits, Entry{kEmpty, 0});
        old.swap(slots_);
        bits_ = bits;
        mask_ = (1u << bits) - 1;
        for (const Entry& entry : old) {
            if (entry.key == kEmpty) continue;
            *Slot(entry.key) = entry;
        }
    }
    std::vector<Entry> slots_;
    uint32_t bits_ = 0;
    uint32_t mask_ = 0;
    uint32_t count_ = 0;
};

// Repeats the high bits below, so that 0 to 31 spans 0 to 255: 31 gives 255, 16 gives 132.
uint8_t Expand5(uint32_t v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); }

// The colour key of each pixel of a row.
struct PixelKeys {
    uint32_t bitsPerPixel;
    uint32_t alphaThreshold;
    // Bit 15 of a 16-bit word is dropped, so words differing only there are one colour. Only
    // 32-bit pixels touch `alpha`, which gathers the OR of their alpha bytes; at threshold 128, an
    // alpha of 127 sets kBelow and 128 does not.
    uint32_t Of(const uint8_t* p, uint32_t* alpha) const {
        if (bitsPerPixel == 16) return (p[0] | static_cast<uint32_t>(p[1]) << 8) & 0x7FFF;
        const uint32_t bgr =
            p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16;
        if (bitsPerPixel == 24) return bgr;
        *alpha |= p[3];
        return bgr | (p[3] < alphaThreshold ? kBelow : 0);
    }
};

// Writes `index` in base kKeyAlphabetSize, lowest digit in the low byte, which is the key's first
// character. `length` may be 4 at most, the bytes of a uint32_t.
uint32_t PackedKey(uint32_t index, uint32_t length) {
    uint32_t packed = 0;
    for (uint32_t k = 0; k < length; ++k) {
        packed |= static_cast<uint32_t>(
                      static_cast<unsigned char>(kKeyAlphabet[index % kKeyAlphabetSize]))
                  << (8 * k);
        index /= kKeyAlphabetSize;
    }
    return packed;
}

// The open file until the save returns.
struct OpenFile {
    const ThreadSettings* settings;
    int32_t handle;
    ~OpenFile() {
        if (handle != -1) settings->closeHook(handle, settings->closeUserData);
    }
};

// The row transfer from a successful beginRows until endRows.
struct RowTransfer {
    SaveRequest* request = nullptr;
    uint32_t rowState = 0;
    uint32_t hostParam1 = 0;
    uint8_t* rowBuffer = nullptr;
    uint32_t rowAux = 0;
    // Set only once beginRows has returned 1, so a refused transfer is not ended.
    bool open = false;
    ~RowTransfer() {
        if (open) request->endRows(request->bitmap, &rowState, &hostParam1, &rowBuffer, &rowAux);
    }
    // Storage row of the image's row `taken`, top first, as the module asks.
    const uint8_t* Row(int32_t taken) {
        const BitmapRecord* bitmap = request->bitmap;
        // In a bitmap stored bottom up, 10 rows high, image row 0 is storage row 9. Each call
        // fills the same buffer, so the row returned before is overwritten.
        const int32_t row = bitmap->rowOrder == 1 ? taken : bitmap->height - 1 - taken;
        if (request->getRow(request->bitmap, rowState, rowBuffer, row, 1, hostParam1,
                            request->hostParam2, request->hostParam3, rowAux) != 1)
            return nullptr;
        return rowBuffer;
    }
};

void PutColourLine(HookSink* out, uint32_t packed, uint32_t length, uint32_t colour,
                   uint32_t bitsPerPixel) {
    // The longest line takes 18 characters: a quote, 4 of key, 4 of " c #", 6 hex digits and 3 to
    // end it.
    char line[32];
    size_t n = 0;
    line[n++] = '"';
    for (uint32_t k = 0; k < length; ++k) line[n++] = static_cast<char>(packed >> (8 * k));
    if (colour == kNoneColour) {
        std::memcpy(line + n, " c None\",\n", 10);
        out->Put(line, n + 10);
        return;
    }
    uint32_t red, green, blue;
    if (bitsPerPixel == 16) {
        red = Expand5(colour >> 10 & 31);
        green = Expand5(colour >> 5 & 31);
        blue = Expand5(colour & 31);
    } else {
        red = colour >> 16 & 255;
        green = colour >> 8 & 255;
        blue = colour & 255;
    }
    static const char kHex[] = "0123456789abcdef";
    std::memcpy(line + n, " c #", 4);
    n += 4;
    for (uint32_t channel : {red, green, blue}) {
        line[n++] = kHex[channel >> 4];
        line[n++] = kHex[channel & 15];
    }
    std::memcpy(line + n, "\",\n", 3);
    out->Put(line, n + 3);
}

int32_t WriteBody(SaveRequest* request, const ThreadSettings* settings, int32_t handle,
                  const PortableForm& form) {
    BitmapRecord* bitmap = request->bitmap;
    const uint32_t bitsPerPixel = bitmap->bitsPerPixel;
    const uint32_t bytesPerPixel = bitsPerPixel / 8;
    const uint32_t width = bitmap->width;
    const int32_t height = bitmap->height;

    RowTransfer rows;
    rows.request = request;
    rows.hostParam1 = request->hostParam1;
    const int32_t begun = request->beginRows(
        bitmap, &rows.rowState, static_cast<int32_t>(bitsPerPixel), &rows.hostParam1,
        &rows.rowBuffer, 1, request->hostParam2, request->hostParam3, &rows.rowAux);
    // Handed back to the request even when beginRows refuses, whose own result then becomes the
    // save's.
    request->hostParam1 = rows.hostParam1;
    if (begun != 1) return begun;
    rows.open = true;

    // First reading: the colours, in the order met.
    const PixelKeys keys{bitsPerPixel, bitsPerPixel == 32 ? form.alphaThreshold : 0};
    ColourMap map;
    std::vector<uint32_t> met;
    // 65536 slots hold the 32768 possible 15-bit colours without growing; the deeper formats start
    // at 1024 and grow as needed.
    map.Start(bitsPerPixel == 16 ? 16 : 10);
    uint32_t alpha = 0;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* p = rows.Row(y);
        if (p == nullptr) return FLT_ERR_SAVE_GET_ROW;
        uint32_t last = kEmpty;
        for (uint32_t x = 0; x < width; ++x, p += bytesPerPixel) {
            const uint32_t key = keys.Of(p, &alpha);
            // A run of one colour costs a single lookup.
            if (key == last) continue;
            last = key;
            bool made = false;
            map.Insert(key, static_cast<uint32_t>(met.size()), &made);
            if (made) met.push_back(key);
        }
    }

    // The colours written: a 32-bit bitmap whose alpha bytes are all 0 is
    // opaque; otherwise every colour below the threshold is the one None.
    const bool noneClass = bitsPerPixel == 32 && alpha != 0;
    std::vector<uint32_t> colours;
    colours.reserve(met.size());
    uint32_t noneIndex = kEmpty;
    // Each element of `met` turns from a colour key into its index in `colours`. Red, two colours
    // below the threshold and blue become 0, 1, 1, 2, with three colours written.
    for (uint32_t& key : met) {
        if (noneClass && (key & kBelow) != 0) {
            if (noneIndex == kEmpty) {
                noneIndex = static_cast<uint32_t>(colours.size());
                colours.push_back(kNoneColour);
            }
            key = noneIndex;
        } else {
            const uint32_t colour = key & ~kBelow;
            key = static_cast<uint32_t>(colours.size());
            colours.push_back(colour);
        }
    }
    const uint32_t chars = KeyLength(colours.size());
    // From here the map gives the packed key directly. It needs `met` still filled, and no Insert
    // may follow, since values no longer count the order met.
    for (ColourMap::Entry& entry : map.Slots())
        if (entry.key != kEmpty) entry.value = PackedKey(met[entry.value], chars);
    // The swap gives the memory back, which clear() need not do.
    std::vector<uint32_t>().swap(met);

    HookSink out(settings->writeHook, settings->writeUserData, handle);
    out.Put(PortableHead(form));
    out.Put(PortableValuesLine(form, width, static_cast<uint32_t>(height),
                               static_cast<uint32_t>(colours.size()), chars));
    // PackedKey gets the same indexes as for the map above, so the table's keys match those in the
    // rows.
    for (uint32_t i = 0; i < colours.size(); ++i)
        PutColourLine(&out, PackedKey(i, chars), chars, colours[i], bitsPerPixel);
    std::vector<uint32_t>().swap(colours);

    // Second reading: the rows. A colour the first did not meet means the
    // host gave other rows: the save stops as if getRow had failed.
    constexpr uint32_t kBlock = 2048;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* p = rows.Row(y);
        if (p == nullptr) {
            out.Flush();
            return FLT_ERR_SAVE_GET_ROW;
        }
        out.Put('"');
        uint32_t last = kEmpty, lastPacked = 0, unused = 0;
        for (uint32_t x = 0; x < width;) {
            const uint32_t block = width - x < kBlock ? width - x : kBlock;
            // Every key is copied as 4 bytes whatever its length, so the last may run past the
            // block; the next pixel overwrites the surplus and Commit leaves it out. A width of
            // 5000 goes in blocks of 2048, 2048 and 904.
            char* to = out.Room(block * chars + 4);
            for (uint32_t i = 0; i < block; ++i, p += bytesPerPixel, to += chars) {
                const uint32_t key = keys.Of(p, &unused);
                if (key != last) {
                    const ColourMap::Entry* entry = map.Find(key);
                    if (entry == nullptr) {
                        out.Flush();
                        return FLT_ERR_SAVE_GET_ROW;
                    }
                    last = key;
                    lastPacked = entry->value;
                }
                std::memcpy(to, &lastPacked, 4);  // the room asked holds 4 bytes more
            }
            out.Commit(block * chars);
            x += block;
        }
        // The last row's quote is closed after the loop, without a comma.
        if (y != height - 1) out.Put("\",\n", 3);
    }
    out.Put('"');
    out.Put(PortableEnding(form));
    out.Flush();
    return FLT_SUCCESS;
}

}  // namespace

int32_t WriteDeepXpm(SaveRequest* request, const ThreadSettings* settings,
                     const PortableForm& form) {
    const uint32_t bitsPerPixel = request->bitmap->bitsPerPixel;
    // Checked before the open hook runs, so a refused depth leaves the file untouched.
    if (bitsPerPixel != 16 && bitsPerPixel != 24 && bitsPerPixel != 32) return FLT_ERR_SAVE_DEPTH;
    const OpenFile file{settings, settings->openHook(request->fileName, FLT_OPEN_READ_WRITE_CREATE,
                                                     FLT_OPEN_MODE, settings->openUserData)};
    if (file.handle == -1) return FLT_ERR_SAVE_CREATE;
    // No exception reaches the caller. Unwinding WriteBody has already called endRows when the
    // handler runs; `file`, declared outside, closes on return.
    try {
        return WriteBody(request, settings, file.handle, form);
    } catch (...) {
        return FLT_ERR_SAVE_NO_MEMORY;
    }
}
