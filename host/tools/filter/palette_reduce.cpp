#include "tools/filter/palette_reduce.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "libimagequant.h"

namespace {

// Chosen by measurement (docs/xpmtool.md, "Colours"): speeds 8 to 10
// posterize liq's histogram to 7 bits a channel, which cost large icons
// 1 to 2 dB after the palette is filled (below); speed 7 took a 1920 x
// 1080 photo-like picture 0.54 s against 0.31 s at 10. Dithering cost
// time and PSNR at every speed measured.
constexpr int kLiqSpeed = 7;
constexpr float kLiqDither = 0.0f;
// The gamma libimagequant works in: its own, so that its conversions to
// and from it are pow(x, 1), exact in every C library; the default gamma's
// powers are whatever each C library's pow makes of them.
const double kLiqGamma = static_cast<double>(0.5499f);

struct AttrDeleter {
    void operator()(liq_attr* a) const { liq_attr_destroy(a); }
};
struct ImageDeleter {
    void operator()(liq_image* i) const { liq_image_destroy(i); }
};
struct ResultDeleter {
    void operator()(liq_result* r) const { liq_result_destroy(r); }
};

struct Source {
    const RgbImage* image;
    uint32_t threshold;
};

bool Transparent(const uint8_t* p, uint32_t step, uint32_t threshold) {
    return step == 4 && p[3] < threshold;
}

uint32_t Key(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16); }

// libimagequant's view of the picture: transparent pixels all alike, the
// others opaque, without a second copy of the pixels.
void SourceRow(liq_color out[], int row, int width, void* user) {
    const Source* s = static_cast<const Source*>(user);
    const uint32_t step = s->image->channels;
    const uint8_t* p = &s->image->pixels[static_cast<size_t>(row) * s->image->width * step];
    for (int x = 0; x < width; ++x, p += step) {
        if (Transparent(p, step, s->threshold)) {
            out[x] = liq_color{0, 0, 0, 0};
        } else {
            out[x] = liq_color{p[0], p[1], p[2], 255};
        }
    }
}

int Distance(const uint8_t* a, const liq_color& b) {
    const int r = a[0] - b.r, g = a[1] - b.g, bl = a[2] - b.b;
    return r * r + g * g + bl * bl;
}

// A colour as 0xRRGGBB: the order of the written palette.
uint32_t Rgb(const uint8_t* p) { return static_cast<uint32_t>(p[0] << 16 | p[1] << 8 | p[2]); }

uint32_t Distance(uint32_t a, uint32_t b) {
    const int r = static_cast<int>(a >> 16) - static_cast<int>(b >> 16);
    const int g = static_cast<int>(a >> 8 & 255) - static_cast<int>(b >> 8 & 255);
    const int bl = static_cast<int>(a & 255) - static_cast<int>(b & 255);
    return static_cast<uint32_t>(r * r + g * g + bl * bl);
}

// The opaque colours of a picture, each once in colour order, with how
// many pixels have it.
struct Histogram {
    std::vector<uint32_t> colours;
    std::vector<uint32_t> counts;
};

Histogram CountColours(const RgbImage& image, uint32_t threshold) {
    // Runs of one colour first (colour << 32 | length): an icon's flat
    // areas make them far fewer than its pixels, and so the sort shorter.
    const uint32_t step = image.channels;
    const size_t n = static_cast<size_t>(image.width) * image.height;
    std::vector<uint64_t> runs;
    uint32_t last = UINT32_MAX, length = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = &image.pixels[i * step];
        if (Transparent(p, step, threshold)) continue;
        const uint32_t colour = Rgb(p);
        if (colour == last && length < UINT32_MAX) {
            ++length;
            continue;
        }
        if (length > 0) runs.push_back(uint64_t(last) << 32 | length);
        last = colour;
        length = 1;
    }
    if (length > 0) runs.push_back(uint64_t(last) << 32 | length);
    std::sort(runs.begin(), runs.end());
    Histogram h;
    for (uint64_t run : runs) {
        const uint32_t colour = static_cast<uint32_t>(run >> 32);
        if (h.colours.empty() || h.colours.back() != colour) {
            h.colours.push_back(colour);
            h.counts.push_back(0);
        }
        h.counts.back() += static_cast<uint32_t>(run);
    }
    return h;
}

