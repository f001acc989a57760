// The user32 and gdi32 entry points the Windows window layer uses, taken from
// the DLLs when a window driver is first tried. Neither is imported: a
// program that opens no window (the Null driver, or no window at all) never
// loads them, which under wine saves the start-up of its window system.
#pragma once

#include <windows.h>

struct User32Functions {
    decltype(&::AdjustWindowRectEx) AdjustWindowRectEx;
    decltype(&::BeginPaint) BeginPaint;
    decltype(&::ClientToScreen) ClientToScreen;
    decltype(&::ClipCursor) ClipCursor;
    decltype(&::CreateWindowExA) CreateWindowExA;
    decltype(&::DefWindowProcA) DefWindowProcA;
    decltype(&::DestroyWindow) DestroyWindow;
    decltype(&::DispatchMessageA) DispatchMessageA;
    decltype(&::EndPaint) EndPaint;
    decltype(&::FillRect) FillRect;
    decltype(&::GetActiveWindow) GetActiveWindow;
    decltype(&::GetAsyncKeyState) GetAsyncKeyState;
    decltype(&::GetClientRect) GetClientRect;
    decltype(&::GetCursorPos) GetCursorPos;
    decltype(&::GetDC) GetDC;
    decltype(&::GetKeyState) GetKeyState;
    decltype(&::GetKeyboardState) GetKeyboardState;
    decltype(&::GetSystemMetrics) GetSystemMetrics;
    decltype(&::GetWindowRect) GetWindowRect;
    decltype(&::IntersectRect) IntersectRect;
    decltype(&::LoadCursorA) LoadCursorA;
    decltype(&::LoadIconA) LoadIconA;
    decltype(&::MapVirtualKeyA) MapVirtualKeyA;
    decltype(&::MsgWaitForMultipleObjectsEx) MsgWaitForMultipleObjectsEx;
    decltype(&::OffsetRect) OffsetRect;
    decltype(&::PeekMessageA) PeekMessageA;
    decltype(&::PostMessageA) PostMessageA;
    decltype(&::PostQuitMessage) PostQuitMessage;
    decltype(&::RegisterClassExA) RegisterClassExA;
    decltype(&::ScreenToClient) ScreenToClient;
    decltype(&::SetCursorPos) SetCursorPos;
    decltype(&::SetForegroundWindow) SetForegroundWindow;
    decltype(&::SetLayeredWindowAttributes) SetLayeredWindowAttributes;
    decltype(&::SetWindowLongA) SetWindowLongA;
    decltype(&::SetWindowPos) SetWindowPos;
    decltype(&::SetWindowTextA) SetWindowTextA;
    decltype(&::ShowCursor) ShowCursor;
    decltype(&::ShowWindow) ShowWindow;
    decltype(&::ToAscii) ToAscii;
    decltype(&::TranslateMessage) TranslateMessage;
    decltype(&::UnregisterClassA) UnregisterClassA;
    decltype(&::UpdateWindow) UpdateWindow;
};

struct Gdi32Functions {
    decltype(&::ChoosePixelFormat) ChoosePixelFormat;
    decltype(&::GdiFlush) GdiFlush;
    decltype(&::GetDeviceCaps) GetDeviceCaps;
    decltype(&::GetStockObject) GetStockObject;
    decltype(&::SetDIBitsToDevice) SetDIBitsToDevice;
    decltype(&::SetPixelFormat) SetPixelFormat;
    decltype(&::SetStretchBltMode) SetStretchBltMode;
    decltype(&::StretchDIBits) StretchDIBits;
    decltype(&::SwapBuffers) SwapBuffers;
};

// Loads user32.dll and gdi32.dll and takes every entry point above into
// `user32` and `gdi32`, once per process: later calls give the first call's
// answer. False when a DLL or one of the entry points is missing. The DLLs
// stay loaded.
bool win32_libraries_load();

// The entry points; usable once win32_libraries_load has returned true.
extern User32Functions user32;
extern Gdi32Functions gdi32;
