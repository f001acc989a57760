// The graphics screen record: opening and closing, the driver trial, the lock,
// palettes, the window title, text cells and the console hooks it installs.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "gfx/image/image.h"
#include "gfx/base/pixel_format.h"
#include "gfx/screen/screen.h"
#include "runtime/platform/platform.h"
#include "runtime/runtime.h"
#include "runtime/size_math.h"

ScreenMode* current_screen = nullptr;
char window_title_buffer[128];
const char* window_title = nullptr;
uint32_t* conversion_table = nullptr;

const ScreenDriver* const screen_drivers[] = {
#ifdef _WIN32
    &d2d_driver,
    &ddraw_driver,
    &gdi_driver,
    &wgl_driver,
#else
    &x11_driver,
    &opengl_driver,
#endif
};
const size_t screen_driver_count = sizeof(screen_drivers) / sizeof(screen_drivers[0]);
const ScreenDriver* const* screen_driver_list = screen_drivers;
size_t screen_driver_list_count = screen_driver_count;

namespace {

int32_t next_screen_id = 1;
// The driver's wake hook, and whether it has been called for the lines marked
// since the marks were last cleared.
std::atomic<ScreenWakeHook> wake_hook{nullptr};
std::atomic<bool> wake_sent{false};
bool exit_hook_set = false;
constexpr std::align_val_t PAGE_ALIGN{16};
constexpr size_t CONVERSION_ENTRIES = 512;

// ---------------------------------------------------------------------------
// Freeing

void free_text_cells(ScreenMode* s) {
    if (!s->text_cells) return;
    for (int32_t p = 0; p < s->page_count; ++p) delete[] s->text_cells[p];
    delete[] s->text_cells;
    s->text_cells = nullptr;
}

// Releases the driver lock if the program holds it, calls the driver's close
// and frees everything the record owns, the record too.
void dismantle_screen() {
    ScreenMode* s = current_screen;
    if (s) {
        if (s->lock_depth != 0) {
            s->lock_depth = 0;
            if (s->driver && s->driver->unlock) s->driver->unlock();
        }
        if (s->driver && s->driver->close) s->driver->close();
        screen_set_wake_hook(nullptr);  // in case the driver left it installed
        free_text_cells(s);
        if (s->pages) {
            for (int32_t p = 0; p < s->page_count; ++p)
                if (s->pages[p]) ::operator delete(s->pages[p], PAGE_ALIGN);
            delete[] s->pages;
        }
        delete[] s->master_palette;
        delete[] s->palette;
        delete[] s->palette_map;
        delete[] s->dirty_lines;
        delete[] s->key_down;
        delete[] s->events;
        delete s->event_lock;
        delete s;
        current_screen = nullptr;
    }
    delete[] conversion_table;
    conversion_table = nullptr;
}

// ---------------------------------------------------------------------------
// Hook handlers that live here

int32_t screen_text_grid(int32_t columns, int32_t rows);

int32_t screen_mouse_get(int32_t* x, int32_t* y, int32_t* wheel, int32_t* buttons) {
    ScreenMode* s = current_screen;
    if (s && s->driver && s->driver->read_mouse) return s->driver->read_mouse(x, y, wheel, buttons);
    for (int32_t* out : {x, y, wheel, buttons})
        if (out) *out = -1;
    return DRIVER_NO_POINTER;
}

int32_t screen_mouse_set(int32_t x, int32_t y, int32_t visibility, int32_t clip) {
    ScreenMode* s = current_screen;
    if (!s || !s->driver || !s->driver->place_mouse) return DRIVER_NO_POINTER;
    return s->driver->place_mouse(x, y, visibility, clip);
}

void screen_view_updated() {}
int32_t screen_redirected() { return 0; }

void install_hooks() {
    ConsoleHooks& h = console_hooks();
    h.key_string = screen_key_string;
    h.key_wait = screen_key_wait;
    h.key_pending = screen_key_pending;
    h.clear = screen_clear;
    h.colors = screen_color;
    h.cursor_set = screen_locate;
    h.text_grid = screen_text_grid;
    h.cursor_column = screen_cursor_column;
    h.cursor_row = screen_cursor_row;
    h.cursor_both = screen_cursor_both;
    h.grid_size = screen_grid_size;
    h.write_text = screen_print;
    h.write_wide = screen_print_wide;
    h.read_line_echo = screen_read_line;
    h.key_held = screen_key_held;
    h.mouse_get = screen_mouse_get;
    h.mouse_set = screen_mouse_set;
    h.port_in = nullptr;  // no emulated display ports
    h.port_out = nullptr;
    h.view_updated = screen_view_updated;
    h.prompt_line = screen_prompt_line;
    h.prompt_line_wide = screen_prompt_line_wide;
    h.cell_read = screen_read_cell;
    h.pause = screen_sleep;
    h.redirected = screen_redirected;
    h.page_copy = page_copy;
    h.page_select = page_select;
    h.reserved = nullptr;
}

// ---------------------------------------------------------------------------
// Opening

bool same_name(const char* a, const char* b) {
    for (;; ++a, ++b) {
        unsigned char ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
        if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca - 'A' + 'a');
        if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb - 'A' + 'a');
        if (ca != cb) return false;
        if (!ca) return true;
    }
}