// The entry nearest to each colour, the first among equals. The entries
// are searched in order of red outwards from the colour's own red, and no
// farther than red alone allows: an icon's thousands of colours against a
// full palette took a quarter of its reduction when searched in full.
class NearestEntry {
   public:
    explicit NearestEntry(const std::vector<uint32_t>& entries) : byRed_(entries.size()) {
        for (size_t k = 0; k < entries.size(); ++k)
            byRed_[k] = entries[k] << 8 | static_cast<uint32_t>(k);
        std::sort(byRed_.begin(), byRed_.end());
    }
    uint8_t Find(uint32_t colour, uint32_t* distance) const {
        const size_t at = static_cast<size_t>(
            std::lower_bound(byRed_.begin(), byRed_.end(), colour << 8) - byRed_.begin());
        const int red = static_cast<int>(colour >> 16);
        uint32_t best = 256, bestDistance = UINT32_MAX;
        auto consider = [&](uint32_t item) {
            const int dr = static_cast<int>(item >> 24) - red;
            if (static_cast<uint32_t>(dr * dr) > bestDistance) return false;
            const uint32_t d = Distance(item >> 8, colour), k = item & 255;
            if (d < bestDistance || (d == bestDistance && k < best)) best = k, bestDistance = d;
            return true;
        };
        for (size_t i = at; i < byRed_.size() && consider(byRed_[i]); ++i) {
        }
        for (size_t i = at; i > 0 && consider(byRed_[i - 1]); --i) {
        }
        *distance = bestDistance;
        return static_cast<uint8_t>(best);
    }

   private:
    std::vector<uint32_t> byRed_;  // colour << 8 | index, in order
};

// libimagequant leaves entries unused when its own error measure is met
// (a few colours cover most pixels) or its histogram was posterized; the
// palette is filled from the picture's own colours, each time the one
// whose pixels are farthest from their entry (squared distance times
// pixels), until it holds `room` entries or every colour has its own.
// Integer arithmetic only, so that both builds make the same palette.
// `nearest` comes back with each histogram colour's entry.
void Fill(const Histogram& h, uint32_t room, std::vector<uint32_t>* entries,
          std::vector<uint8_t>* nearest) {
    const size_t m = h.colours.size();
    nearest->resize(m);
    std::vector<uint64_t> error(m);
    std::vector<uint32_t> distance(m);
    const NearestEntry search(*entries);
    for (size_t j = 0; j < m; ++j) {
        (*nearest)[j] = search.Find(h.colours[j], &distance[j]);
        error[j] = uint64_t(distance[j]) * h.counts[j];
    }
    for (int pass = 0; pass < 8; ++pass) {
        while (entries->size() < room) {
            size_t worst = 0;
            for (size_t j = 1; j < m; ++j)
                if (error[j] > error[worst]) worst = j;
            if (error[worst] == 0) break;
            const uint32_t added = h.colours[worst];
            const uint8_t index = static_cast<uint8_t>(entries->size());
            entries->push_back(added);
            for (size_t j = 0; j < m; ++j) {
                const uint32_t d = Distance(added, h.colours[j]);
                if (d < distance[j]) {
                    distance[j] = d;
                    (*nearest)[j] = index;
                    error[j] = uint64_t(d) * h.counts[j];
                }
            }
        }
        // An entry that every colour has left for a newer one is room again.
        std::vector<int> renumber(entries->size(), -1);
        for (size_t j = 0; j < m; ++j) renumber[(*nearest)[j]] = 0;
        size_t kept = 0;
        for (size_t k = 0; k < entries->size(); ++k) {
            if (renumber[k] < 0) continue;
            (*entries)[kept] = (*entries)[k];
            renumber[k] = static_cast<int>(kept++);
        }
        if (kept == entries->size()) break;
        entries->resize(kept);
        for (size_t j = 0; j < m; ++j)
            (*nearest)[j] = static_cast<uint8_t>(renumber[(*nearest)[j]]);
    }
}

