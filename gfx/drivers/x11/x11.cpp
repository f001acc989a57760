// The X11 window driver for Linux: the visible page converted into an XImage
// in the window visual's pixel format and sent with XPutImage, only the span of
// changed lines. The window, its thread and events are shared with the OpenGL
// driver (x11_window.cpp).
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <new>

#include "gfx/drivers/driver.h"
#include "gfx/drivers/x11/x11_window.h"
#include "gfx/drivers/x11/xlib.h"
#include "runtime/size_math.h"

namespace {

// Pixel layout of the window's visual: each channel's 8-bit value placed at
// its mask.
struct VisualFormat {
    uint32_t red[256], green[256], blue[256];
    int32_t bytes_per_pixel;  // 2, 3 or 4 in the XImage
    bool direct32;            // 0x00RRGGBB in 32-bit words: 32-bit pages copy as they are
};

// The presenter's own record.
struct ImagePresenter {
    Display* display = nullptr;
    Window window = 0;
    Visual* visual = nullptr;
    int visual_depth = 0;
    GC gc = nullptr;
    XImage* image = nullptr;
    std::unique_ptr<uint8_t[]> image_pixels;
    int32_t width = 0, height = 0, bpp = 0;
    VisualFormat format{};
    uint32_t colour16[512] = {};  // 16-bit pages: low byte table, then high byte table
    std::atomic<uint32_t> palette[256] = {};  // pages of 8 bits or less, in the visual's format
};

ImagePresenter image_state;

int32_t mask_shift(unsigned long mask) { return mask ? std::countr_zero(mask) : 0; }
int32_t mask_bits(unsigned long mask) { return std::popcount(mask); }

// The 256 values of one 8-bit channel placed in a visual's channel mask.
void fill_channel(uint32_t* table, unsigned long mask) {
    const int32_t shift = mask_shift(mask);
    const int32_t bits = std::min(mask_bits(mask), 8);
    for (uint32_t v = 0; v < 256; ++v)
        table[v] = static_cast<uint32_t>(((v >> (8 - bits)) << shift) & mask);
}

uint32_t visual_pixel(const VisualFormat& f, uint32_t r, uint32_t g, uint32_t b) {
    return f.red[r & 255] | f.green[g & 255] | f.blue[b & 255];
}

// Expands 5-6-5: the visual's pixel of a 16-bit value is colour16[low] |
// colour16[256 + high]. The screen's table splits each widened colour into a
// share of the low byte and one of the high byte with no bits in common; the
// channel tables (a shift and a mask) keep an OR of such shares apart, so each
// share can be placed in the visual's format on its own.
void fill_colour16(ImagePresenter& p, const uint32_t* table) {
    for (uint32_t i = 0; i < 512; ++i) {
        const uint32_t rgb = table[i];
        p.colour16[i] = visual_pixel(p.format, rgb >> 16, rgb >> 8, rgb);
    }
}

inline void store_pixel(uint8_t* dst, int32_t bytes, uint32_t p) {
    if (bytes == 4) {
        std::memcpy(dst, &p, 4);
    } else if (bytes == 2) {
        uint16_t v = static_cast<uint16_t>(p);
        std::memcpy(dst, &v, 2);
    } else {
        dst[0] = static_cast<uint8_t>(p);
        dst[1] = static_cast<uint8_t>(p >> 8);
        dst[2] = static_cast<uint8_t>(p >> 16);
    }
}

// One framebuffer line into the XImage line.
void convert_line(ImagePresenter& p, const uint8_t* src, uint8_t* dst) {
    const VisualFormat& f = p.format;
    const int32_t out = f.bytes_per_pixel, width = p.width;
    if (p.bpp == 4) {
        if (f.direct32) {
            std::memcpy(dst, src, static_cast<size_t>(width) * 4);
            return;
        }
        for (int32_t x = 0; x < width; ++x, src += 4, dst += out)
            store_pixel(dst, out, visual_pixel(f, src[2], src[1], src[0]));
    } else if (p.bpp == 2) {
        for (int32_t x = 0; x < width; ++x, src += 2, dst += out)
            store_pixel(dst, out, p.colour16[src[0]] | p.colour16[256 + src[1]]);
    } else {
        for (int32_t x = 0; x < width; ++x, ++src, dst += out)
            store_pixel(dst, out, p.palette[*src].load(std::memory_order_relaxed));
    }
}

// The default visual, when it is one this presenter draws to.
const char* image_prepare(Display* d, int screen, XVisualInfo* out) {
    ImagePresenter& p = image_state;
    Visual* visual = DefaultVisual(d, screen);
    const int depth = DefaultDepth(d, screen);
    if (visual->c_class != TrueColor && visual->c_class != DirectColor)
        return "visual not TrueColor";
    int count = 0;
    XPixmapFormatValues* formats = xlib.ListPixmapFormats(d, &count);
    int bits = 0;
    for (int i = 0; formats && i < count; ++i)
        if (formats[i].depth == depth) bits = formats[i].bits_per_pixel;
    if (formats) xlib.Free(formats);
    if (bits != 16 && bits != 24 && bits != 32) return "visual not of 16 to 32 bits";
    VisualFormat& f = p.format;
    fill_channel(f.red, visual->red_mask);
    fill_channel(f.green, visual->green_mask);
    fill_channel(f.blue, visual->blue_mask);
    f.bytes_per_pixel = bits / 8;
    f.direct32 = bits == 32 && visual->red_mask == 0xFF0000 && visual->green_mask == 0xFF00 &&
                 visual->blue_mask == 0xFF;
    fill_colour16(p, screen_conversion_table());
    for (auto& entry : p.palette) entry.store(0, std::memory_order_relaxed);
    p.display = d;
    p.visual = visual;
    p.visual_depth = depth;
    out->visual = visual;
    out->depth = depth;
    return nullptr;
}

const char* image_attach(Display* d, Window w) {
    ImagePresenter& p = image_state;
    p.window = w;
    p.gc = xlib.CreateGC(d, w, 0, nullptr);
    if (!p.gc) return "no graphics context";
    p.image =
        xlib.CreateImage(d, p.visual, static_cast<unsigned>(p.visual_depth), ZPixmap, 0, nullptr,
                         static_cast<unsigned>(p.width), static_cast<unsigned>(p.height), 32, 0);
    if (!p.image || p.image->bytes_per_line <= 0) return "no image";
    size_t size;
    if (!checked_mul(static_cast<size_t>(p.image->bytes_per_line), static_cast<size_t>(p.height),
                     &size))
        return "image too large";
    p.image_pixels.reset(new (std::nothrow) uint8_t[size]());
    if (!p.image_pixels) return "no memory for the image";
    p.image->data = reinterpret_cast<char*>(p.image_pixels.get());
    // The pixels are written in the host's byte order; Xlib swaps if the server differs.
    p.image->byte_order = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
    return nullptr;
}

const char* image_start() { return nullptr; }

void image_copy(int32_t first, int32_t last) {
    ImagePresenter& p = image_state;
    for (int32_t d = first; d <= last; ++d) {
        const uint8_t* src = screen_visible_line(d);
        if (!src) continue;
        uint8_t* dst = reinterpret_cast<uint8_t*>(p.image->data) +
                       static_cast<size_t>(d) * static_cast<size_t>(p.image->bytes_per_line);
        convert_line(p, src, dst);
    }
}

void image_show(int32_t first, int32_t last) {
    ImagePresenter& p = image_state;
    xlib.PutImage(p.display, p.window, p.gc, p.image, 0, first, 0, first,
                  static_cast<unsigned>(p.width), static_cast<unsigned>(last - first + 1));
    xlib.Flush(p.display);
}

void image_stop() {}

void image_release(bool connection_alive) {
    ImagePresenter& p = image_state;
    if (p.image) {
        p.image->data = nullptr;  // the buffer is ours, not Xlib's
        XDestroyImage(p.image);
    }
    if (p.gc) {
        if (connection_alive) xlib.FreeGC(p.display, p.gc);
        else x11_window_abandon(p.gc);
    }
    p.image = nullptr;
    p.image_pixels.reset();
    p.gc = nullptr;
    p.display = nullptr;
    p.window = 0;
}

void image_set_palette(int32_t index, uint32_t rgb) {
    ImagePresenter& p = image_state;
    p.palette[index].store(visual_pixel(p.format, rgb >> 16, rgb >> 8, rgb),
                           std::memory_order_relaxed);
}

const X11Presenter image_presenter = {
    .prepare = image_prepare,
    .attach = image_attach,
    .start = image_start,
    .copy = image_copy,
    .show = image_show,
    .stop = image_stop,
    .release = image_release,
    .set_palette = image_set_palette,
};

int32_t x11_open(const char* title, int32_t width, int32_t height, int32_t depth, int32_t,
                 int32_t flags) {
    if (flags & SCREEN_REQUEST_OPENGL) return driver_refuse("OpenGL window requested");
    image_state.width = width;
    image_state.height = height;
    image_state.bpp = depth <= 8 ? 1 : depth / 8;
    return x11_window_open(&image_presenter, title, width, height, depth, flags);
}

}  // namespace

const ScreenDriver x11_driver = x11_window_driver("X11", x11_open);
