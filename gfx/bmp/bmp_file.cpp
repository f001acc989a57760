// What the bitmap reader and writer share.
#include "gfx/bmp/bmp_file.h"

#include "gfx/base/screen_surface.h"
#include "runtime/platform/platform.h"

namespace bmpfile {

FILE* open_file(const std::string& name, const char* mode) {
    return open_whole_name(name.substr(0, FILE_NAME_MAX), mode);
}

FILE* open_whole_name(const std::string& name, const char* mode) {
    FILE* f = platform_fopen(platform_native_path(name), mode);
    if (f) std::setvbuf(f, nullptr, _IONBF, 0);
    return f;
}

uint8_t* work_page(const DrawContext* ctx) {
    if (!screen_open() || !screen_pages() || !ctx) return nullptr;
    if (ctx->work_page < 0 || ctx->work_page >= screen_page_count()) return nullptr;
    return screen_pages()[ctx->work_page];
}

}  // namespace bmpfile
