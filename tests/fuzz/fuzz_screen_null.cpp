// Text, views and pages on a Null screen: the input is a sequence of screen
// openings (by the Null request or by REZAV=null), prints, clears, colours,
// cursor moves, views with any corners, page choices and copies, built-in font
// strings, image puts and cell reads. After every step the screen lock is
// released, the view lies inside the screen, the dirty marks are 0 or 1 and the
// work and visible pages exist; the sanitizers watch every access.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "gfx/image/image.h"
#include "gfx/screen/screen.h"
#include "runtime/runtime.h"

using namespace fuzzsupport;

namespace {

// Reads one byte per step to choose an operation and then that operation's arguments. All steps
// share the current screen and the draw context, so each acts on whatever the earlier ones left,
// which may be no screen at all before the first opening or after a close. No picture is
// predicted; check_screen tests after each step the rules that any sequence must keep. The final
// close lets the next input start without a screen.
constexpr int32_t MAX_STEPS = 48;

void check_screen() {
    ScreenMode* s = current_screen;
    // Having no screen is a normal state here, and then there is nothing to test.
    if (!s) return;
    if (s->lock_depth != 0) __builtin_trap();
    for (int32_t r = 0; r < s->height; ++r)
        if (s->dirty_lines[r] > 1) __builtin_trap();
    if (s->visible_page < 0 || s->visible_page >= s->page_count) __builtin_trap();
    DrawContext* ctx = get_draw_context();
    // The null target points the context at the screen first, so the page and view tested below
    // belong to it and not to an earlier target.
    prepare_target(ctx, nullptr);
    if (ctx->work_page < 0 || ctx->work_page >= s->page_count) __builtin_trap();
    // A view of zero width or height is allowed. The sums are 64-bit, since an overflow could make
    // a bad view look as if it fits.
    if (ctx->view_x < 0 || ctx->view_y < 0 || ctx->view_w < 0 || ctx->view_h < 0 ||
        int64_t{ctx->view_x} + ctx->view_w > s->width || int64_t{ctx->view_y} + ctx->view_h > s->height)
        __builtin_trap();
}

// One pick in four is any int32_t and one in four is exactly -32768, which random values would
// hardly ever hit. The rest lie from -128 to 127, around the edges of the small screens opened
// here.
int32_t corner(Input& in) {
    const uint8_t kind = in.take<uint8_t>();
    if (kind % 4 == 0) return in.take<int32_t>();
    if (kind % 4 == 1) return -32768;
    return in.take<int8_t>();
}

// Any byte may occur, zeros and control codes included, so the text must be passed on with its
// length.
std::string text_of(Input& in) {
    std::string text;
    const size_t length = in.below(40);
    for (size_t i = 0; i < length; ++i) text.push_back(static_cast<char>(in.take<uint8_t>()));
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    const int32_t depths[] = {1, 2, 4, 8, 15, 16, 24, 32};
    for (int32_t step = 0; step < MAX_STEPS && in.size > 0; ++step) {
        const uint8_t op = in.take<uint8_t>();
        // The remainder picks the operation, which leaves the top bit free to vary an opening:
        // 0x84 is 132, a multiple of 12, so it opens by name.
        switch (op % 12) {
            case 0: {
                const int32_t w = 1 + static_cast<int32_t>(in.below(96));
                const int32_t h = 1 + static_cast<int32_t>(in.below(48));
                const int32_t depth = depths[in.below(8)];
                const int32_t pages = 1 + static_cast<int32_t>(in.below(3));
                // Either the Null request or the environment naming the Null driver.
                const bool by_name = op & 0x80;
                // Set for this one call only. With a request of 0 the variable decides the driver,
                // and leaving it set would affect later openings.
                if (by_name) setenv("REZAV", "null", 1);
                const int32_t r = screen_res(w, h, depth, pages, by_name ? 0 : SCREEN_REQUEST_NULL, 0);
                if (by_name) unsetenv("REZAV");
                // Every size, depth and page count drawn above must open.
                if (r != 0 || !current_screen) __builtin_trap();
                break;
            }
            case 1: {
                const std::string text = text_of(in);
                screen_print(text.data(), static_cast<int32_t>(text.size()),
                             static_cast<int32_t>(in.below(16)));
                break;
            }
            case 2: {
                int32_t c[4];
                for (int32_t& v : c) v = corner(in);
                const uint32_t fill = in.take<uint32_t>(), border = in.take<uint32_t>();
                // One byte fills the top eight bits and another the low eight; the bits between
                // stay 0.
                const uint32_t flags = (static_cast<uint32_t>(in.take<uint8_t>()) << 24) |
                                       in.take<uint8_t>();
                set_view(c[0], c[1], c[2], c[3], fill, border, flags);
                break;
            }
            case 3: {
                // Runs from -2 to 3, while a screen has one to three pages, so negative pages and
                // pages past the last come up. check_screen then proves that the chosen pages
                // still exist.
                const int32_t work = static_cast<int32_t>(in.below(6)) - 2;
                const int32_t visible = static_cast<int32_t>(in.below(6)) - 2;
                page_select(work, visible);
                break;
            }
            case 4: {
                // Source and destination are drawn independently, so a page may also be copied
                // onto itself.
                const int32_t from = static_cast<int32_t>(in.below(6)) - 2;
                const int32_t to = static_cast<int32_t>(in.below(6)) - 2;
                page_copy(from, to);
                break;
            }
            case 5: screen_clear(static_cast<int32_t>(in.below(4))); break;
            case 6: {
                const uint32_t fg = in.take<uint32_t>(), bg = in.take<uint32_t>();
                screen_color(fg, bg, static_cast<int32_t>(in.below(4)));
                break;
            }
            case 7: {
                // Rows and columns run from -128 to 127, so many cursor positions lie outside the
                // screen.
                const int32_t row = in.take<int8_t>(), column = in.take<int8_t>();
                screen_locate(row, column, 0);
                break;
            }
            case 8: {
                const std::string text = text_of(in);
                const float x = in.position(), y = in.position();
                const uint32_t flags = (in.take<uint8_t>() & 1) ? 0x80000005u : 4u;
                draw_string(nullptr, x, y, flags, &text, in.take<uint32_t>(), nullptr, 0,
                            put_transparent, nullptr, nullptr);
                break;
            }
            case 9: {
                // The image takes its depth from the screen, so without one this step does
                // nothing.
                if (!current_screen) break;
                const int32_t depth = current_screen->depth;
                Image im = image_create(1 + static_cast<int32_t>(in.below(40)),
                                        1 + static_cast<int32_t>(in.below(20)), in.take<uint32_t>(),
                                        depth, 0);
                const float x = in.position(), y = in.position();
                // Chooses mode and handler together: 0 goes with put_transparent and 1 with
                // put_copy.
                const bool transparent = in.take<uint8_t>() & 1;
                if (im)
                    image_put(nullptr, x, y, im, PUT_NO_RECT, PUT_NO_RECT, PUT_NO_RECT, PUT_NO_RECT, 0,
                              transparent ? 0 : 1, transparent ? put_transparent : put_copy, -1,
                              nullptr, nullptr);
                image_destroy(im);
                break;
            }
            case 10: {
                const int32_t column = in.take<int8_t>(), row = in.take<int8_t>();
                screen_read_cell(column, row, static_cast<int32_t>(in.below(3)));
                break;
            }
            case 11:
                // Closes for only one value in four, so that more of the steps find a screen open.
                if (in.take<uint8_t>() % 4 == 0) screen_close();
                break;
        }
        check_screen();
    }
    screen_close();
    return 0;
}
