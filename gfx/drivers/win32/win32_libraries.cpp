// user32 and gdi32 loaded by name (see win32_libraries.h).
#include "gfx/drivers/win32/win32_libraries.h"

#include <type_traits>

User32Functions user32;
Gdi32Functions gdi32;

namespace {

// Fills the table; true when every entry point was found.
bool load() {
    HMODULE user = LoadLibraryA("user32.dll");
    HMODULE gdi = LoadLibraryA("gdi32.dll");
    if (!user || !gdi) return false;
    bool all = true;
    auto take = [&](HMODULE module, auto& fn, const char* name) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(
            reinterpret_cast<void*>(GetProcAddress(module, name)));
        if (!fn) all = false;
    };
    take(user, user32.AdjustWindowRectEx, "AdjustWindowRectEx");
    take(user, user32.BeginPaint, "BeginPaint");
    take(user, user32.ClientToScreen, "ClientToScreen");
    take(user, user32.ClipCursor, "ClipCursor");
    take(user, user32.CreateWindowExA, "CreateWindowExA");
    take(user, user32.DefWindowProcA, "DefWindowProcA");
    take(user, user32.DestroyWindow, "DestroyWindow");
    take(user, user32.DispatchMessageA, "DispatchMessageA");
    take(user, user32.EndPaint, "EndPaint");
    take(user, user32.FillRect, "FillRect");
    take(user, user32.GetActiveWindow, "GetActiveWindow");
    take(user, user32.GetAsyncKeyState, "GetAsyncKeyState");
    take(user, user32.GetClientRect, "GetClientRect");
    take(user, user32.GetCursorPos, "GetCursorPos");
    take(user, user32.GetDC, "GetDC");
    take(user, user32.GetKeyState, "GetKeyState");
    take(user, user32.GetKeyboardState, "GetKeyboardState");
    take(user, user32.GetSystemMetrics, "GetSystemMetrics");
    take(user, user32.GetWindowRect, "GetWindowRect");
    take(user, user32.IntersectRect, "IntersectRect");
    take(user, user32.LoadCursorA, "LoadCursorA");
    take(user, user32.LoadIconA, "LoadIconA");
    take(user, user32.MapVirtualKeyA, "MapVirtualKeyA");
    take(user, user32.MsgWaitForMultipleObjectsEx, "MsgWaitForMultipleObjectsEx");
    take(user, user32.OffsetRect, "OffsetRect");
    take(user, user32.PeekMessageA, "PeekMessageA");
    take(user, user32.PostMessageA, "PostMessageA");
    take(user, user32.PostQuitMessage, "PostQuitMessage");
    take(user, user32.RegisterClassExA, "RegisterClassExA");
    take(user, user32.ScreenToClient, "ScreenToClient");
    take(user, user32.SetCursorPos, "SetCursorPos");
    take(user, user32.SetForegroundWindow, "SetForegroundWindow");
    take(user, user32.SetLayeredWindowAttributes, "SetLayeredWindowAttributes");
    take(user, user32.SetWindowLongA, "SetWindowLongA");
    take(user, user32.SetWindowPos, "SetWindowPos");
    take(user, user32.SetWindowTextA, "SetWindowTextA");
    take(user, user32.ShowCursor, "ShowCursor");
    take(user, user32.ShowWindow, "ShowWindow");
    take(user, user32.ToAscii, "ToAscii");
    take(user, user32.TranslateMessage, "TranslateMessage");
    take(user, user32.UnregisterClassA, "UnregisterClassA");
    take(user, user32.UpdateWindow, "UpdateWindow");
    take(gdi, gdi32.ChoosePixelFormat, "ChoosePixelFormat");
    take(gdi, gdi32.GdiFlush, "GdiFlush");
    take(gdi, gdi32.GetDeviceCaps, "GetDeviceCaps");
    take(gdi, gdi32.GetStockObject, "GetStockObject");
    take(gdi, gdi32.SetDIBitsToDevice, "SetDIBitsToDevice");
    take(gdi, gdi32.SetPixelFormat, "SetPixelFormat");
    take(gdi, gdi32.SetStretchBltMode, "SetStretchBltMode");
    take(gdi, gdi32.StretchDIBits, "StretchDIBits");
    take(gdi, gdi32.SwapBuffers, "SwapBuffers");
    return all;
}

}  // namespace

bool win32_libraries_load() {
    static const bool loaded = load();  // once; later calls answer what it found
    return loaded;
}
