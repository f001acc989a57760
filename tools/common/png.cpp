#include "tools/common/png.h"

#include <cerrno>
#include <cstdio>

#include "runtime/platform/platform.h"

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
