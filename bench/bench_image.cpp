// Image copy and string drawing against baselines measured in the same run:
// one memcpy of the same bytes, SDL2's plain blit, SDL2's colour key with and
// without RLE, and SDL2 colour-key glyph blits (the SDL2 ones where the build
// has SDL2). The contenders of a case are timed in interleaved rounds (each
// round runs every contender once, in turn) and compared by their medians; the
// pixels every contender produces are checked before it is timed. Sizes 256^2
// to 8192^2 show how the puts scale.
// Usage: bench_image [--quick] (--quick: fewer rounds, no 8192^2).
#ifdef FONTSHEET_HAVE_SDL2
#define SDL_MAIN_HANDLED
#include <SDL2/SDL.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "gfx/image/image.h"
#include "gfx/screen/screen.h"

namespace {

constexpr uint32_t MAGENTA = 0xFFFF00FFu;
constexpr uint32_t COLOUR_BYTES = 0x00FFFFFFu;
int rounds = 9;
constexpr double BATCH_SECONDS = 0.02;

uint32_t* row(Image im, uint32_t y) {
    return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(im) + IMAGE_HEADER_SIZE +
                                       static_cast<size_t>(y) * im->pitch);
}

uint8_t* pixels(Image im) { return reinterpret_cast<uint8_t*>(im) + IMAGE_HEADER_SIZE; }
size_t block_bytes(Image im) { return static_cast<size_t>(im->height) * im->pitch; }

// Pixels with `share` of them magenta (any alpha), one by one or in runs of 1 to `run` pixels.
void fill_source(Image im, double share, uint32_t run, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    for (uint32_t y = 0; y < im->height; ++y) {
        uint32_t* p = row(im, y);
        for (uint32_t x = 0; x < im->width;) {
            const uint32_t len = 1 + static_cast<uint32_t>(rng() % run);
            const bool mask = u(rng) < share;
            for (uint32_t k = 0; k < len && x < im->width; ++k, ++x)
                p[x] = mask ? MAGENTA : (0xFF000000u | (static_cast<uint32_t>(rng()) & COLOUR_BYTES));
        }
    }
}

#ifdef FONTSHEET_HAVE_SDL2
constexpr uint32_t SDL_KEY = 0xFF00FF;

SDL_Surface* surface_of(Image im, uint32_t y0 = 0, uint32_t rows = 0) {
    return SDL_CreateRGBSurfaceWithFormatFrom(row(im, y0), static_cast<int>(im->width),
                                              static_cast<int>(rows ? rows : im->height), 32,
                                              static_cast<int>(im->pitch), SDL_PIXELFORMAT_ARGB8888);
}
#endif

struct Contender {
    std::string name;
    std::function<void()> run;
    double median = 0;  // seconds per operation
};

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Interleaved rounds: each round times one batch of every contender in turn.
void race(std::vector<Contender>& cs) {
    std::vector<int> batch(cs.size());
    for (size_t i = 0; i < cs.size(); ++i) {
        const double t0 = now();
        cs[i].run();
        const double once = std::max(now() - t0, 1e-7);
        batch[i] = std::max(1, static_cast<int>(BATCH_SECONDS / once));
    }
    std::vector<std::vector<double>> times(cs.size());
    for (int r = 0; r < rounds; ++r)
        for (size_t i = 0; i < cs.size(); ++i) {
            const double t0 = now();
            for (int k = 0; k < batch[i]; ++k) {
                cs[i].run();
                clobber_memory();
            }
            times[i].push_back((now() - t0) / batch[i]);
        }
    for (size_t i = 0; i < cs.size(); ++i) {
        std::sort(times[i].begin(), times[i].end());
        cs[i].median = times[i][times[i].size() / 2];
    }
}

struct Summary {
    std::vector<std::string> lines;
    int missed = 0;
};
Summary summary;

void report(const char* what, double pixels_per_op, std::vector<Contender>& cs) {
    std::printf("%s\n", what);
    for (const Contender& c : cs)
        std::printf("  %-28s %12.1f us  %9.1f Mpixel/s\n", c.name.c_str(), c.median * 1e6,
                    pixels_per_op / c.median / 1e6);
}

