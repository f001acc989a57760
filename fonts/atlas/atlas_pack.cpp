#include "fonts/atlas/atlas_pack.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numeric>

// The rectangles are handed to the packer already in a total order of ours,
// so its own sort (qsort, whose order of equal rectangles differs between C
// libraries) is left out: it would only reorder ties.
#define STBRP_SORT(base, count, size, compare) ((void)(base), (void)(count), (void)(size), (void)(compare))
#define STB_RECT_PACK_IMPLEMENTATION
#define STBRP_STATIC
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "stb_rect_pack.h"
#pragma GCC diagnostic pop

namespace {

struct Box {
    size_t glyph;   // index into the glyphs
    int32_t w, h;   // with padding
    int32_t page = -1, x = 0, y = 0;
};

// Packs the boxes listed in `order` (all unplaced) into one page of w x h;
// those that fit get the page number. Returns how many were placed.
size_t pack_page(std::vector<Box>* boxes, const std::vector<size_t>& order, int32_t w, int32_t h,
                 int32_t spacing, int32_t page) {
    // Each box takes its spacing to the right and below; the page is that much
    // larger so that a box may touch its right and bottom edges.
    const int32_t pw = w + spacing, ph = h + spacing;
    std::vector<stbrp_node> nodes(static_cast<size_t>(pw));
    stbrp_context context;
    stbrp_init_target(&context, pw, ph, nodes.data(), pw);
    std::vector<stbrp_rect> rects(order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        const Box& b = (*boxes)[order[i]];
        rects[i].id = static_cast<int>(i);
        rects[i].w = b.w + spacing;
        rects[i].h = b.h + spacing;
    }
    stbrp_pack_rects(&context, rects.data(), static_cast<int>(rects.size()));
    size_t placed = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        if (!rects[i].was_packed) continue;
        Box& b = (*boxes)[order[i]];
        b.page = page;
        b.x = rects[i].x;
        b.y = rects[i].y;
        ++placed;
    }
    return placed;
}

}  // namespace

std::string atlas_char_name(uint32_t ch) {
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", ch);
    std::string name = code;
    if (ch > 0x20 && ch != 0x7F && !(ch >= 0x80 && ch < 0xA0) && !(ch >= 0xD800 && ch < 0xE000) &&
        ch <= 0x10FFFF) {
        name += " '";
        utf8_append(&name, ch);
        name += "'";
    }
    return name;
}

std::vector<std::pair<int32_t, int32_t>> atlas_page_sizes(int32_t max_page) {
    std::vector<std::pair<int32_t, int32_t>> sizes;
    for (int32_t h = 1; h <= max_page; h *= 2) {
        sizes.emplace_back(h, h);
        if (h * 2 <= max_page) sizes.emplace_back(h * 2, h);
    }
    return sizes;
}

