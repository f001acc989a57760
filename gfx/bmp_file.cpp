// What the bitmap reader and writer share.
#include "gfx/bmp_file.h"

#include "gfx/screen.h"
#include "runtime/platform.h"

namespace bmpfile {

FILE* open_file(const std::string& name, const char* mode) {
    const std::string path = platform_native_path(name.substr(0, FILE_NAME_MAX));
    FILE* f = platform_fopen(path, mode);
    if (f) std::setvbuf(f, nullptr, _IONBF, 0);
    return f;
}

uint8_t* work_page(const DrawContext* ctx) {
    const ScreenMode* s = current_screen;
    if (!s || !s->pages || !ctx) return nullptr;
    // With a page_count of 2, pages 0 and 1 pass; -1 and 2 give null.
    if (ctx->work_page < 0 || ctx->work_page >= s->page_count) return nullptr;
    return s->pages[ctx->work_page];
}

}  // namespace bmpfile
