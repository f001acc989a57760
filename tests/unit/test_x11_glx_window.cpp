// The OpenGL (GLX) driver beside X11: the refusals of both Linux drivers and
// the choice between them as one table, the OpenGL window pixel-exact against
// the X11 window showing the same page in every depth (after a full frame and
// after a changed band), and page_copy asking for a frame and a round of
// events instead of copying; and where libGL cannot be loaded, X11 still
// opens and OpenGL refuses. What both drivers share (keys, the close box,
// waits, losing the window) is tested for each in test_x11_window. Needs
// DISPLAY; skipped without.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "gfx/drivers/driver.h"
#include "gfx/drivers/x11/x11_stats.h"
#include "gfx/screen/screen.h"
#include "runtime/runtime.h"
#include "screen_test_support.h"
#include "x11_test_support.h"

namespace {

using namespace std::chrono_literals;
using namespace x11test;

class GlxWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_display()) GTEST_SKIP() << "no DISPLAY";
        reset_screen_state();
        probe_ = XOpenDisplay(nullptr);
        ASSERT_NE(probe_, nullptr);
        drain_keys();
    }
    void TearDown() override {
        reset_screen_state();
        if (probe_) XCloseDisplay(probe_);
    }

    // Opens a window with the driver the flags ask for; 0 when none opened.
    Window open_window(int32_t width, int32_t height, int32_t depth, int32_t pages,
                       int32_t flags, const char* driver) {
        if (screen_res(width, height, depth, pages, flags, 0) != 0) {
            ADD_FAILURE() << "no window: " << screen_driver_report();
            return 0;
        }
        EXPECT_STREQ(screen_driver_name(), driver);
        keep_dri_drivers_loaded();
        return static_cast<Window>(x11_driver_stats().window);
    }

    Display* probe_ = nullptr;
};

// Which driver each request gets, and the reason of every refusal on the way.
TEST_F(GlxWindow, RefusalsAndChoiceOfBothDrivers) {
    struct Case {
        const char* rezav;
        int32_t flags;
        const char* display;  // null: the test's own
        int32_t result;
        const char* opened;                  // "" when nothing opens
        std::vector<std::string> refusals;   // "Driver: reason", in order of trial
    } cases[] = {
        {nullptr, 0, nullptr, 0, "X11", {}},
        {nullptr, SCREEN_REQUEST_OPENGL, nullptr, 0, "OpenGL",
         {"X11: OpenGL window requested", "X11: OpenGL window requested"}},
        // The named driver first: X11 refuses in both of its passes, then
        // the pass over every driver reaches OpenGL.
        {"x11", SCREEN_REQUEST_OPENGL, nullptr, 0, "OpenGL",
         {"X11: OpenGL window requested", "X11: OpenGL window requested",
          "X11: OpenGL window requested", "X11: OpenGL window requested"}},
        {"OpenGL", 0, nullptr, 0, "X11",
         {"OpenGL: no OpenGL window requested", "OpenGL: no OpenGL window requested"}},
        {"opengl", SCREEN_REQUEST_OPENGL, nullptr, 0, "OpenGL", {}},
        {"oPeNgL", SCREEN_REQUEST_OPENGL | SCREEN_REQUEST_NO_FRAME, nullptr, 0, "OpenGL", {}},
        {"X11", 0, nullptr, 0, "X11", {}},
        {"no-such-driver", 0, nullptr, 0, "X11", {}},
        {"NULL", SCREEN_REQUEST_OPENGL, nullptr, 0, "Null", {}},
        {nullptr, SCREEN_REQUEST_OPENGL, ":987654", 1, "",
         {"X11: OpenGL window requested", "X11: OpenGL window requested",
          "OpenGL: no X display", "OpenGL: no X display",
          "X11: OpenGL window requested", "X11: OpenGL window requested",
          "OpenGL: no X display", "OpenGL: no X display"}},
        {nullptr, 0, ":987654", 1, "",
         {"X11: no X display", "X11: no X display",
          "OpenGL: no OpenGL window requested", "OpenGL: no OpenGL window requested",
          "X11: no X display", "X11: no X display",
          "OpenGL: no OpenGL window requested", "OpenGL: no OpenGL window requested"}},
    };
    const std::string own_display = std::getenv("DISPLAY");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.rezav ? c.rezav : "(no REZAV)") + " flags " +
                     std::to_string(c.flags) + (c.display ? c.display : ""));
        set_rezav(c.rezav);
        setenv("DISPLAY", c.display ? c.display : own_display.c_str(), 1);
        EXPECT_EQ(screen_res(64, 32, 32, 1, c.flags, 0), c.result);
        EXPECT_STREQ(screen_driver_name(), c.opened);
        keep_dri_drivers_loaded();
        const DriverAttempt* a = nullptr;
        const size_t n = screen_driver_attempts(&a);
        std::vector<std::string> refusals;
        for (size_t i = 0; i < n; ++i)
            if (a[i].result != DRIVER_OK) refusals.push_back(std::string(a[i].driver) + ": " + a[i].reason);
        EXPECT_EQ(refusals, c.refusals) << screen_driver_report();
        const bool window = c.result == 0 && std::string(c.opened) != "Null";
        EXPECT_EQ(x11_driver_stats().window != 0, window);
        screen_close();
        EXPECT_EQ(x11_driver_stats().window, 0u);
    }
    setenv("DISPLAY", own_display.c_str(), 1);
}