void make_default_title() {
    char* buf = window_title_buffer;
    std::memset(buf, 0, sizeof(window_title_buffer));
    platform_module_path(buf, 127);
    buf[127] = 0;
    const char* name = buf;
    for (const char* p = buf; *p; ++p)
        if (*p == PLATFORM_PATH_SEPARATOR) name = p + 1;
    size_t len = std::strlen(name);
    std::memmove(buf, name, len + 1);
    char* dot = std::strrchr(buf, '.');
    if (dot) *dot = 0;
    window_title = buf;
}

// ---------------------------------------------------------------------------
// The trial record

DriverAttempt attempts[DRIVER_ATTEMPTS_KEPT];
size_t attempt_count = 0;
DriverAttempt* current_attempt = nullptr;  // the try whose open is running

void copy_reason(DriverAttempt* a, const char* reason) {
    std::snprintf(a->reason, sizeof a->reason, "%s", reason ? reason : "");
}

// Starts the record of one try; null once the record is full.
DriverAttempt* begin_attempt(const ScreenDriver* d, int32_t rate, int32_t flags) {
    if (attempt_count == DRIVER_ATTEMPTS_KEPT) return nullptr;
    DriverAttempt* a = &attempts[attempt_count++];
    *a = DriverAttempt{};
    a->driver = d->name ? d->name : "";
    a->refresh_rate = rate;
    a->flags = flags;
    return a;
}

// Tries the drivers in order; the driver that opened, or null.
const ScreenDriver* choose_driver(ScreenMode* s, int32_t* flags, int32_t refresh_rate) {
    attempt_count = 0;
    const char* name = platform_getenv("REZAV");
    const bool null_by_name = name && same_name(name, "null");
    if (*flags == SCREEN_REQUEST_NULL || null_by_name) {
        if (DriverAttempt* a = begin_attempt(&null_driver, refresh_rate, *flags))
            copy_reason(a, null_by_name ? "chosen by REZAV" : "requested by the flags");
        return &null_driver;
    }
    const char* title = window_title ? window_title : "";
    int32_t passes = name ? 4 : 2;
    for (int32_t pass = passes; pass >= 1; --pass) {
        bool by_name = name && (pass == 4 || pass == 2);
        for (size_t i = 0; i < screen_driver_list_count; ++i) {
            const ScreenDriver* d = screen_driver_list[i];
            if (!d || !d->open) continue;
            if (by_name && !(d->name && same_name(d->name, name))) continue;
            const int32_t rates[2] = {refresh_rate, 0};
            for (int32_t rate : rates) {
                current_attempt = begin_attempt(d, rate, *flags);
                const int32_t result =
                    d->open(title, s->width, s->height * s->line_repeat, s->depth, rate, *flags);
                DriverAttempt* a = current_attempt;
                current_attempt = nullptr;
                if (a) {
                    a->result = result;
                    if (result != DRIVER_OK && !a->reason[0]) copy_reason(a, "refused");
                }
                if (result == DRIVER_OK) return d;
                if (d->close) d->close();
            }
        }
        if (!name || pass == 3) *flags ^= SCREEN_REQUEST_FULLSCREEN;
    }
    return nullptr;
}

