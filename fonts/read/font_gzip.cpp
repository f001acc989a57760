// gzip-compressed fonts (.psf.gz, .bdf.gz) through zlib.
#include <zlib.h>

#include "fonts/read/font.h"

bool font_gunzip(const uint8_t* data, size_t size, size_t limit, std::vector<uint8_t>* out,
                 std::string* error) {
    out->clear();
    z_stream z{};
    // 16 + MAX_WBITS: gzip wrapper only.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) {
        *error = "out of memory";
        return false;
    }
    bool ok = true;
    size_t consumed = 0;
    uint8_t buffer[65536];
    for (;;) {
        const size_t chunk = size - consumed < (1u << 30) ? size - consumed : (1u << 30);
        z.next_in = const_cast<Bytef*>(data + consumed);
        z.avail_in = static_cast<uInt>(chunk);
        z.next_out = buffer;
        z.avail_out = sizeof buffer;
        const int r = inflate(&z, Z_NO_FLUSH);
        consumed += chunk - z.avail_in;
        const size_t produced = sizeof buffer - z.avail_out;
        if (out->size() + produced > limit) {
            *error = "the decompressed font is larger than " + std::to_string(limit >> 20) + " MB";
            ok = false;
            break;
        }
        out->insert(out->end(), buffer, buffer + produced);
        if (r == Z_STREAM_END) {
            // Another member may follow (concatenated gzip files); trailing
            // zero padding is accepted.
            size_t rest = consumed;
            while (rest < size && data[rest] == 0) ++rest;
            if (rest == size) break;
            if (!font_is_gzip(data + consumed, size - consumed) || inflateReset(&z) != Z_OK) {
                *error = "unexpected data after the gzip stream";
                ok = false;
                break;
            }
            continue;
        }
        if (r == Z_OK) continue;
        if (r == Z_BUF_ERROR && produced > 0) continue;
        *error = (r == Z_BUF_ERROR) ? "the gzip stream is truncated" : "the gzip stream is corrupt";
        ok = false;
        break;
    }
    inflateEnd(&z);
    return ok;
}