// Fills the visible page with pixels from `rng` (palette entries too at 8
// bits) and marks every line.
void fill_random(std::mt19937& rng) {
    ScreenMode* s = current_screen;
    if (s->depth <= 8)
        for (int32_t i = 0; i < 256; ++i)
            set_palette_entry(i, static_cast<int32_t>(rng() & 255), static_cast<int32_t>(rng() & 255),
                              static_cast<int32_t>(rng() & 255));
    screen_lock();
    for (int32_t y = 0; y < s->height; ++y) {
        uint8_t* row = s->visible_pixels + static_cast<size_t>(y) * static_cast<size_t>(s->pitch);
        for (int32_t x = 0; x < s->width * s->bpp; ++x) row[x] = static_cast<uint8_t>(rng());
    }
    screen_unlock(0, -1);
}

// Rows y0..y1 of the visible page set to one pixel value, and marked.
void fill_band(int32_t y0, int32_t y1, uint32_t value) {
    ScreenMode* s = current_screen;
    screen_lock();
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = 0; x < s->width; ++x)
            std::memcpy(s->visible_pixels + static_cast<size_t>(y) * static_cast<size_t>(s->pitch) +
                            static_cast<size_t>(x * s->bpp),
                        &value, static_cast<size_t>(s->bpp));
    screen_unlock(y0, y1);
}

// The same random page, then the same changed band, shown by X11 and by
// OpenGL: the OpenGL window equals the X11 window pixel for pixel each time.
TEST_F(GlxWindow, WindowEqualsTheX11WindowInEveryDepth) {
    constexpr int32_t W = 160, H = 96;
    for (int32_t depth : {32, 16, 8, 4}) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        std::vector<uint32_t> x11_shows[2];
        for (const char* driver : {"X11", "OpenGL"}) {
            SCOPED_TRACE(driver);
            const bool gl = std::string(driver) == "OpenGL";
            const Window w = open_window(W, H, depth, 1, gl ? SCREEN_REQUEST_OPENGL : 0, driver);
            ASSERT_NE(w, 0u);
            std::mt19937 rng(static_cast<unsigned>(depth));
            for (int step = 0; step < 2; ++step) {
                const uint64_t frames = x11_driver_stats().frames;
                if (step == 0) fill_random(rng);
                else fill_band(40, 47, depth > 8 ? 0xFF3366CCu : 5u);
                ASSERT_TRUE(wait_presented(frames));
                if (!gl) {
                    // The X11 capture, once two reads agree: the frame has landed.
                    std::vector<uint32_t> got = window_pixels(probe_, w, W, H);
                    x11_shows[step] = settled_pixels(probe_, w, W, H, got);
                    ASSERT_EQ(x11_shows[step].size(), static_cast<size_t>(W * H));
                    if (step == 1) {
                        // The capture follows the page: the band came, in one colour.
                        EXPECT_NE(x11_shows[1], x11_shows[0]);
                        for (int32_t i = 40 * W; i < 48 * W; ++i)
                            ASSERT_EQ(x11_shows[1][static_cast<size_t>(i)], x11_shows[1][40 * W]);
                    }
                    continue;
                }
                const std::vector<uint32_t> got = settled_pixels(probe_, w, W, H, x11_shows[step]);
                ASSERT_EQ(got.size(), x11_shows[step].size());
                size_t wrong = 0, first = got.size();
                for (size_t i = 0; i < got.size(); ++i)
                    if (got[i] != x11_shows[step][i]) {
                        ++wrong;
                        if (first == got.size()) first = i;
                    }
                EXPECT_EQ(wrong, 0u) << "step " << step << ", first at " << first % W << ","
                                     << first / W << std::hex << ": " << got[first % got.size()]
                                     << " for " << x11_shows[step][first % got.size()];
            }
            screen_close();
        }
    }
}

