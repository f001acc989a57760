// The OpenGL driver for Linux: a GLX context on the shared X window
// (x11_window.cpp); the visible page is kept in a texture of the window's size,
// only the span of changed lines uploaded, and drawn 1:1 with nearest
// filtering, then the buffers swapped. It accepts only an OpenGL request.
//
// libGL is loaded by name when the driver is tried, so the program needs no GL
// library to start and the X11 driver works where there is none; without it
// this driver refuses.
//
// The context belongs to the driver thread: open creates it and tries it on
// the program thread, then lets go of it; the driver thread makes it current
// for every frame it draws. present_now and poll_input, called on the
// program's thread, ask the driver thread for a frame and a round of events
// and wait for it (x11_window_present_now).
#include <GL/gl.h>
#include <GL/glx.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "gfx/drivers/driver.h"
#include "gfx/drivers/x11/x11_window.h"
#include "gfx/drivers/x11/xlib.h"
#include "runtime/size_math.h"

namespace {

// The entry points taken from libGL.
struct GlFunctions {
    decltype(&glXQueryExtension) QueryExtension;
    decltype(&glXChooseVisual) ChooseVisual;
    decltype(&glXCreateContext) CreateContext;
    decltype(&glXDestroyContext) DestroyContext;
    decltype(&glXMakeCurrent) MakeCurrent;
    decltype(&glXSwapBuffers) SwapBuffers;
    decltype(&glXGetProcAddressARB) GetProcAddress;
    decltype(&glGetString) GetString;
    decltype(&glGetIntegerv) GetIntegerv;
    decltype(&glGenTextures) GenTextures;
    decltype(&glDeleteTextures) DeleteTextures;
    decltype(&glBindTexture) BindTexture;
    decltype(&glTexParameteri) TexParameteri;
    decltype(&glTexEnvi) TexEnvi;
    decltype(&glTexImage2D) TexImage2D;
    decltype(&glTexSubImage2D) TexSubImage2D;
    decltype(&glPixelStorei) PixelStorei;
    decltype(&glViewport) Viewport;
    decltype(&glMatrixMode) MatrixMode;
    decltype(&glLoadIdentity) LoadIdentity;
    decltype(&glOrtho) Ortho;
    decltype(&glEnable) Enable;
    decltype(&glDisable) Disable;
    decltype(&glBegin) Begin;
    decltype(&glEnd) End;
    decltype(&glTexCoord2i) TexCoord2i;
    decltype(&glVertex2i) Vertex2i;
};

// The presenter's own record.
struct GlPresenter {
    GlFunctions gl{};
    bool loaded = false;
    Display* display = nullptr;
    Window window = 0;
    XVisualInfo* visual = nullptr;
    GLXContext context = nullptr;
    GLuint texture = 0;
    int32_t width = 0, height = 0, bpp = 0;
    std::unique_ptr<uint32_t[]> frame;  // the visible page as 0x00RRGGBB words, width x height
    std::atomic<uint32_t> palette[256] = {};  // pages of 8 bits or less: 0x00RRGGBB by index
};

GlPresenter gl_state;

// Loads libGL and takes its entry points, once per process; false when it or
// one of them is missing. The library stays loaded.
bool load_gl(GlPresenter& p) {
    if (p.loaded) return true;
    static void* library = nullptr;
    if (!library) library = dlopen("libGL.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!library) return false;
    bool complete = true;
    auto take = [&](auto& fn, const char* name) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(library, name));
        if (!fn) complete = false;
    };
    GlFunctions& g = p.gl;
    take(g.QueryExtension, "glXQueryExtension");
    take(g.ChooseVisual, "glXChooseVisual");
    take(g.CreateContext, "glXCreateContext");
    take(g.DestroyContext, "glXDestroyContext");
    take(g.MakeCurrent, "glXMakeCurrent");
    take(g.SwapBuffers, "glXSwapBuffers");
    take(g.GetProcAddress, "glXGetProcAddressARB");
    take(g.GetString, "glGetString");
    take(g.GetIntegerv, "glGetIntegerv");
    take(g.GenTextures, "glGenTextures");
    take(g.DeleteTextures, "glDeleteTextures");
    take(g.BindTexture, "glBindTexture");
    take(g.TexParameteri, "glTexParameteri");
    take(g.TexEnvi, "glTexEnvi");
    take(g.TexImage2D, "glTexImage2D");
    take(g.TexSubImage2D, "glTexSubImage2D");
    take(g.PixelStorei, "glPixelStorei");
    take(g.Viewport, "glViewport");
    take(g.MatrixMode, "glMatrixMode");
    take(g.LoadIdentity, "glLoadIdentity");
    take(g.Ortho, "glOrtho");
    take(g.Enable, "glEnable");
    take(g.Disable, "glDisable");
    take(g.Begin, "glBegin");
    take(g.End, "glEnd");
    take(g.TexCoord2i, "glTexCoord2i");
    take(g.Vertex2i, "glVertex2i");
    p.loaded = complete;
    return complete;
}