// The 5-6-5 widening table of screen_conversion_table. Widening a channel by
// bit replication spreads no bit of one byte into the other byte's share, so
// the colours of the pixels lo and hi << 8 add up to the colour of hi << 8 | lo.
void fill_conversion_table(uint32_t* table) {
    for (uint32_t v = 0; v < 256; ++v) {
        table[v] = rgb565_to_argb(v) & 0x00FFFFFFu;
        table[256 + v] = rgb565_to_argb(v << 8) & 0x00FFFFFFu;
    }
}

// Allocates the page array, the pages and the screen's buffers; false when out of memory.
bool allocate_buffers(ScreenMode* s) {
    size_t pitch, page_bytes, dirty;
    if (!checked_mul(static_cast<size_t>(s->width), static_cast<size_t>(s->bpp), &pitch) ||
        pitch > INT32_MAX)
        return false;
    s->pitch = static_cast<int32_t>(pitch);
    if (!checked_mul(pitch, static_cast<size_t>(s->height), &page_bytes)) return false;
    if (!checked_mul(static_cast<size_t>(s->height), static_cast<size_t>(s->line_repeat), &dirty))
        return false;
    s->pages = new (std::nothrow) uint8_t*[static_cast<size_t>(s->page_count)]();
    if (!s->pages) return false;
    for (int32_t p = 0; p < s->page_count; ++p) {
        s->pages[p] = static_cast<uint8_t*>(::operator new(page_bytes, PAGE_ALIGN, std::nothrow));
        if (!s->pages[p]) return false;
    }
    s->visible_pixels = s->pages[0];
    s->dirty_lines = new (std::nothrow) uint8_t[dirty]();
    s->master_palette = new (std::nothrow) uint32_t[256]();
    s->palette = new (std::nothrow) uint32_t[256]();
    s->palette_map = new (std::nothrow) uint8_t[16]();
    s->key_down = new (std::nothrow) uint8_t[SCREEN_KEYS]();
    s->events = new (std::nothrow) WindowEvent[SCREEN_EVENTS]();
    s->event_lock = new (std::nothrow) std::mutex;
    conversion_table = new (std::nothrow) uint32_t[CONVERSION_ENTRIES]();
    if (conversion_table) fill_conversion_table(conversion_table);
    return s->dirty_lines && s->master_palette && s->palette && s->palette_map && s->key_down &&
           s->events && s->event_lock && conversion_table;
}

int32_t fail_open(RuntimeError e) {
    screen_close();
    return set_error(e);
}