// `ours` against `base`: how many times the baseline's time ours takes less
// (above 1: ours is faster). A target of 0.95 means at most 5 % slower.
void ratio(const std::string& what, const Contender& ours, const Contender& base, double target) {
    char line[256];
    const double speedup = base.median / ours.median;
    if (target > 0) {
        const bool met = speedup >= target;
        summary.missed += !met;
        std::snprintf(line, sizeof line, "%-48s speed ratio %6.2f (target at least %.2f: %s)",
                      what.c_str(), speedup, target, met ? "met" : "NOT met");
    } else {
        std::snprintf(line, sizeof line, "%-48s speed ratio %6.2f", what.c_str(), speedup);
    }
    summary.lines.push_back(line);
}

void check(bool ok, const std::string& what) {
    if (ok) return;
    std::fprintf(stderr, "pixel check failed: %s\n", what.c_str());
    std::exit(1);
}

// ---------------------------------------------------------------------------
// Copy

void copy_case(uint32_t side) {
    Image source = image_create(static_cast<int32_t>(side), static_cast<int32_t>(side), 0, 32, 0);
    Image target = image_create(static_cast<int32_t>(side), static_cast<int32_t>(side), 0, 32, 0);
    fill_source(source, 0.3, 8, side);
    const size_t bytes = block_bytes(source);
    std::vector<Contender> cs = {
        {"image_put Copy",
         [&] {
             image_put(target, 0, 0, source, PUT_NO_RECT, PUT_NO_RECT, PUT_NO_RECT, PUT_NO_RECT,
                       0, 1, put_copy, -1, nullptr, nullptr);
         }},
        {"memcpy of the block", [&] { std::memcpy(pixels(target), pixels(source), bytes); }},
    };
#ifdef FONTSHEET_HAVE_SDL2
    SDL_Surface* s = surface_of(source);
    SDL_Surface* t = surface_of(target);
    SDL_SetSurfaceBlendMode(s, SDL_BLENDMODE_NONE);
    cs.push_back({"SDL_BlitSurface", [&] { SDL_BlitSurface(s, nullptr, t, nullptr); }});
#endif
    for (Contender& c : cs) {
        std::memset(pixels(target), 0x5A, bytes);
        c.run();
        check(std::memcmp(pixels(target), pixels(source), bytes) == 0, c.name);
    }
    race(cs);
    const std::string size = std::to_string(side) + "^2";
    report(("copy " + size).c_str(), double(side) * side, cs);
    ratio("copy " + size + " vs memcpy", cs[0], cs[1], 0.95);
#ifdef FONTSHEET_HAVE_SDL2
    ratio("copy " + size + " vs SDL blit", cs[0], cs[2], 0);
    SDL_FreeSurface(s);
    SDL_FreeSurface(t);
#endif
    image_destroy(source);
    image_destroy(target);
}

// ---------------------------------------------------------------------------
// Transparent

uint32_t transparent_pixel(uint32_t s, uint32_t d) {
    return (s & COLOUR_BYTES) == (MAGENTA & COLOUR_BYTES) ? d : (s & COLOUR_BYTES);
}

