// The OpenGL window driver: a WGL context on the window, owned by the
// window's thread. The visible page is kept in a texture (only the changed
// lines are uploaded) that is drawn 1:1 with nearest filtering, then the
// buffers are swapped. opengl32.dll is loaded by name, so the program still
// starts where it is missing; the driver then refuses. It opens only for an
// OpenGL window (request flag 0x02), which no other driver accepts.
//
// It has present_now and poll_input, which page_copy calls instead of copying
// a page: the context belongs to the window's thread, so present_now asks
// that thread to present the marked lines at once and waits until the
// buffers are swapped, and poll_input waits until the thread has handled the
// messages already queued. The driver always shows the framebuffer itself;
// it has no mode in which page_copy copies pages.
#include <GL/gl.h>

#include "gfx/drivers/driver.h"
#include "gfx/drivers/win32/win32_libraries.h"
#include "gfx/drivers/win32/win32_window.h"

namespace {

// The entries used, all of OpenGL 1.1, which every opengl32.dll exports.
struct GlProcs {
    HGLRC(WINAPI* CreateContext)(HDC);
    BOOL(WINAPI* DeleteContext)(HGLRC);
    BOOL(WINAPI* MakeCurrent)(HDC, HGLRC);
    void(APIENTRY* GenTextures)(GLsizei, GLuint*);
    void(APIENTRY* DeleteTextures)(GLsizei, const GLuint*);
    void(APIENTRY* BindTexture)(GLenum, GLuint);
    void(APIENTRY* TexParameteri)(GLenum, GLenum, GLint);
    void(APIENTRY* TexImage2D)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum,
                               const GLvoid*);
    void(APIENTRY* TexSubImage2D)(GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum,
                                  const GLvoid*);
    void(APIENTRY* PixelStorei)(GLenum, GLint);
    void(APIENTRY* GetIntegerv)(GLenum, GLint*);
    GLenum(APIENTRY* GetError)();
    void(APIENTRY* Viewport)(GLint, GLint, GLsizei, GLsizei);
    void(APIENTRY* ClearColor)(GLclampf, GLclampf, GLclampf, GLclampf);
    void(APIENTRY* Clear)(GLbitfield);
    void(APIENTRY* Enable)(GLenum);
    void(APIENTRY* Disable)(GLenum);
    void(APIENTRY* MatrixMode)(GLenum);
    void(APIENTRY* LoadIdentity)();
    void(APIENTRY* Ortho)(GLdouble, GLdouble, GLdouble, GLdouble, GLdouble, GLdouble);
    void(APIENTRY* Begin)(GLenum);
    void(APIENTRY* End)();
    void(APIENTRY* TexCoord2f)(GLfloat, GLfloat);
    void(APIENTRY* Vertex2f)(GLfloat, GLfloat);
};

struct WglState {
    HMODULE library = nullptr;
    GlProcs gl = {};
    // Window thread from here on.
    HDC dc = nullptr;
    HGLRC context = nullptr;
    GLuint texture = 0;
    int32_t width = 0, height = 0;
    int32_t texture_w = 0, texture_h = 0;  // powers of two, at least width x height
};

WglState wgl;

template <typename T>
bool load(T& entry, const char* name) {
    entry = win32_proc<T>(wgl.library, name);
    return entry != nullptr;
}

bool load_procs() {
    GlProcs& g = wgl.gl;
    return load(g.CreateContext, "wglCreateContext") && load(g.DeleteContext, "wglDeleteContext") &&
           load(g.MakeCurrent, "wglMakeCurrent") && load(g.GenTextures, "glGenTextures") &&
           load(g.DeleteTextures, "glDeleteTextures") && load(g.BindTexture, "glBindTexture") &&
           load(g.TexParameteri, "glTexParameteri") && load(g.TexImage2D, "glTexImage2D") &&
           load(g.TexSubImage2D, "glTexSubImage2D") && load(g.PixelStorei, "glPixelStorei") &&
           load(g.GetIntegerv, "glGetIntegerv") && load(g.GetError, "glGetError") &&
           load(g.Viewport, "glViewport") && load(g.ClearColor, "glClearColor") &&
           load(g.Clear, "glClear") && load(g.Enable, "glEnable") && load(g.Disable, "glDisable") &&
           load(g.MatrixMode, "glMatrixMode") && load(g.LoadIdentity, "glLoadIdentity") &&
           load(g.Ortho, "glOrtho") && load(g.Begin, "glBegin") && load(g.End, "glEnd") &&
           load(g.TexCoord2f, "glTexCoord2f") && load(g.Vertex2f, "glVertex2f");
}

int32_t power_of_two_above(int32_t n) {
    int32_t p = 1;
    while (p < n && p < (1 << 30)) p <<= 1;
    return p;
}