int32_t open_mode(int32_t mode_number, int32_t width, int32_t height, int32_t depth,
                  int32_t line_repeat, int32_t pages, int32_t refresh_rate,
                  const BuiltinPalette* palette, const BuiltinFont* font, int32_t flags,
                  float aspect, int32_t columns, int32_t rows) {
    if (flags >= 0 && (flags & SCREEN_REQUEST_SHAPED))
        flags |= SCREEN_REQUEST_NO_MAXIMIZE | SCREEN_REQUEST_NO_FRAME;

    dismantle_screen();

    install_hooks();
    ScreenMode* s = new (std::nothrow) ScreenMode{};
    if (!s) return fail_open(RuntimeError::OutOfMemory);
    current_screen = s;
    s->id = next_screen_id++;
    s->mode_number = mode_number;
    s->width = width;
    s->height = height;
    s->depth = depth;
    s->line_repeat = line_repeat;
    s->default_palette = palette;
    s->font = font;
    s->aspect = aspect;
    s->page_count = pages;

    if (depth == 15 || depth == 16) {
        s->depth = 16;
        s->bpp = 2;
        s->color_mask = 0xFFFF;
    } else if (depth == 24 || depth == 32) {
        s->depth = 32;
        s->bpp = 4;
        s->color_mask = 0xFFFFFFFFu;
    } else {
        s->bpp = (depth + 7) / 8;
        s->color_mask = (1u << depth) - 1;
    }
    if (!allocate_buffers(s)) return fail_open(RuntimeError::OutOfMemory);

    if (flags != SCREEN_REQUEST_NULL) {
        if (flags & SCREEN_REQUEST_ALPHA) s->flags |= SCREEN_ALPHA;
        if (flags & SCREEN_REQUEST_OPENGL) s->flags |= SCREEN_OPENGL;
        if (flags & SCREEN_REQUEST_PRIORITY) s->flags |= SCREEN_PRIORITY;
    }
    select_depth_primitives(s->bpp);
    unpack_builtin_data();
    if (!window_title) make_default_title();

    const ScreenDriver* driver = choose_driver(s, &flags, refresh_rate);
    if (!driver) return fail_open(RuntimeError::IllegalCall);
    s->driver = driver;
    reset_palette();
    s->text_cols = columns;
    s->text_rows = rows;

    DrawContext* ctx = get_draw_context();
    if (!ctx || ctx->lines_capacity < s->height || !screen_alloc_text_cells(ctx))
        return fail_open(RuntimeError::OutOfMemory);

    // The driver thread may already present: clear the pages under its lock.
    screen_lock();
    const size_t pitch = static_cast<size_t>(s->pitch);
    for (int32_t p = 0; p < s->page_count; ++p)
        for (int32_t r = 0; r < s->height; ++r)
            ctx->fill_pixels(s->pages[p] + static_cast<size_t>(r) * pitch, ctx->bg_color,
                             static_cast<size_t>(s->width));
    screen_unlock(SCREEN_MARK_NONE_FIRST, SCREEN_MARK_NONE_LAST);

    console_refresh_geometry();
    if (!exit_hook_set) {
        runtime_state.exit_hook = screen_close;
        exit_hook_set = true;
    }
    set_view_print(0, 0, false);
    screen_locate(1, 1, 0);
    return set_error(RuntimeError::None);
}

// ---------------------------------------------------------------------------

size_t display_lines(const ScreenMode* s) {
    return static_cast<size_t>(s->height) * static_cast<size_t>(s->line_repeat);
}

void mark_all_lines(ScreenMode* s) {
    screen_mark_rows(0, static_cast<int32_t>(display_lines(s)) - 1);
}

int32_t screen_text_grid(int32_t columns, int32_t rows) {
    ScreenMode* s = current_screen;
    if (!s) return 0;
    int32_t old = s->text_cols | (s->text_rows << 16);
    int32_t cell_w = columns > 0 ? s->width / columns : s->font->width;
    int32_t cell_h = rows > 0 ? s->height / rows : s->font->height;
    int32_t font_index = -1;
    if (cell_w == 8) {
        if (cell_h == 8) font_index = 0;
        else if (cell_h == 14) font_index = 1;
        else if (cell_h == 16) font_index = 2;
    }
    if (font_index < 0) return old;
    int32_t new_cols = columns > 0 ? columns : s->text_cols;
    int32_t new_rows = rows > 0 ? rows : s->text_rows;
    const BuiltinFont* old_font = s->font;
    int32_t old_cols = s->text_cols, old_rows = s->text_rows;
    s->font = &builtin_fonts[font_index];
    s->text_cols = new_cols;
    s->text_rows = new_rows;
    DrawContext* ctx = get_draw_context();
    if (!screen_alloc_text_cells(ctx)) {
        s->font = old_font;
        s->text_cols = old_cols;
        s->text_rows = old_rows;
        set_error(RuntimeError::OutOfMemory);
        return old;
    }
    constexpr uint32_t NO_FILL_NO_BORDER = 0xC0000000u;
    set_view(VIEW_RESET_CORNER, VIEW_RESET_CORNER, VIEW_RESET_CORNER, VIEW_RESET_CORNER, 0, 0,
             NO_FILL_NO_BORDER);
    set_view_print(0, 0, false);
    screen_clear(0);
    console_refresh_geometry();
    return old;
}

}  // namespace

// ---------------------------------------------------------------------------