void transparent_case(uint32_t side, const char* kind, uint32_t run, double rle_target,
                      double key_target) {
    Image source = image_create(static_cast<int32_t>(side), static_cast<int32_t>(side), 0, 32, 0);
    Image target = image_create(static_cast<int32_t>(side), static_cast<int32_t>(side), 0, 32, 0);
    fill_source(source, 0.3, run, side + run);
    const uint32_t background = 0xFF204060u;
    std::vector<Contender> cs = {
        {"image_put Transparent",
         [&] {
             image_put(target, 0, 0, source, PUT_NO_RECT, PUT_NO_RECT, PUT_NO_RECT, PUT_NO_RECT,
                       0, 0, put_transparent, -1, nullptr, nullptr);
         }},
    };
#ifdef FONTSHEET_HAVE_SDL2
    SDL_Surface* s = surface_of(source);
    SDL_Surface* s_rle = surface_of(source);
    SDL_Surface* t = surface_of(target);
    SDL_SetSurfaceBlendMode(s, SDL_BLENDMODE_NONE);
    SDL_SetSurfaceBlendMode(s_rle, SDL_BLENDMODE_NONE);
    SDL_SetColorKey(s, SDL_TRUE, SDL_KEY);
    SDL_SetColorKey(s_rle, SDL_TRUE, SDL_KEY);
    SDL_SetSurfaceRLE(s_rle, 1);
    cs.push_back({"SDL colour key", [&] { SDL_BlitSurface(s, nullptr, t, nullptr); }});
    cs.push_back({"SDL colour key with RLE", [&] { SDL_BlitSurface(s_rle, nullptr, t, nullptr); }});
#endif
    for (size_t i = 0; i < cs.size(); ++i) {
        for (uint32_t y = 0; y < side; ++y) std::fill(row(target, y), row(target, y) + side, background);
        cs[i].run();
        // SDL keeps the source's alpha byte; ours clears it. The colour bytes agree.
        const uint32_t compared = i == 0 ? 0xFFFFFFFFu : COLOUR_BYTES;
        bool ok = true;
        for (uint32_t y = 0; y < side && ok; ++y)
            for (uint32_t x = 0; x < side; ++x)
                if ((row(target, y)[x] & compared) !=
                    (transparent_pixel(row(source, y)[x], background) & compared)) {
                    ok = false;
                    break;
                }
        check(ok, cs[i].name + " " + kind);
    }
    race(cs);
    const std::string what = std::string("transparent ") + kind + " " + std::to_string(side) + "^2";
    report(what.c_str(), double(side) * side, cs);
#ifdef FONTSHEET_HAVE_SDL2
    ratio(what + " vs SDL RLE", cs[0], cs[2], rle_target);
    ratio(what + " vs SDL key", cs[0], cs[1], key_target);
    SDL_FreeSurface(s);
    SDL_FreeSurface(s_rle);
    SDL_FreeSurface(t);
#else
    (void)rle_target, (void)key_target;
#endif
    image_destroy(source);
    image_destroy(target);
}

// ---------------------------------------------------------------------------
// Strings: 18 lines of 100 glyphs of 10 x 16 on a 1024 x 288 screen.

constexpr int32_t CELL_W = 10, CELL_H = 16, LINES = 18, PER_LINE = 100;
constexpr int32_t TEXT_W = 1024, TEXT_H = LINES * CELL_H;

Image make_sheet() {
    Image sheet = image_create(96 * CELL_W, CELL_H + 1, MAGENTA, 32, 0);
    std::mt19937 rng(3);
    for (uint32_t y = 1; y <= CELL_H; ++y) {
        uint32_t* p = row(sheet, y);
        for (int32_t x = 0; x < 96 * CELL_W; ++x) p[x] = (rng() % 100 < 60) ? MAGENTA : 0xFFFFFFFFu;
    }
    uint8_t* h = reinterpret_cast<uint8_t*>(row(sheet, 0));
    h[0] = 0;
    h[1] = 32;
    h[2] = 127;
    std::memset(h + 3, CELL_W, 96);
    return sheet;
}

// The colour bytes the lines should leave on a cleared canvas: every glyph
// pixel that is not magenta, in cells side by side from the left.
std::vector<uint32_t> expected_text(Image sheet, const std::vector<std::string>& lines) {
    std::vector<uint32_t> want(static_cast<size_t>(TEXT_W) * TEXT_H, 0);
    for (int32_t l = 0; l < LINES; ++l)
        for (int32_t i = 0; i < PER_LINE; ++i) {
            const int32_t glyph = static_cast<unsigned char>(lines[static_cast<size_t>(l)][static_cast<size_t>(i)]) - 32;
            for (int32_t gy = 0; gy < CELL_H; ++gy)
                for (int32_t gx = 0; gx < CELL_W; ++gx) {
                    const uint32_t p = row(sheet, static_cast<uint32_t>(1 + gy))[glyph * CELL_W + gx];
                    if ((p & COLOUR_BYTES) != (MAGENTA & COLOUR_BYTES))
                        want[static_cast<size_t>((l * CELL_H + gy) * TEXT_W + i * CELL_W + gx)] = p & COLOUR_BYTES;
                }
        }
    return want;
}

// True when the canvas (pitch in bytes) holds the expected colour bytes.
bool same_text(const uint8_t* canvas, size_t pitch, const std::vector<uint32_t>& want) {
    for (int32_t y = 0; y < TEXT_H; ++y)
        for (int32_t x = 0; x < TEXT_W; ++x) {
            uint32_t a;
            std::memcpy(&a, canvas + static_cast<size_t>(y) * pitch + static_cast<size_t>(x) * 4, 4);
            if ((a & COLOUR_BYTES) != want[static_cast<size_t>(y * TEXT_W + x)]) return false;
        }
    return true;
}