const char* gl_prepare(Display* d, int screen, XVisualInfo* out) {
    GlPresenter& p = gl_state;
    if (!load_gl(p)) return "libGL.so.1 not loaded";
    int error_base = 0, event_base = 0;
    if (!p.gl.QueryExtension(d, &error_base, &event_base)) return "no GLX on the display";
    int attributes[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8,
                        GLX_BLUE_SIZE, 8, None};
    p.visual = p.gl.ChooseVisual(d, screen, attributes);
    if (!p.visual) return "no GLX visual of 8 bits a channel";
    p.display = d;
    out->visual = p.visual->visual;
    out->depth = p.visual->depth;
    return nullptr;
}

// GL 2 or later (textures of any size), and a texture as large as the window.
const char* check_context(GlPresenter& p) {
    const char* version = reinterpret_cast<const char*>(p.gl.GetString(GL_VERSION));
    if (!version || std::atoi(version) < 2) return "OpenGL before version 2";
    GLint max_size = 0;
    p.gl.GetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    if (max_size < p.width || max_size < p.height) return "texture limit below the window size";
    return nullptr;
}

const char* gl_attach(Display* d, Window w) {
    GlPresenter& p = gl_state;
    p.window = w;
    size_t pixels;
    if (!checked_mul(static_cast<size_t>(p.width), static_cast<size_t>(p.height), &pixels))
        return "size too large";
    p.frame.reset(new (std::nothrow) uint32_t[pixels]());
    if (!p.frame) return "no memory for the frame";
    p.context = p.gl.CreateContext(d, p.visual, nullptr, True);
    if (!p.context) return "no GLX context";
    if (!p.gl.MakeCurrent(d, w, p.context)) return "GLX context not made current";
    const char* why = check_context(p);
    p.gl.MakeCurrent(d, None, nullptr);  // the driver thread takes it over
    return why;
}

const char* gl_start() {
    GlPresenter& p = gl_state;
    const GlFunctions& g = p.gl;
    if (!g.MakeCurrent(p.display, p.window, p.context)) return "GLX context not made current";
    // Frames go out as they are ready, not at the display's refresh.
    using SwapInterval = void (*)(Display*, GLXDrawable, int);
    if (auto set_interval = reinterpret_cast<SwapInterval>(
            g.GetProcAddress(reinterpret_cast<const GLubyte*>("glXSwapIntervalEXT"))))
        set_interval(p.display, p.window, 0);
    g.Viewport(0, 0, p.width, p.height);
    g.MatrixMode(GL_PROJECTION);
    g.LoadIdentity();
    g.Ortho(0, p.width, p.height, 0, -1, 1);  // y down: texture row 0 at the top
    g.MatrixMode(GL_MODELVIEW);
    g.LoadIdentity();
    g.Disable(GL_DEPTH_TEST);
    g.Disable(GL_BLEND);
    g.Disable(GL_DITHER);
    g.GenTextures(1, &p.texture);
    g.BindTexture(GL_TEXTURE_2D, p.texture);
    g.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    g.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    g.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    g.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    g.TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    g.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    g.PixelStorei(GL_UNPACK_ROW_LENGTH, p.width);
    // Alpha plays no part in what the window shows: an RGB texture drops it.
    g.TexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, p.width, p.height, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                 p.frame.get());
    g.Enable(GL_TEXTURE_2D);
    return nullptr;
}