int32_t screen_res(int32_t width, int32_t height, int32_t depth, int32_t pages, int32_t flags,
                   int32_t refresh_rate) {
    if (width <= 0 || height <= 0) return set_error(RuntimeError::IllegalCall);
    switch (depth) {
        case 1: case 2: case 4: case 8: case 15: case 16: case 24: case 32: break;
        default: return set_error(RuntimeError::IllegalCall);
    }
    if (pages <= 0) pages = 1;
    const BuiltinFont* font = &builtin_fonts[0];
    int32_t r = open_mode(-1, width, height, depth, 1, pages, refresh_rate, &builtin_palettes[3],
                          font, flags, 1.0f, width / 8, height / 8);
    if (r == 0) console_set_column(0);
    return r;
}

void screen_close() {
    if (!current_screen) return;
    dismantle_screen();
    console_hooks() = ConsoleHooks{};
    view_print_top = -1;
    view_print_bottom = -1;
}

void screen_lock() {
    ScreenMode* s = current_screen;
    if (!s) return;
    if (s->lock_depth == 0 && s->driver && s->driver->lock) s->driver->lock();
    ++s->lock_depth;
}

void screen_unlock(int32_t first_line, int32_t last_line) {
    ScreenMode* s = current_screen;
    if (!s) return;
    if (first_line < 0) first_line = 0;
    if (last_line < 0) last_line = s->height - 1;
    // The drawing context is looked at only for a range to mark: the lock
    // alone (every drawing call's) needs nothing of it. Opening the screen
    // brought the context up to date, so not asking here changes nothing.
    if (first_line <= last_line && last_line < s->height) {
        DrawContext* ctx = get_draw_context();
        if (ctx && ctx->work_page == s->visible_page) screen_mark_rows(first_line, last_line);
    }
    if (s->lock_depth != 0) {
        --s->lock_depth;
        if (s->lock_depth == 0 && s->driver && s->driver->unlock) s->driver->unlock();
    }
}

void apply_palette() {
    ScreenMode* s = current_screen;
    if (!s || !s->driver || !s->driver->set_palette) return;
    for (int32_t i = 0; i < 256; ++i) {
        uint32_t p = s->palette[i];
        s->driver->set_palette(i, static_cast<uint8_t>(p), static_cast<uint8_t>(p >> 8),
                               static_cast<uint8_t>(p >> 16));
    }
}

void reset_palette() {
    ScreenMode* s = current_screen;
    if (!s || s->depth > 8) return;
    screen_lock();
    const BuiltinPalette* pal = s->default_palette;
    if (pal && pal->rgb) {
        int32_t count = pal->count < 256 ? pal->count : 256;
        for (int32_t i = 0; i < count; ++i) {
            uint8_t r = pal->rgb[i * 3], g = pal->rgb[i * 3 + 1], b = pal->rgb[i * 3 + 2];
            uint32_t c = r | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b) << 16;
            s->master_palette[i] = c;
            if (i < (1 << s->depth)) {
                s->palette[i] = c;
                if (s->driver && s->driver->set_palette) s->driver->set_palette(i, r, g, b);
            }
        }
    }
    mark_all_lines(s);
    screen_unlock(SCREEN_MARK_NONE_FIRST, SCREEN_MARK_NONE_LAST);
}

void set_palette_entry(int32_t index, int32_t red, int32_t green, int32_t blue) {
    ScreenMode* s = current_screen;
    if (!s || s->depth > 8) return;
    int32_t count = s->default_palette ? s->default_palette->count : 256;
    if (count <= 0 || count > 256) count = 256;
    index &= count - 1;
    uint8_t r = static_cast<uint8_t>(red), g = static_cast<uint8_t>(green),
            b = static_cast<uint8_t>(blue);
    screen_lock();
    s->palette[index] = r | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b) << 16;
    if (s->driver && s->driver->set_palette) s->driver->set_palette(index, r, g, b);
    mark_all_lines(s);
    screen_unlock(SCREEN_MARK_NONE_FIRST, SCREEN_MARK_NONE_LAST);
}