// page_copy on the OpenGL driver: a frame and a round of events at once, no
// pixels copied, IllegalCall.
TEST_F(GlxWindow, PageCopyPresentsAndPollsInsteadOfCopying) {
    const Window w = open_window(64, 32, 32, 2, SCREEN_REQUEST_OPENGL, "OpenGL");
    ASSERT_NE(w, 0u);
    ASSERT_TRUE(wait_presented(0));
    ScreenMode* s = current_screen;
    std::memset(s->pages[1], 0x5A, static_cast<size_t>(s->pitch) * 32);

    // A key sent just before: poll_input has it in the queue when page_copy returns.
    send_key(probe_, w, 38, 0, true);  // a
    XSync(probe_, False);
    std::this_thread::sleep_for(50ms);  // the event reaches the driver's connection

    const uint64_t frames = x11_driver_stats().frames;
    EXPECT_EQ(page_copy(1, 0), static_cast<int32_t>(RuntimeError::IllegalCall));
    EXPECT_EQ(error_number(), static_cast<int32_t>(RuntimeError::IllegalCall));
    EXPECT_GT(x11_driver_stats().frames, frames) << "present_now sent no frame";
    EXPECT_EQ(read_key(), 'a');
    for (int32_t y = 0; y < 32; ++y)
        EXPECT_EQ(s->pages[0][static_cast<size_t>(y) * static_cast<size_t>(s->pitch)], 0x00) << y;

    // With the program holding the lock, present_now does not wait for the
    // thread that needs it.
    screen_lock();
    const auto t0 = Clock::now();
    EXPECT_EQ(page_copy(1, 0), static_cast<int32_t>(RuntimeError::IllegalCall));
    EXPECT_LT(Clock::now() - t0, 50ms);
    screen_unlock(SCREEN_MARK_NONE_FIRST, SCREEN_MARK_NONE_LAST);

    // The X11 driver has no present_now: there page_copy copies.
    screen_close();
    ASSERT_NE(open_window(64, 32, 32, 2, 0, "X11"), 0u);
    s = current_screen;
    std::memset(s->pages[1], 0x5A, static_cast<size_t>(s->pitch) * 32);
    EXPECT_EQ(page_copy(1, 0), 0);
    EXPECT_EQ(s->pages[0][0], 0x5A);
}

// Where libGL cannot be loaded the OpenGL driver refuses and X11 still opens.
// The test runs itself again in a private mount namespace with an empty file
// mounted over the library; the run inside checks the drivers.
TEST(GlxWithoutLibGL, OpenGLRefusesAndX11Opens) {
    if (!have_display()) GTEST_SKIP() << "no DISPLAY";
    if (std::getenv("FS_TEST_LIBGL_HIDDEN")) {
        reset_screen_state();
        EXPECT_EQ(screen_res(64, 32, 32, 1, SCREEN_REQUEST_OPENGL, 0), 1);
        EXPECT_NE(screen_driver_report().find("OpenGL: refused (libGL.so.1 not loaded)"),
                  std::string::npos)
            << screen_driver_report();
        EXPECT_EQ(screen_res(64, 32, 32, 1, 0, 0), 0);
        EXPECT_STREQ(screen_driver_name(), "X11");
        reset_screen_state();
        return;
    }
    if (std::system("unshare -rm true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no private mount namespaces here";
    void* gl = dlopen("libGL.so.1", RTLD_LAZY | RTLD_LOCAL);
    if (!gl) GTEST_SKIP() << "no libGL.so.1 to hide";
    link_map* map = nullptr;
    ASSERT_EQ(dlinfo(gl, RTLD_DI_LINKMAP, &map), 0);
    char library[PATH_MAX], self[PATH_MAX];
    ASSERT_NE(realpath(map->l_name, library), nullptr);
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    const std::string command =
        std::string("unshare -rm sh -c 'mount --bind /dev/null \"$0\" && "
                    "FS_TEST_LIBGL_HIDDEN=1 exec \"$1\" --gtest_filter=GlxWithoutLibGL.*' '") +
        library + "' '" + self + "'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << command;
    EXPECT_EQ(WEXITSTATUS(status), 0) << command;
}

}  // namespace