void atlas_trim(Glyph* g) {
    int32_t x0 = g->width, y0 = g->height, x1 = -1, y1 = -1;
    for (int32_t y = 0; y < g->height; ++y)
        for (int32_t x = 0; x < g->width; ++x)
            if (g->coverage[static_cast<size_t>(y) * static_cast<size_t>(g->width) + static_cast<size_t>(x)]) {
                x0 = std::min(x0, x), x1 = std::max(x1, x);
                y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
    if (x1 < 0) {
        g->width = g->height = 0;
        g->coverage.clear();
        return;
    }
    const int32_t w = x1 - x0 + 1, h = y1 - y0 + 1;
    if (w == g->width && h == g->height) return;
    std::vector<uint8_t> cut(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int32_t y = 0; y < h; ++y)
        std::memcpy(cut.data() + static_cast<size_t>(y) * static_cast<size_t>(w),
                    g->coverage.data() + static_cast<size_t>(y + y0) * static_cast<size_t>(g->width) +
                        static_cast<size_t>(x0),
                    static_cast<size_t>(w));
    g->left += x0;
    g->top += y0;
    g->width = w;
    g->height = h;
    g->coverage = std::move(cut);
}

bool atlas_build(const std::vector<AtlasGlyph>& glyphs, const std::vector<BmfKerning>& kernings,
                 const AtlasMetrics& metrics, const AtlasOptions& options, AtlasResult* out,
                 std::string* error) {
    const int32_t pad = options.padding, spacing = options.spacing;
    std::vector<Box> boxes;
    int64_t area = 0;
    int32_t widest = 0, tallest = 0;
    for (size_t i = 0; i < glyphs.size(); ++i) {
        const Glyph& g = glyphs[i].glyph;
        if (g.width <= 0 || g.height <= 0) continue;
        Box b{i, g.width + 2 * pad, g.height + 2 * pad};
        area += static_cast<int64_t>(b.w + spacing) * (b.h + spacing);
        widest = std::max(widest, b.w);
        tallest = std::max(tallest, b.h);
        boxes.push_back(b);
    }
    // The packer's order: tallest first, then widest, then as listed.
    std::vector<size_t> order(boxes.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (boxes[a].h != boxes[b].h) return boxes[a].h > boxes[b].h;
        return boxes[a].w > boxes[b].w;
    });

    const bool fixed = options.page_width > 0 && options.page_height > 0;
    int32_t page_w = options.page_width, page_h = options.page_height;
    if (!fixed) {
        // The smallest size of the series that holds everything on one page;
        // else the largest, as many pages as it takes.
        const std::vector<std::pair<int32_t, int32_t>> sizes = atlas_page_sizes(options.max_page);
        page_w = sizes.back().first, page_h = sizes.back().second;
        for (const auto& [w, h] : sizes) {
            if (w < widest || h < tallest || static_cast<int64_t>(w + spacing) * (h + spacing) < area) continue;
            std::vector<Box> trial = boxes;
            if (pack_page(&trial, order, w, h, spacing, 0) == order.size()) {
                page_w = w, page_h = h;
                break;
            }
        }
    }
    for (const Box& b : boxes)
        if (b.w > page_w || b.h > page_h) {
            *error = "the glyph of " + atlas_char_name(glyphs[b.glyph].ch) + " (" + std::to_string(b.w) + " x " +
                     std::to_string(b.h) + " pixels with padding) fits no page of " + std::to_string(page_w) +
                     " x " + std::to_string(page_h);
            return false;
        }
    int32_t page_count = 0;
    for (std::vector<size_t> left = order; !left.empty(); ++page_count) {
        if (pack_page(&boxes, left, page_w, page_h, spacing, page_count) == 0) {
            // Cannot happen for boxes that fit the page on their own; kept as a guard.
            *error = "the glyph of " + atlas_char_name(glyphs[boxes[left[0]].glyph].ch) + " could not be packed";
            return false;
        }
        std::vector<size_t> rest;
        for (size_t i : left)
            if (boxes[i].page < 0) rest.push_back(i);
        left = std::move(rest);
    }
    if (page_count == 0) page_count = 1;  // a font of blank glyphs still gets its (empty) page

    out->pages.assign(static_cast<size_t>(page_count), AtlasPage{});
    const uint8_t r = static_cast<uint8_t>(options.ink >> 16), gr = static_cast<uint8_t>(options.ink >> 8),
                  bl = static_cast<uint8_t>(options.ink);
    for (AtlasPage& p : out->pages) {
        p.width = page_w, p.height = page_h;
        p.rgba.assign(static_cast<size_t>(page_w) * static_cast<size_t>(page_h) * 4, 0);
        for (size_t i = 0; i < p.rgba.size(); i += 4) p.rgba[i] = r, p.rgba[i + 1] = gr, p.rgba[i + 2] = bl;
    }
    // Each glyph's coverage into the alpha bytes, inside its padding.
    for (const Box& b : boxes) {
        const Glyph& g = glyphs[b.glyph].glyph;
        AtlasPage& p = out->pages[static_cast<size_t>(b.page)];
        for (int32_t y = 0; y < g.height; ++y) {
            const uint8_t* src = g.coverage.data() + static_cast<size_t>(y) * static_cast<size_t>(g.width);
            uint8_t* dst = p.rgba.data() +
                           (static_cast<size_t>(b.y + pad + y) * static_cast<size_t>(page_w) +
                            static_cast<size_t>(b.x + pad)) * 4 + 3;
            for (int32_t x = 0; x < g.width; ++x) dst[static_cast<size_t>(x) * 4] = src[x];
        }
    }

    BmfFont& f = out->font;
    f = BmfFont{};
    f.face = metrics.face;
    f.size = metrics.size;
    f.smooth = metrics.smooth;
    f.aa = 1;
    f.padding[0] = f.padding[1] = f.padding[2] = f.padding[3] = pad;
    f.spacing[0] = f.spacing[1] = spacing;
    f.line_height = metrics.line_height;
    f.base = metrics.base;
    f.scale_w = page_w;
    f.scale_h = page_h;
    f.distance_range = metrics.distance_range;
    f.chars.reserve(glyphs.size());
    std::vector<const Box*> box_of(glyphs.size(), nullptr);
    for (const Box& b : boxes) box_of[b.glyph] = &b;
    for (size_t i = 0; i < glyphs.size(); ++i) {
        const Glyph& g = glyphs[i].glyph;
        BmfChar c;
        c.id = glyphs[i].ch;
        c.xadvance = g.advance;
        c.chnl = 15;
        if (const Box* b = box_of[i]) {
            c.x = b->x, c.y = b->y, c.width = b->w, c.height = b->h, c.page = b->page;
            c.xoffset = g.left - pad;
            c.yoffset = metrics.base + g.top - pad;
        }
        f.chars.push_back(c);
    }
    f.kernings = kernings;
    return true;
}
