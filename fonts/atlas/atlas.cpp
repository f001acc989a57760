// Atlases: loading a descriptor with its pages, and drawing text with it.
#include "fonts/atlas/atlas.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <numeric>

#include "runtime/error.h"
#include "runtime/platform/platform.h"

namespace {

bool fail(std::string* error, const std::string& text) {
    *error = text;
    return false;
}

bool read_file(const std::string& path, size_t limit, std::vector<uint8_t>* out, std::string* error) {
    std::FILE* f = platform_fopen(path, "rb");
    if (!f) return fail(error, "cannot open '" + path + "'");
    out->clear();
    uint8_t buffer[65536];
    size_t n;
    bool ok = true;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        if (out->size() + n > limit) {
            ok = fail(error, "'" + path + "' is larger than " + std::to_string(limit >> 20) + " MB");
            break;
        }
        out->insert(out->end(), buffer, buffer + n);
    }
    if (ok && std::ferror(f)) ok = fail(error, "cannot read '" + path + "'");
    std::fclose(f);
    return ok;
}

// The next character of the text, U+FFFD for a byte that is not UTF-8.
uint32_t next_char(const std::string& text, size_t* pos) {
    uint32_t ch = 0;
    return utf8_next(text, pos, &ch) ? ch : 0xFFFD;
}

}  // namespace

void atlas_release(AtlasFont* atlas) {
    for (Image page : atlas->pages) image_destroy(page);
    *atlas = AtlasFont{};
}

bool atlas_open(const BmfFont& font, const std::vector<std::vector<uint8_t>>& pages_rgba,
                const std::vector<std::pair<int32_t, int32_t>>& page_sizes, AtlasFont* out, std::string* error) {
    atlas_release(out);
    if (pages_rgba.size() != font.pages.size() || page_sizes.size() != font.pages.size())
        return fail(error, "the pages do not match the descriptor");
    int64_t pixels = 0;
    for (const auto& [w, h] : page_sizes) pixels += int64_t{w} * h;
    if (pixels > ATLAS_PIXELS_MAX) return fail(error, "the pages are larger than the atlas limit");
    for (size_t i = 0; i < font.chars.size(); ++i) {
        const BmfChar& c = font.chars[i];
        if (c.width == 0 || c.height == 0) continue;
        if (c.page < 0 || static_cast<size_t>(c.page) >= font.pages.size())
            return fail(error, "char " + std::to_string(c.id) + " is on page " + std::to_string(c.page) +
                                   ", which the descriptor does not list");
        const auto& [w, h] = page_sizes[static_cast<size_t>(c.page)];
        if (c.x < 0 || c.y < 0 || c.width < 0 || c.height < 0 || int64_t{c.x} + c.width > w ||
            int64_t{c.y} + c.height > h)
            return fail(error, "the box of char " + std::to_string(c.id) + " is not inside its page");
    }
    AtlasFont a;
    a.font = font;
    // Lookups: the first char of each id counts.
    std::vector<uint32_t> order(font.chars.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t x, uint32_t y) { return font.chars[x].id < font.chars[y].id; });
    for (uint32_t i : order)
        if (a.ids.empty() || a.ids.back() != font.chars[i].id) a.ids.push_back(font.chars[i].id), a.id_index.push_back(i);
    std::vector<uint32_t> korder(font.kernings.size());
    std::iota(korder.begin(), korder.end(), 0u);
    auto key = [&](uint32_t k) { return uint64_t{font.kernings[k].first} << 32 | font.kernings[k].second; };
    std::stable_sort(korder.begin(), korder.end(), [&](uint32_t x, uint32_t y) { return key(x) < key(y); });
    for (uint32_t k : korder)
        if (a.pairs.empty() || a.pairs.back() != key(k)) a.pairs.push_back(key(k)), a.pair_amount.push_back(font.kernings[k].amount);

    for (size_t p = 0; p < pages_rgba.size(); ++p) {
        const auto& [w, h] = page_sizes[p];
        if (pages_rgba[p].size() != static_cast<size_t>(w) * static_cast<size_t>(h) * 4) {
            atlas_release(&a);
            return fail(error, "page " + std::to_string(p) + " has the wrong size");
        }
        Image page = image_create(w, h, 0, 32, 0);
        if (!page) {
            atlas_release(&a);
            return fail(error, "out of memory for page " + std::to_string(p));
        }
        const ImageGeometry g = image_geometry(page, 4);
        const uint8_t* src = pages_rgba[p].data();
        for (int32_t y = 0; y < h; ++y) {
            uint32_t* row = reinterpret_cast<uint32_t*>(g.pixels + static_cast<ptrdiff_t>(y) * g.pitch);
            for (int32_t x = 0; x < w; ++x, src += 4)
                row[x] = src[3] == 0 ? 0x00FF00FFu
                                     : uint32_t{src[3]} << 24 | uint32_t{src[0]} << 16 | uint32_t{src[1]} << 8 | src[2];
        }
        a.pages.push_back(page);
    }
    *out = std::move(a);
    return true;
}