void gl_copy(int32_t first, int32_t last) {
    GlPresenter& p = gl_state;
    const uint32_t* table = screen_conversion_table();
    const size_t width = static_cast<size_t>(p.width);
    for (int32_t y = first; y <= last; ++y) {
        const uint8_t* src = screen_visible_line(y);
        if (!src) continue;
        uint32_t* dst = p.frame.get() + static_cast<size_t>(y) * width;
        if (p.bpp == 4) {
            std::memcpy(dst, src, width * 4);
        } else if (p.bpp == 2) {
            for (size_t x = 0; x < width; ++x) dst[x] = table[src[2 * x]] + table[256 + src[2 * x + 1]];
        } else {
            for (size_t x = 0; x < width; ++x)
                dst[x] = p.palette[src[x]].load(std::memory_order_relaxed);
        }
    }
}

void gl_show(int32_t first, int32_t last) {
    GlPresenter& p = gl_state;
    const GlFunctions& g = p.gl;
    g.TexSubImage2D(GL_TEXTURE_2D, 0, 0, first, p.width, last - first + 1, GL_BGRA,
                    GL_UNSIGNED_BYTE, p.frame.get() + static_cast<size_t>(first) * static_cast<size_t>(p.width));
    // The back buffer holds nothing after a swap: the whole texture is drawn.
    g.Begin(GL_QUADS);
    g.TexCoord2i(0, 0);
    g.Vertex2i(0, 0);
    g.TexCoord2i(1, 0);
    g.Vertex2i(p.width, 0);
    g.TexCoord2i(1, 1);
    g.Vertex2i(p.width, p.height);
    g.TexCoord2i(0, 1);
    g.Vertex2i(0, p.height);
    g.End();
    g.SwapBuffers(p.display, p.window);
}

void gl_stop() {
    GlPresenter& p = gl_state;
    if (p.texture) p.gl.DeleteTextures(1, &p.texture);
    p.texture = 0;
    p.gl.MakeCurrent(p.display, None, nullptr);
}

void gl_release(bool connection_alive) {
    GlPresenter& p = gl_state;
    if (p.context) {
        if (connection_alive) p.gl.DestroyContext(p.display, p.context);
        else x11_window_abandon(p.context);
    }
    if (p.visual) {
        if (connection_alive) xlib.Free(p.visual);
        else x11_window_abandon(p.visual);
    }
    p.context = nullptr;
    p.visual = nullptr;
    p.texture = 0;
    p.frame.reset();
    p.display = nullptr;
    p.window = 0;
}

void gl_set_palette(int32_t index, uint32_t rgb) {
    gl_state.palette[index].store(rgb, std::memory_order_relaxed);
}

const X11Presenter gl_presenter = {
    .prepare = gl_prepare,
    .attach = gl_attach,
    .start = gl_start,
    .copy = gl_copy,
    .show = gl_show,
    .stop = gl_stop,
    .release = gl_release,
    .set_palette = gl_set_palette,
};

int32_t gl_open(const char* title, int32_t width, int32_t height, int32_t depth, int32_t,
                int32_t flags) {
    if (!(flags & SCREEN_REQUEST_OPENGL)) return driver_refuse("no OpenGL window requested");
    GlPresenter& p = gl_state;
    p.width = width;
    p.height = height;
    p.bpp = depth <= 8 ? 1 : depth / 8;
    for (auto& entry : p.palette) entry.store(0, std::memory_order_relaxed);
    return x11_window_open(&gl_presenter, title, width, height, depth, flags);
}

}  // namespace

const ScreenDriver opengl_driver = x11_window_driver("OpenGL", gl_open, true);