bool Reduce(RgbImage* image, const PaletteOptions& options, bool anyTransparent,
            std::vector<uint8_t>* indices, std::vector<uint8_t>* palette, uint32_t* opaque,
            std::string* error) {
    std::unique_ptr<liq_attr, AttrDeleter> attr(liq_attr_create());
    if (!attr) {
        *error = "not enough memory to reduce the colours";
        return false;
    }
    liq_set_max_colors(attr.get(), static_cast<int>(options.colours));
    liq_set_speed(attr.get(), kLiqSpeed);
    Source source{image, options.alphaThreshold};
    std::unique_ptr<liq_image, ImageDeleter> liqImage(
        liq_image_create_custom(attr.get(), SourceRow, &source, static_cast<int>(image->width),
                                static_cast<int>(image->height), kLiqGamma));
    // The transparent pixels' entry is one of the palette's, always.
    if (liqImage && anyTransparent)
        liq_image_add_fixed_color(liqImage.get(), liq_color{0, 0, 0, 0});
    liq_result* raw = nullptr;
    if (!liqImage || liq_image_quantize(liqImage.get(), attr.get(), &raw) != LIQ_OK) {
        *error = "cannot reduce the colours of the image";
        return false;
    }
    std::unique_ptr<liq_result, ResultDeleter> result(raw);
    liq_set_dithering_level(result.get(), kLiqDither);
    const size_t n = static_cast<size_t>(image->width) * image->height;
    indices->resize(n);
    if (liq_write_remapped_image(result.get(), liqImage.get(), indices->data(), n) != LIQ_OK) {
        *error = "cannot reduce the colours of the image";
        return false;
    }
    const liq_palette* liqPalette = liq_get_palette(result.get());
    // liq's opaque entries, each colour once (liq's float entries can
    // round to one colour): liq index -> ours.
    uint8_t map[256] = {};
    bool clear[256] = {};
    std::vector<uint32_t> entries;
    for (unsigned i = 0; i < liqPalette->count && i < 256; ++i) {
        const liq_color& c = liqPalette->entries[i];
        clear[i] = c.a < 128;
        if (clear[i]) continue;
        const uint32_t colour = static_cast<uint32_t>(c.r << 16 | c.g << 8 | c.b);
        const auto at = std::find(entries.begin(), entries.end(), colour);
        map[i] = static_cast<uint8_t>(at - entries.begin());
        if (at == entries.end()) entries.push_back(colour);
    }
    if (entries.empty()) {
        *error = "cannot reduce the colours of the image";
        return false;
    }
    const uint32_t first = anyTransparent ? 1 : 0;
    const uint32_t room = options.colours - first;
    const uint32_t step = image->channels;
    // liq's index to ours for every pixel, and which entries some opaque
    // pixel took: liq can leave entries that no pixel maps to.
    bool used[256] = {};
    size_t usedCount = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = &image->pixels[i * step];
        uint8_t& index = (*indices)[i];
        if (Transparent(p, step, options.alphaThreshold)) continue;
        if (clear[index]) {
            // An opaque pixel that liq gave a transparent entry takes the
            // nearest opaque one.
            int best = -1, bestDistance = 0;
            for (unsigned k = 0; k < liqPalette->count && k < 256; ++k) {
                if (clear[k]) continue;
                const int d = Distance(p, liqPalette->entries[k]);
                if (best < 0 || d < bestDistance) best = static_cast<int>(k), bestDistance = d;
            }
            index = map[best];
        } else {
            index = map[index];
        }
        if (!used[index]) used[index] = true, ++usedCount;
    }
    if (usedCount < room) {
        // The entries some pixel took, then the picture's own colours
        // where the error is largest; every opaque pixel then takes its
        // colour's nearest entry.
        std::vector<uint32_t> kept;
        for (size_t k = 0; k < entries.size(); ++k)
            if (used[k]) kept.push_back(entries[k]);
        entries.swap(kept);
        const Histogram h = CountColours(*image, options.alphaThreshold);
        std::vector<uint8_t> nearest;
        Fill(h, room, &entries, &nearest);
        uint32_t last = UINT32_MAX;
        uint8_t lastIndex = 0;
        for (size_t i = 0; i < n; ++i) {
            const uint8_t* p = &image->pixels[i * step];
            if (Transparent(p, step, options.alphaThreshold)) continue;
            const uint32_t colour = Rgb(p);
            if (colour != last) {
                last = colour;
                lastIndex = nearest[static_cast<size_t>(
                    std::lower_bound(h.colours.begin(), h.colours.end(), colour) -
                    h.colours.begin())];
            }
            (*indices)[i] = lastIndex;
        }
    }
    // Ours to the written palette: the transparent entry first, then the
    // opaque in order of colour, whatever order liq gave them.
    std::vector<uint32_t> order(entries.size());  // colour << 8 | our index
    for (size_t k = 0; k < entries.size(); ++k)
        order[k] = entries[k] << 8 | static_cast<uint32_t>(k);
    std::sort(order.begin(), order.end());
    uint8_t place[256] = {};
    palette->assign(first * 4, 0);
    for (size_t k = 0; k < order.size(); ++k) {
        const uint32_t colour = order[k] >> 8;
        palette->insert(palette->end(),
                        {static_cast<uint8_t>(colour >> 16), static_cast<uint8_t>(colour >> 8),
                         static_cast<uint8_t>(colour), 255});
        place[order[k] & 255] = static_cast<uint8_t>(first + k);
    }
    *opaque = static_cast<uint32_t>(entries.size());
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = &image->pixels[i * step];
        uint8_t& index = (*indices)[i];
        index = Transparent(p, step, options.alphaThreshold) ? 0 : place[index];
    }
    return true;
}

}  // namespace

