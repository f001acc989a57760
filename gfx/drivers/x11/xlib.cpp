// libX11 loaded by name (see xlib.h).
#include "gfx/drivers/x11/xlib.h"

#include <dlfcn.h>

#include <type_traits>

XlibFunctions xlib;

namespace {

// Fills the table; true when every entry point was found.
bool load() {
    void* library = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!library) return false;
    bool all = true;
    auto take = [&](auto& fn, const char* name) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(library, name));
        if (!fn) all = false;
    };
    XlibFunctions& x = xlib;
    take(x.InitThreads, "XInitThreads");
    take(x.OpenDisplay, "XOpenDisplay");
    take(x.CloseDisplay, "XCloseDisplay");
    take(x.SetErrorHandler, "XSetErrorHandler");
    take(x.SetIOErrorHandler, "XSetIOErrorHandler");
    take(x.SetIOErrorExitHandler, "XSetIOErrorExitHandler");
    take(x.Sync, "XSync");
    take(x.Flush, "XFlush");
    take(x.Pending, "XPending");
    take(x.NextEvent, "XNextEvent");
    take(x.CheckTypedWindowEvent, "XCheckTypedWindowEvent");
    take(x.Free, "XFree");
    take(x.InternAtom, "XInternAtom");
    take(x.ChangeProperty, "XChangeProperty");
    take(x.StoreName, "XStoreName");
    take(x.AllocSizeHints, "XAllocSizeHints");
    take(x.SetWMNormalHints, "XSetWMNormalHints");
    take(x.AllocWMHints, "XAllocWMHints");
    take(x.SetWMHints, "XSetWMHints");
    take(x.AllocClassHint, "XAllocClassHint");
    take(x.SetClassHint, "XSetClassHint");
    take(x.SetWMProtocols, "XSetWMProtocols");
    take(x.CreateColormap, "XCreateColormap");
    take(x.FreeColormap, "XFreeColormap");
    take(x.CreateWindow, "XCreateWindow");
    take(x.DestroyWindow, "XDestroyWindow");
    take(x.MapWindow, "XMapWindow");
    take(x.SetDetectableAutoRepeat, "XkbSetDetectableAutoRepeat");
    take(x.LookupString, "XLookupString");
    take(x.LookupKeysym, "XLookupKeysym");
    take(x.RefreshKeyboardMapping, "XRefreshKeyboardMapping");
    take(x.CreateBitmapFromData, "XCreateBitmapFromData");
    take(x.CreatePixmapCursor, "XCreatePixmapCursor");
    take(x.FreePixmap, "XFreePixmap");
    take(x.DefineCursor, "XDefineCursor");
    take(x.UndefineCursor, "XUndefineCursor");
    take(x.FreeCursor, "XFreeCursor");
    take(x.WarpPointer, "XWarpPointer");
    take(x.GrabPointer, "XGrabPointer");
    take(x.UngrabPointer, "XUngrabPointer");
    take(x.ListPixmapFormats, "XListPixmapFormats");
    take(x.CreateGC, "XCreateGC");
    take(x.FreeGC, "XFreeGC");
    take(x.CreateImage, "XCreateImage");
    take(x.PutImage, "XPutImage");
    if (!all) return false;
    x.InitThreads();
    return true;
}

}  // namespace

bool xlib_load() {
    static const bool loaded = load();  // once; later calls answer what it found
    return loaded;
}