void clear_canvas(uint8_t* canvas, size_t pitch) { std::memset(canvas, 0, pitch * TEXT_H); }

void string_case() {
    Image sheet = make_sheet();
    std::vector<std::string> lines;
    for (int32_t l = 0; l < LINES; ++l) {
        std::string s;
        for (int32_t i = 0; i < PER_LINE; ++i) s += static_cast<char>(32 + (l * 7 + i * 13) % 96);
        lines.push_back(s);
    }
    const std::vector<uint32_t> want = expected_text(sheet, lines);
    ScreenMode* screen = current_screen;
    std::vector<Contender> cs = {
        {"draw_string",
         [&] {
             for (int32_t l = 0; l < LINES; ++l)
                 draw_string(nullptr, 0, static_cast<float>(l * CELL_H), 0x80000004u, &lines[static_cast<size_t>(l)], 0,
                             sheet, 0, put_transparent, nullptr, nullptr);
         }},
    };
    const size_t screen_pitch = static_cast<size_t>(screen->pitch);
    clear_canvas(screen->pages[0], screen_pitch);
    cs[0].run();
    check(same_text(screen->pages[0], screen_pitch, want), "draw_string");
#ifdef FONTSHEET_HAVE_SDL2
    SDL_Surface* glyphs = surface_of(sheet, 1, CELL_H);
    SDL_SetSurfaceBlendMode(glyphs, SDL_BLENDMODE_NONE);
    SDL_SetColorKey(glyphs, SDL_TRUE, SDL_KEY);
    SDL_Surface* canvas = SDL_CreateRGBSurfaceWithFormat(0, TEXT_W, TEXT_H, 32, SDL_PIXELFORMAT_ARGB8888);
    cs.push_back({"SDL colour-key glyph blits", [&] {
                      for (int32_t l = 0; l < LINES; ++l) {
                          int32_t x = 0;
                          for (unsigned char c : lines[static_cast<size_t>(l)]) {
                              SDL_Rect src{(c - 32) * CELL_W, 0, CELL_W, CELL_H};
                              SDL_Rect dst{x, l * CELL_H, CELL_W, CELL_H};
                              SDL_BlitSurface(glyphs, &src, canvas, &dst);
                              x += CELL_W;
                          }
                      }
                  }});
    uint8_t* sdl_pixels = static_cast<uint8_t*>(canvas->pixels);
    const size_t sdl_pitch = static_cast<size_t>(canvas->pitch);
    clear_canvas(sdl_pixels, sdl_pitch);
    cs[1].run();
    check(same_text(sdl_pixels, sdl_pitch, want), "SDL glyph blits");
#endif
    race(cs);
    report("draw_string, 18 lines of 100 glyphs", double(LINES) * PER_LINE, cs);
#ifdef FONTSHEET_HAVE_SDL2
    ratio("draw_string vs SDL colour-key glyph blits", cs[0], cs[1], 3.0);
    SDL_FreeSurface(glyphs);
    SDL_FreeSurface(canvas);
#endif
    image_destroy(sheet);
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--quick") == 0) quick = true;
    if (quick) rounds = 3;
    if (screen_res(TEXT_W, TEXT_H, 32, 1, SCREEN_REQUEST_NULL, 0) != 0) {
        std::fprintf(stderr, "no screen\n");
        return 1;
    }
    std::printf("image benchmarks: %d interleaved rounds, medians\n", rounds);
#ifndef FONTSHEET_HAVE_SDL2
    std::printf("built without SDL2: its contenders and the ratios against them are left out\n");
#endif
    std::vector<uint32_t> sides = {256, 1024, 4096};
    if (!quick) sides.push_back(8192);
    for (uint32_t side : sides) copy_case(side);
    for (uint32_t side : sides) {
        transparent_case(side, "runs", 64, 1.5, 0);
        transparent_case(side, "scattered", 1, 0, 10.0);
    }
    string_case();
    std::printf("\nsummary (same run; ours against each baseline):\n");
    for (const std::string& l : summary.lines) std::printf("%s\n", l.c_str());
    std::printf("%d target(s) not met\n", summary.missed);
    screen_close();
    return 0;
}