bool atlas_load(const std::string& path, AtlasFont* out, std::string* error, const std::string& page_folder) {
    atlas_release(out);
    std::vector<uint8_t> bytes;
    if (!read_file(path, BMF_FILE_MAX, &bytes, error)) return false;
    BmfFont font;
    std::string why;
    if (!bmfont_read(bytes.data(), bytes.size(), &font, &why)) return fail(error, "'" + path + "': " + why);
    // Names pass to std::filesystem as UTF-8 (u8path), whatever the system's code page.
    const std::filesystem::path folder =
        std::filesystem::u8path(page_folder.empty() ? path : page_folder + "/x").parent_path();
    std::vector<std::vector<uint8_t>> pages;
    std::vector<std::pair<int32_t, int32_t>> sizes;
    int64_t pixels_left = ATLAS_PIXELS_MAX;
    for (const std::string& name : font.pages) {
        const std::u8string joined = (folder / std::filesystem::u8path(name)).u8string();
        const std::string page_path(joined.begin(), joined.end());
        std::vector<uint8_t> png, rgba;
        int32_t w = 0, h = 0;
        if (!read_file(page_path, BMF_FILE_MAX * 4, &png, error)) return false;
        if (!atlas_png_decode(png.data(), png.size(), pixels_left, &rgba, &w, &h, &why))
            return fail(error, "'" + page_path + "': " + why);
        pixels_left -= int64_t{w} * h;
        pages.push_back(std::move(rgba));
        sizes.emplace_back(w, h);
    }
    if (!atlas_open(font, pages, sizes, out, &why)) return fail(error, "'" + path + "': " + why);
    return true;
}

const BmfChar* atlas_char(const AtlasFont& atlas, uint32_t ch) {
    const auto found = std::lower_bound(atlas.ids.begin(), atlas.ids.end(), ch);
    if (found == atlas.ids.end() || *found != ch) return nullptr;
    return &atlas.font.chars[atlas.id_index[static_cast<size_t>(found - atlas.ids.begin())]];
}

int32_t atlas_kerning(const AtlasFont& atlas, uint32_t first, uint32_t second) {
    const uint64_t key = uint64_t{first} << 32 | second;
    const auto found = std::lower_bound(atlas.pairs.begin(), atlas.pairs.end(), key);
    if (found == atlas.pairs.end() || *found != key) return 0;
    return atlas.pair_amount[static_cast<size_t>(found - atlas.pairs.begin())];
}

int64_t atlas_text_width(const AtlasFont& atlas, const std::string& text) {
    int64_t widest = 0, pen = 0;
    uint32_t previous = 0;
    bool have_previous = false;
    for (size_t pos = 0; pos < text.size();) {
        const uint32_t ch = next_char(text, &pos);
        if (ch == '\n') {
            pen = 0, have_previous = false;
            continue;
        }
        const BmfChar* c = atlas_char(atlas, ch);
        if (!c) continue;
        if (have_previous) pen += atlas_kerning(atlas, previous, ch);
        pen += c->xadvance;
        widest = std::max(widest, pen);
        previous = ch, have_previous = true;
    }
    return widest;
}

int32_t atlas_draw_text(Image target, int32_t x, int32_t y, const AtlasFont& atlas, const std::string& text,
                        int32_t mode, PutHandler handler, int32_t alpha) {
    int64_t pen = x, line = y;
    uint32_t previous = 0;
    bool have_previous = false;
    constexpr int64_t FAR = int64_t{1} << 30;  // beyond every target
    for (size_t pos = 0; pos < text.size();) {
        const uint32_t ch = next_char(text, &pos);
        if (ch == '\n') {
            pen = x, line += atlas.font.line_height, have_previous = false;
            continue;
        }
        const BmfChar* c = atlas_char(atlas, ch);
        if (!c) continue;
        if (have_previous) pen += atlas_kerning(atlas, previous, ch);
        previous = ch, have_previous = true;
        const int64_t gx = pen + c->xoffset, gy = line + c->yoffset;
        pen += c->xadvance;
        if (c->width <= 0 || c->height <= 0) continue;
        if (gx < -FAR || gx > FAR || gy < -FAR || gy > FAR) continue;
        set_error(RuntimeError::None);
        image_put(target, static_cast<float>(gx), static_cast<float>(gy), atlas.pages[static_cast<size_t>(c->page)],
                  c->x, c->y, c->x + c->width - 1, c->y + c->height - 1, 0, mode, handler, alpha, nullptr, nullptr);
        const int32_t code = error_number();
        if (code != 0) return code;
    }
    return 0;
}
