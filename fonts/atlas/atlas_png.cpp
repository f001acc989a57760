// PNG pages: the chunks checked and bounded, the image data inflated with
// zlib into exactly the size the header gives, the rows unfiltered.
#include <cstring>

#include <zlib.h>

#include "fonts/atlas/atlas.h"

namespace {

bool fail(std::string* error, const char* text) {
    *error = text;
    return false;
}

uint32_t be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

int paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = p > a ? p - a : a - p, pb = p > b ? p - b : b - p, pc = p > c ? p - c : c - p;
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

}  // namespace

bool atlas_png_decode(const uint8_t* data, size_t size, int64_t max_pixels, std::vector<uint8_t>* rgba,
                      int32_t* width, int32_t* height, std::string* error) {
    static const uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size < 8 || std::memcmp(data, SIGNATURE, 8) != 0) return fail(error, "not a PNG file");
    uint32_t w = 0, h = 0;
    int colour_type = -1, channels = 0;
    uint8_t palette[256][4];
    size_t palette_size = 0;
    std::memset(palette, 0xFF, sizeof palette);
    std::vector<uint8_t> packed;
    z_stream z;
    std::memset(&z, 0, sizeof z);
    bool inflating = false, inflated = false, have_header = false, ended = false;
    auto done = [&](bool ok) {
        if (inflating) inflateEnd(&z);
        return ok;
    };
    for (size_t at = 8; at < size && !ended;) {
        if (size - at < 12) return done(fail(error, "a PNG chunk is cut off"));
        const uint32_t length = be32(data + at);
        const uint8_t* type = data + at + 4;
        if (length > size - at - 12) return done(fail(error, "a PNG chunk runs past the end"));
        const uint8_t* body = data + at + 8;
        if (std::memcmp(type, "IHDR", 4) == 0) {
            if (have_header || length != 13) return done(fail(error, "a bad PNG header"));
            w = be32(body), h = be32(body + 4);
            const int depth = body[8];
            colour_type = body[9];
            if (body[10] != 0 || body[11] != 0) return done(fail(error, "an unknown PNG compression or filter"));
            if (body[12] != 0) return done(fail(error, "interlaced PNG pages are not read"));
            if (depth != 8) return done(fail(error, "PNG pages of other than 8 bits a sample are not read"));
            switch (colour_type) {
            case 0: channels = 1; break;
            case 2: channels = 3; break;
            case 3: channels = 1; break;
            case 4: channels = 2; break;
            case 6: channels = 4; break;
            default: return done(fail(error, "an unknown PNG colour type"));
            }
            if (w == 0 || h == 0 || w > static_cast<uint32_t>(BMF_PAGE_SIDE_MAX) ||
                h > static_cast<uint32_t>(BMF_PAGE_SIDE_MAX) || int64_t{w} * h > max_pixels)
                return done(fail(error, "the PNG page is too large"));
            packed.resize((size_t{w} * static_cast<size_t>(channels) + 1) * h);
            if (inflateInit(&z) != Z_OK) return done(fail(error, "out of memory"));
            inflating = true;
            z.next_out = packed.data();
            z.avail_out = static_cast<uInt>(packed.size());
            have_header = true;
        } else if (std::memcmp(type, "PLTE", 4) == 0) {
            if (!have_header || length % 3 || length / 3 > 256) return done(fail(error, "a bad PNG palette"));
            palette_size = length / 3;
            for (size_t i = 0; i < palette_size; ++i)
                palette[i][0] = body[3 * i], palette[i][1] = body[3 * i + 1], palette[i][2] = body[3 * i + 2];
        } else if (std::memcmp(type, "tRNS", 4) == 0) {
            if (colour_type == 3)
                for (size_t i = 0; i < length && i < 256; ++i) palette[i][3] = body[i];
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            if (!have_header) return done(fail(error, "PNG image data before the header"));
            if (inflated) {
                if (length) return done(fail(error, "PNG image data past its end"));
            } else {
                z.next_in = const_cast<Bytef*>(body);
                z.avail_in = length;
                while (z.avail_in > 0) {
                    const int r = inflate(&z, Z_NO_FLUSH);
                    if (r == Z_STREAM_END) {
                        inflated = true;
                        break;
                    }
                    if (r != Z_OK) return done(fail(error, "damaged PNG image data"));
                    if (z.avail_out == 0) {
                        // Room is full: only the stream's end may follow.
                        uint8_t extra;
                        z.next_out = &extra;
                        z.avail_out = 1;
                        const int end = inflate(&z, Z_NO_FLUSH);
                        if (end != Z_STREAM_END || z.avail_out == 0)
                            return done(fail(error, "PNG image data longer than its rows"));
                        inflated = true;
                        break;
                    }
                }
            }
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            ended = true;
        } else if (!(type[0] & 0x20)) {
            return done(fail(error, "an unknown critical PNG chunk"));
        }
        at += size_t{length} + 12;
    }
    if (!have_header) return done(fail(error, "no PNG header"));
    if (!inflated || z.total_out != packed.size()) return done(fail(error, "PNG image data shorter than its rows"));
    if (colour_type == 3 && palette_size == 0) return done(fail(error, "a palette PNG without a palette"));
    done(true);

    // Unfilter in place, then expand to RGBA.
    const size_t bpp = static_cast<size_t>(channels), stride = size_t{w} * bpp;
    for (size_t y = 0; y < h; ++y) {
        uint8_t* row = packed.data() + y * (stride + 1);
        const uint8_t filter = row[0];
        uint8_t* cur = row + 1;
        const uint8_t* prev = y ? packed.data() + (y - 1) * (stride + 1) + 1 : nullptr;
        if (filter > 4) return fail(error, "an unknown PNG row filter");
        for (size_t i = 0; i < stride; ++i) {
            const int a = i >= bpp ? cur[i - bpp] : 0, b = prev ? prev[i] : 0,
                      c = prev && i >= bpp ? prev[i - bpp] : 0;
            int v = cur[i];
            switch (filter) {
            case 1: v += a; break;
            case 2: v += b; break;
            case 3: v += (a + b) / 2; break;
            case 4: v += paeth(a, b, c); break;
            default: break;
            }
            cur[i] = static_cast<uint8_t>(v);
        }
    }
    rgba->resize(size_t{w} * h * 4);
    uint8_t* out = rgba->data();
    for (size_t y = 0; y < h; ++y) {
        const uint8_t* p = packed.data() + y * (stride + 1) + 1;
        for (size_t x = 0; x < w; ++x, p += bpp, out += 4) {
            switch (colour_type) {
            case 0: out[0] = out[1] = out[2] = p[0], out[3] = 255; break;
            case 4: out[0] = out[1] = out[2] = p[0], out[3] = p[1]; break;
            case 2: out[0] = p[0], out[1] = p[1], out[2] = p[2], out[3] = 255; break;
            case 6: std::memcpy(out, p, 4); break;
            case 3:
                if (p[0] >= palette_size) return fail(error, "a PNG pixel past its palette");
                std::memcpy(out, palette[p[0]], 4);
                break;
            default: break;
            }
        }
    }
    *width = static_cast<int32_t>(w);
    *height = static_cast<int32_t>(h);
    return true;
}