const char* wgl_attach(HWND, HDC dc, int32_t width, int32_t height) {
    const GlProcs& gl = wgl.gl;
    wgl.dc = dc;
    wgl.width = width;
    wgl.height = height;
    PIXELFORMATDESCRIPTOR pfd = {};
    pfd.nSize = sizeof pfd;
    pfd.nVersion = 1;
    pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    pfd.iPixelType = PFD_TYPE_RGBA;
    pfd.cColorBits = 24;
    pfd.iLayerType = PFD_MAIN_PLANE;
    const int format = gdi32.ChoosePixelFormat(dc, &pfd);
    if (format == 0 || !gdi32.SetPixelFormat(dc, format, &pfd)) return "no OpenGL pixel format";
    wgl.context = gl.CreateContext(dc);
    if (!wgl.context || !gl.MakeCurrent(dc, wgl.context)) return "no OpenGL context";

    // Texture sizes of powers of two work with every OpenGL version.
    wgl.texture_w = power_of_two_above(width);
    wgl.texture_h = power_of_two_above(height);
    GLint max_size = 0;
    gl.GetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    if (wgl.texture_w > max_size || wgl.texture_h > max_size) return "size above the texture limit";
    gl.GenTextures(1, &wgl.texture);
    gl.BindTexture(GL_TEXTURE_2D, wgl.texture);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, wgl.texture_w, wgl.texture_h, 0, GL_BGRA_EXT,
                  GL_UNSIGNED_BYTE, nullptr);
    gl.Enable(GL_TEXTURE_2D);
    gl.Disable(GL_DEPTH_TEST);
    gl.Disable(GL_BLEND);
    gl.ClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    return gl.GetError() == GL_NO_ERROR ? nullptr : "no OpenGL texture";
}

bool wgl_upload(const uint8_t* rows, size_t stride, int32_t first, int32_t last,
                const Win32View&) {
    const GlProcs& gl = wgl.gl;
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(stride / 4));
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, first, wgl.width, last - first + 1, GL_BGRA_EXT,
                     GL_UNSIGNED_BYTE, rows + static_cast<size_t>(first) * stride);
    return gl.GetError() == GL_NO_ERROR;
}

bool wgl_show(const Win32View& view) {
    const GlProcs& gl = wgl.gl;
    gl.Viewport(0, 0, view.client_w, view.client_h);
    gl.MatrixMode(GL_PROJECTION);
    gl.LoadIdentity();
    gl.Ortho(0.0, view.client_w, view.client_h, 0.0, -1.0, 1.0);  // pixel units, y down
    gl.MatrixMode(GL_MODELVIEW);
    gl.LoadIdentity();
    gl.Clear(GL_COLOR_BUFFER_BIT);
    const GLfloat s = static_cast<GLfloat>(wgl.width) / static_cast<GLfloat>(wgl.texture_w);
    const GLfloat t = static_cast<GLfloat>(wgl.height) / static_cast<GLfloat>(wgl.texture_h);
    const GLfloat x0 = static_cast<GLfloat>(view.image.left), y0 = static_cast<GLfloat>(view.image.top);
    const GLfloat x1 = static_cast<GLfloat>(view.image.right),
                  y1 = static_cast<GLfloat>(view.image.bottom);
    gl.Begin(GL_QUADS);
    gl.TexCoord2f(0.0f, 0.0f);
    gl.Vertex2f(x0, y0);
    gl.TexCoord2f(s, 0.0f);
    gl.Vertex2f(x1, y0);
    gl.TexCoord2f(s, t);
    gl.Vertex2f(x1, y1);
    gl.TexCoord2f(0.0f, t);
    gl.Vertex2f(x0, y1);
    gl.End();
    return gdi32.SwapBuffers(wgl.dc) != FALSE;
}

void wgl_detach() {
    const GlProcs& gl = wgl.gl;
    if (wgl.context) {
        if (wgl.texture) gl.DeleteTextures(1, &wgl.texture);
        gl.MakeCurrent(nullptr, nullptr);
        gl.DeleteContext(wgl.context);
    }
    wgl.texture = 0;
    wgl.context = nullptr;
}

const Win32Api wgl_api = {
    .name = "OpenGL",
    .attach = wgl_attach,
    .upload = wgl_upload,
    .show = wgl_show,
    .resize = nullptr,
    .detach = wgl_detach,
};

void wgl_close() {
    win32_window_close();
    if (wgl.library) FreeLibrary(wgl.library);
    wgl = WglState{};
}

int32_t wgl_open(const char* title, int32_t width, int32_t height, int32_t depth,
                 int32_t refresh_rate, int32_t flags) {
    (void)refresh_rate;  // a window takes the display's rate as it is
    if (!(flags & SCREEN_REQUEST_OPENGL)) return driver_refuse("no OpenGL window requested");
    wgl_close();
    wgl.library = LoadLibraryA("opengl32.dll");
    if (!wgl.library) return driver_refuse("no opengl32.dll");
    if (!load_procs()) {
        wgl_close();
        return driver_refuse("opengl32.dll lacks OpenGL 1.1");
    }
    const int32_t result = win32_window_open(&wgl_api, title, width, height, depth, flags);
    if (result != DRIVER_OK) wgl_close();
    return result;
}

}  // namespace

const ScreenDriver wgl_driver = win32_window_driver("OpenGL", wgl_open, wgl_close, true);
