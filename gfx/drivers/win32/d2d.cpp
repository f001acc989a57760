// The Direct2D window driver: the visible page is kept in a Direct2D bitmap
// (only the changed lines are copied in) and drawn 1:1 with nearest-neighbour
// sampling into a render target on the window. d2d1.dll is loaded by name, so
// the program still starts where it is missing; the driver then refuses.
#include <d2d1.h>

#include "gfx/drivers/driver.h"
#include "gfx/drivers/win32/win32_libraries.h"
#include "gfx/drivers/win32/win32_window.h"

namespace {

using CreateFactoryProc = HRESULT(WINAPI*)(D2D1_FACTORY_TYPE, REFIID, const D2D1_FACTORY_OPTIONS*,
                                           void**);

struct D2dState {
    HMODULE library = nullptr;
    CreateFactoryProc create_factory = nullptr;
    // Window thread from here on.
    ID2D1Factory* factory = nullptr;
    ID2D1HwndRenderTarget* target = nullptr;
    ID2D1Bitmap* bitmap = nullptr;
    HWND window = nullptr;
    int32_t width = 0, height = 0;
};

D2dState d2d;

template <typename T>
void release(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

void drop_target() {
    release(d2d.bitmap);
    release(d2d.target);
}

// The render target on the window and the bitmap the image lives in, made
// again after the target was lost.
bool make_target(const Win32View& view) {
    if (d2d.target) return true;
    D2D1_RENDER_TARGET_PROPERTIES props = {};
    props.type = D2D1_RENDER_TARGET_TYPE_DEFAULT;
    props.pixelFormat = {DXGI_FORMAT_UNKNOWN, D2D1_ALPHA_MODE_UNKNOWN};
    props.dpiX = props.dpiY = 96.0f;  // one unit is one pixel, whatever the system's DPI
    props.usage = D2D1_RENDER_TARGET_USAGE_NONE;
    props.minLevel = D2D1_FEATURE_LEVEL_DEFAULT;
    D2D1_HWND_RENDER_TARGET_PROPERTIES hwnd_props = {};
    hwnd_props.hwnd = d2d.window;
    hwnd_props.pixelSize = {static_cast<UINT32>(view.client_w), static_cast<UINT32>(view.client_h)};
    hwnd_props.presentOptions = D2D1_PRESENT_OPTIONS_NONE;
    if (FAILED(d2d.factory->CreateHwndRenderTarget(&props, &hwnd_props, &d2d.target))) {
        d2d.target = nullptr;
        return false;
    }
    D2D1_BITMAP_PROPERTIES bitmap_props = {};
    bitmap_props.pixelFormat = {DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_IGNORE};
    bitmap_props.dpiX = bitmap_props.dpiY = 96.0f;
    const D2D1_SIZE_U size = {static_cast<UINT32>(d2d.width), static_cast<UINT32>(d2d.height)};
    if (FAILED(d2d.target->CreateBitmap(size, nullptr, 0, &bitmap_props, &d2d.bitmap))) {
        d2d.bitmap = nullptr;
        drop_target();
        return false;
    }
    return true;
}

const char* d2d_attach(HWND window, HDC, int32_t width, int32_t height) {
    d2d.window = window;
    d2d.width = width;
    d2d.height = height;
    void* factory = nullptr;
    if (FAILED(d2d.create_factory(D2D1_FACTORY_TYPE_SINGLE_THREADED, __uuidof(ID2D1Factory),
                                  nullptr, &factory)) ||
        !factory)
        return "no Direct2D factory";
    d2d.factory = static_cast<ID2D1Factory*>(factory);
    RECT client;
    if (!user32.GetClientRect(window, &client)) return "no client area";
    Win32View view{};
    view.client_w = client.right;
    view.client_h = client.bottom;
    return make_target(view) ? nullptr : "no Direct2D render target";
}

bool d2d_upload(const uint8_t* rows, size_t stride, int32_t first, int32_t last,
                const Win32View& view) {
    // A lost target comes back with an empty bitmap: the caller then gives
    // the whole image again.
    const bool fresh = !d2d.target;
    if (!make_target(view)) return false;
    const D2D1_RECT_U span = {0, static_cast<UINT32>(first), static_cast<UINT32>(d2d.width),
                              static_cast<UINT32>(last + 1)};
    if (FAILED(d2d.bitmap->CopyFromMemory(&span, rows + static_cast<size_t>(first) * stride,
                                          static_cast<UINT32>(stride))))
        return false;
    return !fresh || (first == 0 && last == d2d.height - 1);
}

bool d2d_show(const Win32View& view) {
    if (!d2d.target) return false;
    d2d.target->BeginDraw();
    const D2D1_COLOR_F black = {0.0f, 0.0f, 0.0f, 1.0f};
    if (view.scaled) d2d.target->Clear(&black);
    const D2D1_RECT_F dest = {static_cast<FLOAT>(view.image.left), static_cast<FLOAT>(view.image.top),
                              static_cast<FLOAT>(view.image.right),
                              static_cast<FLOAT>(view.image.bottom)};
    d2d.target->DrawBitmap(d2d.bitmap, &dest, 1.0f, D2D1_BITMAP_INTERPOLATION_MODE_NEAREST_NEIGHBOR,
                           nullptr);
    const HRESULT hr = d2d.target->EndDraw();
    if (hr == static_cast<HRESULT>(D2DERR_RECREATE_TARGET)) {
        drop_target();  // rebuilt at the next present, which then draws it all
        return false;
    }
    return SUCCEEDED(hr);
}

void d2d_resize(const Win32View& view) {
    if (!d2d.target) return;
    const D2D1_SIZE_U size = {static_cast<UINT32>(view.client_w), static_cast<UINT32>(view.client_h)};
    if (FAILED(d2d.target->Resize(&size))) drop_target();
}

void d2d_detach() {
    drop_target();
    release(d2d.factory);
}

const Win32Api d2d_api = {
    .name = "Direct2D",
    .attach = d2d_attach,
    .upload = d2d_upload,
    .show = d2d_show,
    .resize = d2d_resize,
    .detach = d2d_detach,
};

void d2d_close() {
    win32_window_close();
    if (d2d.library) FreeLibrary(d2d.library);
    d2d = D2dState{};
}

int32_t d2d_open(const char* title, int32_t width, int32_t height, int32_t depth,
                 int32_t refresh_rate, int32_t flags) {
    (void)refresh_rate;  // a window takes the display's rate as it is
    if (flags & SCREEN_REQUEST_OPENGL) return driver_refuse("OpenGL window requested");
    if (win32_windows_version() < 0x600) return driver_refuse("Windows before version 6");
    d2d_close();
    d2d.library = LoadLibraryA("d2d1.dll");
    if (!d2d.library) return driver_refuse("no d2d1.dll");
    d2d.create_factory = win32_proc<CreateFactoryProc>(d2d.library, "D2D1CreateFactory");
    if (!d2d.create_factory) {
        d2d_close();
        return driver_refuse("no D2D1CreateFactory");
    }
    const int32_t result = win32_window_open(&d2d_api, title, width, height, depth, flags);
    if (result != DRIVER_OK) d2d_close();
    return result;
}

}  // namespace

const ScreenDriver d2d_driver = win32_window_driver("Direct2D", d2d_open, d2d_close);