void set_window_title(const std::string& text) {
    size_t n = text.size() < 127 ? text.size() : 127;
    std::memcpy(window_title_buffer, text.data(), n);
    window_title_buffer[n] = 0;
    window_title = window_title_buffer;
    ScreenMode* s = current_screen;
    if (s && s->driver && s->driver->set_title) s->driver->set_title(window_title);
}

bool screen_alloc_text_cells(DrawContext* ctx) {
    ScreenMode* s = current_screen;
    if (!s) return false;
    size_t cells;
    if (!checked_mul(static_cast<size_t>(s->text_cols), static_cast<size_t>(s->text_rows), &cells))
        return false;
    TextCell** fresh = new (std::nothrow) TextCell*[static_cast<size_t>(s->page_count)]();
    if (!fresh) return false;
    for (int32_t p = 0; p < s->page_count; ++p) {
        fresh[p] = new (std::nothrow) TextCell[cells ? cells : 1]();
        if (!fresh[p]) {
            for (int32_t q = 0; q < p; ++q) delete[] fresh[q];
            delete[] fresh;
            return false;
        }
    }
    free_text_cells(s);
    s->text_cells = fresh;
    int32_t page = ctx ? ctx->work_page : 0;
    fill_text_cells(0, 0, s->text_cols, s->text_rows, page, 32, ctx ? ctx->fg_color : 0,
                    ctx ? ctx->bg_color : 0);
    return true;
}

void alloc_text_cells(DrawContext* ctx) {
    if (!screen_alloc_text_cells(ctx)) set_error(RuntimeError::OutOfMemory);
}

void fill_text_cells(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t page,
                     uint16_t ch, uint32_t fg, uint32_t bg) {
    ScreenMode* s = current_screen;
    if (!s || !s->text_cells || page < 0 || page >= s->page_count) return;
    if (left < 0) left = 0;
    if (top < 0) top = 0;
    if (right > s->text_cols) right = s->text_cols;
    if (bottom > s->text_rows) bottom = s->text_rows;
    TextCell* cells = s->text_cells[page];
    for (int32_t r = top; r < bottom; ++r)
        for (int32_t c = left; c < right; ++c)
            cells[static_cast<size_t>(r) * static_cast<size_t>(s->text_cols) + static_cast<size_t>(c)] =
                TextCell{ch, 0, fg, bg};
}

bool screen_work_page_shown(const DrawContext* ctx) {
    const ScreenMode* s = current_screen;
    return s && ctx && ctx->lines && ctx->lines_capacity > 0 && ctx->lines[0] == s->visible_pixels;
}

// ---------------------------------------------------------------------------
// The screen as a driver sees it

int32_t driver_refuse(const char* reason) {
    if (current_attempt) copy_reason(current_attempt, reason);
    return DRIVER_REFUSED;
}

const uint8_t* screen_visible_line(int32_t line) {
    const ScreenMode* s = current_screen;
    if (!s || !s->visible_pixels || line < 0 || static_cast<size_t>(line) >= display_lines(s))
        return nullptr;
    const int32_t repeat = s->line_repeat > 0 ? s->line_repeat : 1;
    return s->visible_pixels + static_cast<size_t>(line / repeat) * static_cast<size_t>(s->pitch);
}

bool screen_lines_adjacent() {
    const ScreenMode* s = current_screen;
    return s && s->line_repeat <= 1;
}

bool screen_has_marks() {
    const ScreenMode* s = current_screen;
    if (!s || !s->dirty_lines) return false;
    const size_t n = display_lines(s);
    return std::any_of(s->dirty_lines, s->dirty_lines + n, [](uint8_t b) { return b != 0; });
}

bool screen_marked_span(int32_t* first, int32_t* last) {
    const ScreenMode* s = current_screen;
    if (!s || !s->dirty_lines) return false;
    const int32_t n = static_cast<int32_t>(display_lines(s));
    int32_t f = 0;
    while (f < n && !s->dirty_lines[f]) ++f;
    if (f == n) return false;
    int32_t l = n - 1;
    while (!s->dirty_lines[l]) --l;
    *first = f;
    *last = l;
    return true;
}

