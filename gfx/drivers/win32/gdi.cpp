// The GDI window driver: the changed lines go to the window as a
// device-independent bitmap, straight from the visible page (or from its
// 32-bit conversion), with SetDIBitsToDevice; a window larger than the screen
// gets the image scaled with StretchDIBits. Needs nothing beyond gdi32, so it
// is the driver that opens where the others refuse.
#include <windows.h>

#include "gfx/drivers/driver.h"
#include "gfx/drivers/win32/win32_libraries.h"
#include "gfx/drivers/win32/win32_window.h"

namespace {

struct GdiState {
    HDC dc = nullptr;  // the window's own DC (CS_OWNDC), window thread
    BITMAPINFO info = {};  // the DIB header; only its height changes
    int32_t width = 0, height = 0;
};

GdiState gdi;

const char* gdi_attach(HWND, HDC dc, int32_t width, int32_t height) {
    gdi.dc = dc;
    gdi.width = width;
    gdi.height = height;
    BITMAPINFOHEADER& h = gdi.info.bmiHeader;
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = width;
    h.biHeight = -height;
    h.biPlanes = 1;
    h.biBitCount = 32;
    h.biCompression = BI_RGB;
    return nullptr;
}

// GDI keeps no copy of its own: the lines go to the window here, under the
// lock, while the page cannot change.
bool gdi_upload(const uint8_t* rows, size_t stride, int32_t first, int32_t last,
                const Win32View& view) {
    if (view.scaled) {
        first = 0;  // a scaled image is drawn whole
        last = gdi.height - 1;
    }
    const int32_t count = last - first + 1;
    gdi.info.bmiHeader.biHeight = -count;  // the DIB covers exactly the span, top-down
    const void* bits = rows + static_cast<size_t>(first) * stride;
    if (!view.scaled) {
        gdi32.SetDIBitsToDevice(gdi.dc, 0, first, static_cast<DWORD>(gdi.width),
                                static_cast<DWORD>(count), 0, 0, 0, static_cast<UINT>(count), bits,
                                &gdi.info, DIB_RGB_COLORS);
    } else {
        const RECT& v = view.image;
        HBRUSH black = static_cast<HBRUSH>(gdi32.GetStockObject(BLACK_BRUSH));
        const RECT bars[4] = {{0, 0, view.client_w, v.top},
                              {0, v.bottom, view.client_w, view.client_h},
                              {0, v.top, v.left, v.bottom},
                              {v.right, v.top, view.client_w, v.bottom}};
        for (const RECT& b : bars)
            if (b.right > b.left && b.bottom > b.top) user32.FillRect(gdi.dc, &b, black);
        gdi32.SetStretchBltMode(gdi.dc, COLORONCOLOR);
        gdi32.StretchDIBits(gdi.dc, v.left, v.top, v.right - v.left, v.bottom - v.top, 0, 0,
                            gdi.width, count, bits, &gdi.info, DIB_RGB_COLORS, SRCCOPY);
    }
    gdi32.GdiFlush();
    return true;
}

void gdi_detach() { gdi = GdiState{}; }

const Win32Api gdi_api = {
    .name = "GDI",
    .attach = gdi_attach,
    .upload = gdi_upload,
    .show = nullptr,
    .resize = nullptr,
    .detach = gdi_detach,
};

int32_t gdi_open(const char* title, int32_t width, int32_t height, int32_t depth,
                 int32_t refresh_rate, int32_t flags) {
    (void)refresh_rate;  // a window takes the display's rate as it is
    if (flags & SCREEN_REQUEST_OPENGL) return driver_refuse("OpenGL window requested");
    return win32_window_open(&gdi_api, title, width, height, depth, flags);
}

}  // namespace

const ScreenDriver gdi_driver = win32_window_driver("GDI", gdi_open, win32_window_close);
