#include "tools/common/png.h"

#include <cerrno>
#include <cstdio>

#include <zlib.h>

#include <cstdlib>

#include "runtime/platform/platform.h"

namespace png {
namespace {

// The deflate stream of every PNG: zlib at level 3 over rows that all take
// the "up" filter (the difference from the row above). On atlas pages and
// drawn text this gives smaller files than stb_image_write's own compressor
// with its filter chosen row by row, for about a third of the work (the
// buffer it returns is freed by stb_image_write with free); zlib's
// output depends only on its version and these settings, so both builds
// write the same bytes.
constexpr int DEFLATE_LEVEL = 3;
constexpr int ROW_FILTER = 2;  // PNG filter type 2, "up"

unsigned char* deflate_rows(unsigned char* data, int length, int* out_length, int /*stb's level*/) {
    z_stream stream{};
    if (length < 0 || deflateInit2(&stream, DEFLATE_LEVEL, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return nullptr;
    const uLong bound = deflateBound(&stream, static_cast<uLong>(length));
    auto* out = static_cast<unsigned char*>(std::malloc(bound));
    bool ok = out != nullptr;
    if (ok) {
        stream.next_in = data;
        stream.avail_in = static_cast<uInt>(length);
        stream.next_out = out;
        stream.avail_out = static_cast<uInt>(bound);
        ok = deflate(&stream, Z_FINISH) == Z_STREAM_END && stream.total_out <= static_cast<uLong>(INT32_MAX);
    }
    deflateEnd(&stream);
    if (!ok) {
        std::free(out);
        return nullptr;
    }
    *out_length = static_cast<int>(stream.total_out);
    return out;
}

}  // namespace
}  // namespace png

#define STBIW_ZLIB_COMPRESS png::deflate_rows

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#include "stb_image_write.h"
#pragma GCC diagnostic pop

namespace png {
namespace {

// Set before main, so that writers on several threads only read it.
[[maybe_unused]] const bool filter_chosen = (stbi_write_force_png_filter = ROW_FILTER, true);

struct Sink {
    std::FILE* file;
    bool ok;
};

void put(void* context, void* data, int size) {
    Sink* sink = static_cast<Sink*>(context);
    if (sink->ok && size > 0 &&
        std::fwrite(data, 1, static_cast<size_t>(size), sink->file) != static_cast<size_t>(size))
        sink->ok = false;
}

}  // namespace

bool write(const std::string& path, int32_t width, int32_t height, int32_t channels,
           const uint8_t* pixels, int32_t stride) {
    Sink sink{platform_fopen(path, "wb"), true};
    if (!sink.file) return false;
    const int encoded = stbi_write_png_to_func(put, &sink, width, height, channels, pixels, stride);
    // Flushed on its own: some C runtimes' fclose reports no failure of its own flush.
    const bool flushed = std::fflush(sink.file) == 0;
    const int saved = errno;
    const bool closed = std::fclose(sink.file) == 0;
    if (!flushed) errno = saved;
    return encoded != 0 && sink.ok && flushed && closed;
}

}  // namespace png