bool MakePalette(RgbImage* image, const PaletteOptions& options, PaletteOutcome* outcome,
                 std::string* error) {
    try {
        ExpandIndexed(image);
        const uint32_t step = image->channels;
        const size_t n = static_cast<size_t>(image->width) * image->height;
        const uint8_t* src = image->pixels.data();

        // The first 256 opaque colours kept in order of appearance; past
        // them every colour counted, one bit each (2 MB, taken only then:
        // an icon's conversion would spend more on its pages than on all
        // the rest).
        // Each pixel's index among them (+1; 0 for a transparent pixel) as
        // they are met, for a picture that fits.
        std::vector<uint64_t> seen;
        std::vector<uint32_t> colours;
        std::vector<uint8_t> indices(n);
        PaletteIndex indexOf;
        bool anyTransparent = false;
        uint64_t distinct = 0;
        // The last colour met and its index: neighbours mostly share one.
        uint32_t lastKey = UINT32_MAX;
        uint8_t lastIndex = 0;
        for (size_t i = 0; i < n; ++i) {
            const uint8_t* p = src + i * step;
            if (Transparent(p, step, options.alphaThreshold)) {
                anyTransparent = true;
                indices[i] = 0;
                continue;
            }
            const uint32_t key = Key(p);
            if (key == lastKey) {
                indices[i] = lastIndex;
                continue;
            }
            if (seen.empty()) {
                if (indexOf.Has(key)) {
                    indices[i] = static_cast<uint8_t>(indexOf.Find(key) + 1);
                    lastKey = key;
                    lastIndex = indices[i];
                    continue;
                }
                if (colours.size() < kMaxPaletteColours - 1) {
                    indexOf.Add(key, static_cast<uint8_t>(colours.size()));
                    colours.push_back(key);
                    indices[i] = static_cast<uint8_t>(colours.size());
                    lastKey = key;
                    lastIndex = indices[i];
                    ++distinct;
                    continue;
                }
                if (colours.size() == kMaxPaletteColours - 1) {
                    // The 256th: index 256 would not fit the byte; it is
                    // found again below when the picture has no None.
                    indexOf.Add(key, static_cast<uint8_t>(colours.size()));
                    colours.push_back(key);
                    ++distinct;
                    continue;
                }
                seen.assign(size_t(1) << 18, 0);
                for (uint32_t c : colours) seen[c >> 6] |= uint64_t(1) << (c & 63);
            }
            uint64_t& word = seen[key >> 6];
            const uint64_t bit = uint64_t(1) << (key & 63);
            if (word & bit) continue;
            word |= bit;
            ++distinct;
        }
        seen.clear();
        seen.shrink_to_fit();
        const uint32_t first = anyTransparent ? 1 : 0;
        const uint32_t room = options.colours - first;
        outcome->sourceColours = distinct;
        outcome->noneIndex = anyTransparent ? 0 : -1;

        std::vector<uint8_t> palette;
        if (distinct <= room) {
            palette.assign(first * 4, 0);
            for (uint32_t c : colours) {
                palette.insert(palette.end(),
                               {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8),
                                static_cast<uint8_t>(c >> 16), 255});
            }
            if (first == 0) {
                // No None entry: one down, and the 256th colour by lookup.
                for (size_t i = 0; i < n; ++i) {
                    indices[i] = indices[i] != 0 ? static_cast<uint8_t>(indices[i] - 1)
                                                 : indexOf.Find(Key(src + i * step));
                }
            }
            outcome->paletteColours = static_cast<uint32_t>(colours.size());
        } else {
            outcome->reduced = true;
            if (!Reduce(image, options, anyTransparent, &indices, &palette,
                        &outcome->paletteColours, error))
                return false;
        }
        image->pixels.swap(indices);
        image->palette.swap(palette);
        image->channels = 1;
        return true;
    } catch (const std::bad_alloc&) {
        *error = "not enough memory to convert the image";
        return false;
    }
}
