// The DirectX window driver: windowed DirectDraw. The visible page is kept in
// an off-screen surface (only the changed lines are copied in) that is
// blitted to the primary surface, clipped to the window by a clipper. Lost
// surfaces are restored and filled again. ddraw.dll is loaded by name, so the
// program still starts where it is missing; the driver then refuses.
#include <ddraw.h>

#include <cstring>

#include "gfx/drivers/driver.h"
#include "gfx/drivers/win32/win32_libraries.h"
#include "gfx/drivers/win32/win32_window.h"

namespace {

using CreateProc = HRESULT(WINAPI*)(GUID*, LPDIRECTDRAW*, IUnknown*);

struct DdrawState {
    HMODULE library = nullptr;
    CreateProc create = nullptr;
    // Window thread from here on.
    IDirectDraw* ddraw = nullptr;
    IDirectDrawSurface* primary = nullptr;
    IDirectDrawSurface* image = nullptr;  // width x height, 32 bits
    IDirectDrawClipper* clipper = nullptr;
    HWND window = nullptr;
    int32_t width = 0, height = 0;
    RECT display = {};  // the primary surface: blits must stay inside it
};

DdrawState dd;

template <typename T>
void release(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

// After a lost surface: both get their memory back; their contents are gone,
// so the caller gives the whole image again.
void restore_surfaces() {
    if (dd.primary && dd.primary->IsLost() == DDERR_SURFACELOST) dd.primary->Restore();
    if (dd.image && dd.image->IsLost() == DDERR_SURFACELOST) dd.image->Restore();
}

const char* ddraw_attach(HWND window, HDC, int32_t width, int32_t height) {
    dd.window = window;
    dd.width = width;
    dd.height = height;
    if (FAILED(dd.create(nullptr, &dd.ddraw, nullptr)) || !dd.ddraw) {
        dd.ddraw = nullptr;
        return "no DirectDraw object";
    }
    if (FAILED(dd.ddraw->SetCooperativeLevel(window, DDSCL_NORMAL)))
        return "no DirectDraw cooperative level";

    DDSURFACEDESC desc = {};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS;
    desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    if (FAILED(dd.ddraw->CreateSurface(&desc, &dd.primary, nullptr))) {
        dd.primary = nullptr;
        return "no DirectDraw primary surface";
    }
    desc = {};
    desc.dwSize = sizeof desc;
    if (FAILED(dd.primary->GetSurfaceDesc(&desc))) return "no DirectDraw primary surface";
    dd.display = {0, 0, static_cast<LONG>(desc.dwWidth), static_cast<LONG>(desc.dwHeight)};
    if (FAILED(dd.ddraw->CreateClipper(0, &dd.clipper, nullptr))) {
        dd.clipper = nullptr;
        return "no DirectDraw clipper";
    }
    if (FAILED(dd.clipper->SetHWnd(0, window)) || FAILED(dd.primary->SetClipper(dd.clipper)))
        return "no DirectDraw clipper";

    desc = {};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
    desc.dwWidth = static_cast<DWORD>(width);
    desc.dwHeight = static_cast<DWORD>(height);
    if (FAILED(dd.ddraw->CreateSurface(&desc, &dd.image, nullptr))) {
        dd.image = nullptr;
        return "no DirectDraw off-screen surface";
    }
    // The surface takes the display's format; the lines are copied as they
    // are, so it must be the 32-bit 0x00RRGGBB one.
    desc = {};
    desc.dwSize = sizeof desc;
    if (FAILED(dd.image->GetSurfaceDesc(&desc))) return "no DirectDraw off-screen surface";
    const DDPIXELFORMAT& f = desc.ddpfPixelFormat;
    const bool rgb32 = (f.dwFlags & DDPF_RGB) && f.dwRGBBitCount == 32 &&
                       f.dwRBitMask == 0xFF0000 && f.dwGBitMask == 0xFF00 && f.dwBBitMask == 0xFF;
    return rgb32 ? nullptr : "display not in 32-bit colour";
}

bool ddraw_upload(const uint8_t* rows, size_t stride, int32_t first, int32_t last,
                  const Win32View&) {
    RECT span = {0, first, dd.width, last + 1};
    DDSURFACEDESC desc = {};
    desc.dwSize = sizeof desc;
    HRESULT hr = dd.image->Lock(&span, &desc, DDLOCK_WAIT | DDLOCK_WRITEONLY, nullptr);
    if (hr == DDERR_SURFACELOST) {
        restore_surfaces();
        return false;
    }
    if (FAILED(hr) || !desc.lpSurface) return false;
    uint8_t* dst = static_cast<uint8_t*>(desc.lpSurface);
    const size_t bytes = static_cast<size_t>(dd.width) * 4;
    for (int32_t y = first; y <= last; ++y, dst += desc.lPitch)
        std::memcpy(dst, rows + static_cast<size_t>(y) * stride, bytes);
    dd.image->Unlock(desc.lpSurface);
    return true;
}

bool ddraw_show(const Win32View& view) {
    POINT origin = {0, 0};
    if (!user32.ClientToScreen(dd.window, &origin)) return false;
    RECT dest = view.image;
    user32.OffsetRect(&dest, origin.x, origin.y);
    HRESULT hr = DD_OK;
    if (view.scaled) {
        RECT client = {origin.x, origin.y, origin.x + view.client_w, origin.y + view.client_h};
        DDBLTFX fx = {};
        fx.dwSize = sizeof fx;
        fx.dwFillColor = 0;
        if (user32.IntersectRect(&client, &client, &dd.display))
            hr = dd.primary->Blt(&client, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx);
    }
    // A window larger than the display, or moved partly off it, has parts
    // outside the primary surface, and a blit there fails as a whole: only
    // the part on the display is blitted, from the matching part of the image.
    RECT shown;
    if (SUCCEEDED(hr) && user32.IntersectRect(&shown, &dest, &dd.display)) {
        const int64_t dw = dest.right - dest.left, dh = dest.bottom - dest.top;
        auto source_x = [&](LONG x) { return static_cast<LONG>((x - dest.left) * int64_t{dd.width} / dw); };
        auto source_y = [&](LONG y) { return static_cast<LONG>((y - dest.top) * int64_t{dd.height} / dh); };
        RECT from = {source_x(shown.left), source_y(shown.top), source_x(shown.right), source_y(shown.bottom)};
        if (from.right > from.left && from.bottom > from.top)
            hr = dd.primary->Blt(&shown, dd.image, &from, DDBLT_WAIT, nullptr);
    }
    if (hr == DDERR_SURFACELOST) {
        restore_surfaces();
        return false;
    }
    return SUCCEEDED(hr);
}

void ddraw_detach() {
    if (dd.primary) dd.primary->SetClipper(nullptr);
    release(dd.clipper);
    release(dd.image);
    release(dd.primary);
    release(dd.ddraw);
}

const Win32Api ddraw_api = {
    .name = "DirectX",
    .attach = ddraw_attach,
    .upload = ddraw_upload,
    .show = ddraw_show,
    .resize = nullptr,
    .detach = ddraw_detach,
};

void ddraw_close() {
    win32_window_close();
    if (dd.library) FreeLibrary(dd.library);
    dd = DdrawState{};
}

int32_t ddraw_open(const char* title, int32_t width, int32_t height, int32_t depth,
                   int32_t refresh_rate, int32_t flags) {
    (void)refresh_rate;  // a window takes the display's rate as it is
    if (flags & SCREEN_REQUEST_OPENGL) return driver_refuse("OpenGL window requested");
    if (flags & SCREEN_REQUEST_SHAPED) return driver_refuse("shaped window requested");
    ddraw_close();
    dd.library = LoadLibraryA("ddraw.dll");
    if (!dd.library) return driver_refuse("no ddraw.dll");
    dd.create = win32_proc<CreateProc>(dd.library, "DirectDrawCreate");
    if (!dd.create) {
        ddraw_close();
        return driver_refuse("no DirectDrawCreate");
    }
    const int32_t result = win32_window_open(&ddraw_api, title, width, height, depth, flags);
    if (result != DRIVER_OK) ddraw_close();
    return result;
}

}  // namespace

const ScreenDriver ddraw_driver = win32_window_driver("DirectX", ddraw_open, ddraw_close);