void screen_clear_marks() {
    ScreenMode* s = current_screen;
    if (s && s->dirty_lines) std::memset(s->dirty_lines, 0, display_lines(s));
    wake_sent.store(false, std::memory_order_relaxed);
}

void screen_mark_rows(int32_t first, int32_t last) {
    ScreenMode* s = current_screen;
    if (!s || !s->dirty_lines) return;
    const int32_t n = static_cast<int32_t>(display_lines(s));
    if (first < 0) first = 0;
    if (last > n - 1) last = n - 1;
    if (first > last) return;
    std::memset(s->dirty_lines + first, 1, static_cast<size_t>(last - first + 1));
    if (wake_sent.load(std::memory_order_relaxed)) return;
    const ScreenWakeHook hook = wake_hook.load(std::memory_order_acquire);
    if (hook && !wake_sent.exchange(true)) hook();
}

void screen_mark_visible_page() {
    screen_mark_rows(0, current_screen->height * current_screen->line_repeat - 1);
}

void screen_set_wake_hook(ScreenWakeHook hook) {
    wake_hook.store(hook, std::memory_order_release);
    wake_sent.store(false);
}

void screen_set_key_down(uint32_t scan, bool down) {
    ScreenMode* s = current_screen;
    if (s && s->key_down) s->key_down[scan & (SCREEN_KEYS - 1)] = down ? 1 : 0;
}

void screen_release_keys() {
    ScreenMode* s = current_screen;
    if (s && s->key_down) std::memset(s->key_down, 0, SCREEN_KEYS);
}

void screen_set_refresh_rate(int32_t hertz) {
    if (ScreenMode* s = current_screen) s->refresh_rate = hertz > 0 ? hertz : 0;
}

const uint32_t* screen_conversion_table() { return current_screen ? conversion_table : nullptr; }

// ---------------------------------------------------------------------------
// The trial record

size_t screen_driver_attempts(const DriverAttempt** out) {
    if (out) *out = attempts;
    return attempt_count;
}

const char* screen_driver_name() {
    const ScreenMode* s = current_screen;
    return s && s->driver && s->driver->name ? s->driver->name : "";
}

std::string screen_driver_report() {
    // The trial list tries a driver up to four times (each refresh rate, then
    // all again as full screen), and most refuse every time for the same
    // reason: each driver is one entry, in the order of its first try, with its
    // different reasons once each, and how it opened if it did.
    std::string out;
    for (size_t i = 0; i < attempt_count; ++i) {
        const char* name = attempts[i].driver;
        bool seen = false;
        for (size_t j = 0; j < i && !seen; ++j) seen = std::strcmp(attempts[j].driver, name) == 0;
        if (seen) continue;
        std::string reasons;
        const DriverAttempt* opened = nullptr;
        for (size_t j = i; j < attempt_count; ++j) {
            const DriverAttempt& a = attempts[j];
            if (std::strcmp(a.driver, name) != 0) continue;
            if (a.result == DRIVER_OK) {
                opened = &a;
                continue;
            }
            bool repeated = false;
            for (size_t k = i; k < j && !repeated; ++k)
                repeated = attempts[k].result != DRIVER_OK && std::strcmp(attempts[k].driver, name) == 0 &&
                           std::strcmp(attempts[k].reason, a.reason) == 0;
            if (repeated) continue;
            if (!reasons.empty()) reasons += ", ";
            reasons += a.reason;
        }
        if (!out.empty()) out += "; ";
        out += name;
        out += ": ";
        if (!reasons.empty()) out += "refused (" + reasons + ")";
        if (!opened) continue;
        if (!reasons.empty()) out += ", then ";
        out += "opened";
        if (opened->reason[0]) out += std::string(" (") + opened->reason + ")";
        if (opened->refresh_rate != 0) out += " at " + std::to_string(opened->refresh_rate) + " Hz";
        if (opened->flags != 0 && opened->flags != SCREEN_REQUEST_NULL) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%X", static_cast<unsigned>(opened->flags));
            out += std::string(" with flags ") + hex;
        }
    }
    return out;
}
