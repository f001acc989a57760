// The Xlib entry points the X window drivers use, taken from libX11 when an X
// driver is first tried. libX11 is not linked: a program that opens no window
// (the Null driver, or no window at all) never loads it, and where it cannot
// be loaded the X drivers refuse as they do without a display.
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

struct XlibFunctions {
    decltype(&XInitThreads) InitThreads;
    decltype(&XOpenDisplay) OpenDisplay;
    decltype(&XCloseDisplay) CloseDisplay;
    decltype(&XSetErrorHandler) SetErrorHandler;
    decltype(&XSetIOErrorHandler) SetIOErrorHandler;
    decltype(&XSetIOErrorExitHandler) SetIOErrorExitHandler;
    decltype(&XSync) Sync;
    decltype(&XFlush) Flush;
    decltype(&XPending) Pending;
    decltype(&XNextEvent) NextEvent;
    decltype(&XCheckTypedWindowEvent) CheckTypedWindowEvent;
    decltype(&XFree) Free;
    decltype(&XInternAtom) InternAtom;
    decltype(&XChangeProperty) ChangeProperty;
    decltype(&XStoreName) StoreName;
    decltype(&XAllocSizeHints) AllocSizeHints;
    decltype(&XSetWMNormalHints) SetWMNormalHints;
    decltype(&XAllocWMHints) AllocWMHints;
    decltype(&XSetWMHints) SetWMHints;
    decltype(&XAllocClassHint) AllocClassHint;
    decltype(&XSetClassHint) SetClassHint;
    decltype(&XSetWMProtocols) SetWMProtocols;
    decltype(&XCreateColormap) CreateColormap;
    decltype(&XFreeColormap) FreeColormap;
    decltype(&XCreateWindow) CreateWindow;
    decltype(&XDestroyWindow) DestroyWindow;
    decltype(&XMapWindow) MapWindow;
    decltype(&XkbSetDetectableAutoRepeat) SetDetectableAutoRepeat;
    decltype(&XLookupString) LookupString;
    decltype(&XLookupKeysym) LookupKeysym;
    decltype(&XRefreshKeyboardMapping) RefreshKeyboardMapping;
    decltype(&XCreateBitmapFromData) CreateBitmapFromData;
    decltype(&XCreatePixmapCursor) CreatePixmapCursor;
    decltype(&XFreePixmap) FreePixmap;
    decltype(&XDefineCursor) DefineCursor;
    decltype(&XUndefineCursor) UndefineCursor;
    decltype(&XFreeCursor) FreeCursor;
    decltype(&XWarpPointer) WarpPointer;
    decltype(&XGrabPointer) GrabPointer;
    decltype(&XUngrabPointer) UngrabPointer;
    decltype(&XListPixmapFormats) ListPixmapFormats;
    decltype(&XCreateGC) CreateGC;
    decltype(&XFreeGC) FreeGC;
    decltype(&XCreateImage) CreateImage;
    decltype(&XPutImage) PutImage;
};

// Loads libX11.so.6 and takes every entry point above into `xlib`, then has
// Xlib made thread-safe (XInitThreads), once per process: later calls give
// the first call's answer. False when the library or one of the entry points
// is missing. The library stays loaded.
bool xlib_load();

// The entry points; usable once xlib_load has returned true.
extern XlibFunctions xlib;
