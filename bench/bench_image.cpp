// Image copy and string drawing against baselines measured in the same run:
// one memcpy of the same bytes, SDL2's plain blit, SDL2's colour key with and
// without RLE, and SDL2 colour-key glyph blits (the SDL2 ones where the build
// has SDL2); the blending modes against pixman's OVER (premultiplied source,
// and a solid colour through cached a8 glyph masks for text) and SDL2's blend
// blits (where the build has them), on large blocks, glyph-sized blocks and
// lines of text. The contenders of a case are timed in interleaved rounds (each
// round runs every contender once, in turn) and compared by their medians; the
// pixels every contender produces are checked before it is timed. Sizes 256^2
// to 8192^2 show how the puts scale.
// Usage: bench_image [--quick] [--blend] (--quick: fewer rounds, no 8192^2;
// --blend: only the Blend and Tint cases).
#ifdef FONTSHEET_HAVE_SDL2
#define SDL_MAIN_HANDLED
#include <SDL2/SDL.h>
#endif
#ifdef FONTSHEET_HAVE_PIXMAN
#include <pixman.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "gfx/image.h"
#include "gfx/screen.h"

namespace {

// Opaque pixel value that marks a transparent pixel. The tests against it mask both sides with
// COLOUR_BYTES, so 0x00FF00FF counts as magenta just as 0xFFFF00FF does.
constexpr uint32_t MAGENTA = 0xFFFF00FFu;
constexpr uint32_t COLOUR_BYTES = 0x00FFFFFFu;
// Not constant, because main lowers it to 3 for --quick before a case runs. Both 9 and 3 are odd,
// so the median in race is a true middle value. It must be at least 1, or race would have no time
// to pick.
int rounds = 9;
constexpr double BATCH_SECONDS = 0.02;

// The pitch counts bytes, so the step to row y is made on a byte pointer and cast back afterwards.
// Widening y to size_t first keeps the product from wrapping at 32 bits.
uint32_t* row(Image im, uint32_t y) {
    return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(im) + IMAGE_HEADER_SIZE +
                                       static_cast<size_t>(y) * im->pitch);
}

uint8_t* pixels(Image im) { return reinterpret_cast<uint8_t*>(im) + IMAGE_HEADER_SIZE; }
// Counts whole rows by their pitch, so any padding at the row ends is included.
size_t block_bytes(Image im) { return static_cast<size_t>(im->height) * im->pitch; }

// Pixels with `share` of them magenta (any alpha), one by one or in runs of 1 to `run` pixels.
void fill_source(Image im, double share, uint32_t run, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    for (uint32_t y = 0; y < im->height; ++y) {
        uint32_t* p = row(im, y);
        for (uint32_t x = 0; x < im->width;) {
            // run must be at least 1, since it is a divisor here: 1 gives single pixels, 64 gives
            // runs of 1 to 64. The magenta choice is made once per run, while each other pixel
            // draws its own random colour. The inner loop cuts a run off at the end of the row.
            const uint32_t len = 1 + static_cast<uint32_t>(rng() % run);
            const bool mask = u(rng) < share;
            for (uint32_t k = 0; k < len && x < im->width; ++k, ++x)
                p[x] = mask ? MAGENTA : (0xFF000000u | (static_cast<uint32_t>(rng()) & COLOUR_BYTES));
        }
    }
}

#ifdef FONTSHEET_HAVE_SDL2
constexpr uint32_t SDL_KEY = 0xFF00FF;

// Wraps the image's own memory without copying it, so the image must outlive the surface. Zero
// rows means the full image height; with a y0 above 0 the caller must pass rows too, or the
// surface would reach past the last row.
SDL_Surface* surface_of(Image im, uint32_t y0 = 0, uint32_t rows = 0) {
    return SDL_CreateRGBSurfaceWithFormatFrom(row(im, y0), static_cast<int>(im->width),
                                              static_cast<int>(rows ? rows : im->height), 32,
                                              static_cast<int>(im->pitch), SDL_PIXELFORMAT_ARGB8888);
}
#endif

// One call of run is one complete operation. The median stays 0 until race fills it, and report
// and ratio both divide by it, so race has to come first.
struct Contender {
    std::string name;
    std::function<void()> run;
    double median = 0;  // seconds per operation
};

// Read from the steady clock, which does not jump when the system time is set; only differences
// between two calls mean anything.
double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Interleaved rounds: each round times one batch of every contender in turn.
void race(std::vector<Contender>& cs) {
    std::vector<int> batch(cs.size());
    // One untimed-in-the-results run per contender sets its batch size, so that a batch lasts
    // about BATCH_SECONDS and clock resolution matters little.
    for (size_t i = 0; i < cs.size(); ++i) {
        const double t0 = now();
        cs[i].run();
        // The lower bound prevents a division by zero when the clock shows no progress, and limits
        // a batch to about 200,000 runs.
        const double once = std::max(now() - t0, 1e-7);
        // A run of 0.5 ms gives a batch of 40. One that takes longer than 20 ms would truncate to
        // 0, hence the minimum of 1.
        batch[i] = std::max(1, static_cast<int>(BATCH_SECONDS / once));
    }
    std::vector<std::vector<double>> times(cs.size());
    // Rounds form the outer loop, so a slow drift in the machine's speed falls on the contenders
    // alike and not on whichever is timed last.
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
        // With 9 sorted times this is index 4, with 3 it is index 1. A single disturbed round
        // therefore does not move the result far.
        cs[i].median = times[i][times[i].size() / 2];
    }
}

// Collects the ratio lines of the cases so that main can print them together after the tables.
// Only ratios with a target above 0 can add to missed.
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
    // A baseline of 10 us against 5 us for ours gives 2.00. A target of 0 records the ratio
    // without a verdict.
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

// A mismatch ends the whole program with status 1, so no times are printed for a contender whose
// pixels are wrong.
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
    // The order matters: the ratios below pick contenders by index, with ours at 0, memcpy at 1
    // and SDL at 2. The lambdas capture by reference, so images and surfaces must stay alive until
    // race returns.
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
    // SDL turns alpha blending on for surfaces with an alpha channel; switching it off makes the
    // blit a plain copy.
    SDL_SetSurfaceBlendMode(s, SDL_BLENDMODE_NONE);
    cs.push_back({"SDL_BlitSurface", [&] { SDL_BlitSurface(s, nullptr, t, nullptr); }});
#endif
    for (Contender& c : cs) {
        // Overwrites what the previous contender left, so that a contender which draws nothing
        // cannot pass on old pixels.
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

// run sets the longest run in the source, and each target applies to one SDL baseline; 0 means
// that ratio is shown without a verdict.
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
    // Colour key and RLE are settings of a surface, not of a blit, so the two variants need
    // separate surfaces over the same pixels.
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
        // Each contender starts from a fresh background, since masked pixels must show it. The
        // timed runs need no reset: repeating the put gives the same picture.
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
    // Index 2 is the RLE surface and index 1 the plain key, in the order they were added above.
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
// 100 glyphs of 10 pixels cover 1000 of the 1024 columns. The last 24 must stay cleared, and
// same_text compares them too.
constexpr int32_t TEXT_W = 1024, TEXT_H = LINES * CELL_H;

Image make_sheet() {
    // The sheet is 960 x 17 pixels: row 0 carries the font's header bytes and the 16 rows below it
    // carry 96 glyph cells side by side.
    Image sheet = image_create(96 * CELL_W, CELL_H + 1, MAGENTA, 32, 0);
    std::mt19937 rng(3);
    for (uint32_t y = 1; y <= CELL_H; ++y) {
        uint32_t* p = row(sheet, y);
        for (int32_t x = 0; x < 96 * CELL_W; ++x) p[x] = (rng() % 100 < 60) ? MAGENTA : 0xFFFFFFFFu;
    }
    // Header bytes go over the pixels of row 0: the character codes 32 to 127, then one width for
    // each of those 96 characters. The 99 bytes fit easily in the row's 3840.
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
            // The glyph index is the code minus 32, so 'A' (65) is glyph 33 and takes sheet
            // columns 330 to 339. The row index below starts at 1 to skip the header row.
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
            // Copying the four bytes reads the pixel without relying on the alignment of the
            // canvas pointer.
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
    // Set by the time main gets here, because screen_res runs first. The check below reads page 0
    // of this screen.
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
    // Starts at row 1, below the header, so the source rectangles can use y = 0.
    SDL_Surface* glyphs = surface_of(sheet, 1, CELL_H);
    SDL_SetSurfaceBlendMode(glyphs, SDL_BLENDMODE_NONE);
    SDL_SetColorKey(glyphs, SDL_TRUE, SDL_KEY);
    SDL_Surface* canvas = SDL_CreateRGBSurfaceWithFormat(0, TEXT_W, TEXT_H, 32, SDL_PIXELFORMAT_ARGB8888);
    cs.push_back({"SDL colour-key glyph blits", [&] {
                      for (int32_t l = 0; l < LINES; ++l) {
                          int32_t x = 0;
                          // The unsigned type keeps the code non-negative before 32 is subtracted
                          // for the column.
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
    // The glyph surface points into the sheet's memory, so it is released before the sheet is
    // destroyed.
    SDL_FreeSurface(glyphs);
    SDL_FreeSurface(canvas);
#endif
    image_destroy(sheet);
}

// ---------------------------------------------------------------------------
// Blend and Tint

// The documented rule, written here once more to check every result by.
uint32_t blend_pixel(uint32_t ink, uint32_t a, uint32_t d) {
    uint32_t out = (a + ((d >> 24) * (255 - a) + 127) / 255) << 24;
    for (uint32_t shift : {0u, 8u, 16u})
        out |= ((((ink >> shift) & 255) * a + ((d >> shift) & 255) * (255 - a) + 127) / 255) << shift;
    return out;
}

bool is_mask(uint32_t p) { return (p & COLOUR_BYTES) == (MAGENTA & COLOUR_BYTES); }

// Straight (not premultiplied) pixels of any colour and alpha, none of them
// mask-coloured, so that every contender blends every pixel.
void fill_straight(Image im, uint32_t seed) {
    std::mt19937 rng(seed);
    for (uint32_t y = 0; y < im->height; ++y) {
        uint32_t* p = row(im, y);
        for (uint32_t x = 0; x < im->width; ++x) {
            uint32_t v = static_cast<uint32_t>(rng());
            if (is_mask(v)) v ^= 1;
            p[x] = v;
        }
    }
}

void fill_opaque(Image im, uint32_t seed) {
    std::mt19937 rng(seed);
    for (uint32_t y = 0; y < im->height; ++y)
        for (uint32_t x = 0; x < im->width; ++x) row(im, y)[x] = 0xFF000000u | (rng() & COLOUR_BYTES);
}

// Largest difference of a channel (alpha included) between two pixels.
uint32_t channel_distance(uint32_t a, uint32_t b) {
    uint32_t worst = 0;
    for (uint32_t shift = 0; shift < 32; shift += 8) {
        const int32_t d = static_cast<int32_t>((a >> shift) & 255) - static_cast<int32_t>((b >> shift) & 255);
        worst = std::max(worst, static_cast<uint32_t>(std::abs(d)));
    }
    return worst;
}

struct PixelCheck {
    uint32_t worst = 0;  // largest channel difference from the rule
    std::string text() const { return worst == 0 ? "exact" : "off by up to " + std::to_string(worst); }
};

#ifdef FONTSHEET_HAVE_PIXMAN
// A pixman image over an image's rows (no copy).
pixman_image_t* pixman_of(Image im, pixman_format_code_t format = PIXMAN_a8r8g8b8) {
    return pixman_image_create_bits(format, static_cast<int>(im->width), static_cast<int>(im->height),
                                    row(im, 0), static_cast<int>(im->pitch));
}

// The source premultiplied by its alpha, as pixman's OVER wants it.
Image premultiplied(Image im) {
    Image out = image_create(static_cast<int32_t>(im->width), static_cast<int32_t>(im->height), 0, 32, 0);
    for (uint32_t y = 0; y < im->height; ++y)
        for (uint32_t x = 0; x < im->width; ++x) {
            const uint32_t p = row(im, y)[x], a = p >> 24;
            uint32_t q = a << 24;
            for (uint32_t shift : {0u, 8u, 16u}) q |= ((((p >> shift) & 255) * a + 127) / 255) << shift;
            row(out, y)[x] = q;
        }
    return out;
}
#endif

// A straight-alpha source over an opaque target of the same size, whole.
void blend_case(uint32_t side) {
    const int32_t n = static_cast<int32_t>(side);
    Image source = image_create(n, n, 0, 32, 0);
    Image target = image_create(n, n, 0, 32, 0);
    Image start = image_create(n, n, 0, 32, 0);
    fill_straight(source, side);
    fill_opaque(start, side + 1);
    const size_t bytes = block_bytes(source);
    std::vector<Contender> cs = {
        {"image_put Blend",
         [&] {
             image_put(target, 0, 0, source, PUT_NO_RECT, PUT_NO_RECT, PUT_NO_RECT, PUT_NO_RECT, 0,
                       static_cast<int32_t>(PutMode::Blend), put_blend, -1, nullptr, nullptr);
         }},
        {"memcpy of the block", [&] { std::memcpy(pixels(target), pixels(source), bytes); }},
    };
    std::vector<bool> checked = {true, false};
#ifdef FONTSHEET_HAVE_PIXMAN
    Image source_pm = premultiplied(source);
    pixman_image_t* ps = pixman_of(source_pm);
    pixman_image_t* pt = pixman_of(target);
    const size_t pixman_at = cs.size();
    cs.push_back({"pixman OVER (premultiplied)", [&] {
                      pixman_image_composite32(PIXMAN_OP_OVER, ps, nullptr, pt, 0, 0, 0, 0, 0, 0, n, n);
                  }});
    checked.push_back(true);
#endif
#ifdef FONTSHEET_HAVE_SDL2
    SDL_Surface* s = surface_of(source);
    SDL_Surface* t = surface_of(target);
    SDL_SetSurfaceBlendMode(s, SDL_BLENDMODE_BLEND);
    const size_t sdl_at = cs.size();
    cs.push_back({"SDL blend blit", [&] { SDL_BlitSurface(s, nullptr, t, nullptr); }});
    checked.push_back(true);
#endif
    // Every contender once onto the same start, against the rule. Ours must be
    // exact; the peers compute otherwise (premultiplied, or approximately) and
    // are shown with how far off they are.
    std::vector<std::string> accuracy(cs.size());
    for (size_t i = 0; i < cs.size(); ++i) {
        if (!checked[i]) continue;
        std::memcpy(pixels(target), pixels(start), bytes);
        cs[i].run();
        PixelCheck c;
        for (uint32_t y = 0; y < side; ++y)
            for (uint32_t x = 0; x < side; ++x) {
                const uint32_t sp = row(source, y)[x];
                const uint32_t want = blend_pixel(sp, sp >> 24, row(start, y)[x]);
                c.worst = std::max(c.worst, channel_distance(row(target, y)[x], want));
            }
        check(i != 0 || c.worst == 0, cs[i].name);
        accuracy[i] = c.text();
    }
    race(cs);
    const std::string size = std::to_string(side) + "^2";
    report(("blend " + size).c_str(), double(side) * side, cs);
    for (size_t i = 0; i < cs.size(); ++i)
        if (checked[i]) std::printf("  %-28s %s\n", cs[i].name.c_str(), accuracy[i].c_str());
    ratio("blend " + size + " vs memcpy (at most 2x its time)", cs[0], cs[1], 0.5);
#ifdef FONTSHEET_HAVE_PIXMAN
    ratio("blend " + size + " vs pixman OVER", cs[0], cs[pixman_at], 1.0);
    pixman_image_unref(ps);
    pixman_image_unref(pt);
    image_destroy(source_pm);
#endif
#ifdef FONTSHEET_HAVE_SDL2
    ratio("blend " + size + " vs SDL blend blit", cs[0], cs[sdl_at], 0);
    SDL_FreeSurface(s);
    SDL_FreeSurface(t);
#endif
    image_destroy(source);
    image_destroy(target);
    image_destroy(start);
}

// Glyph-sized blocks: one w x h straight-alpha source blended at 10,000 random
// places of a 1920 x 1080 target, one call per block.
void glyph_blocks_case(int32_t w, int32_t h) {
    constexpr int32_t TW = 1920, TH = 1080, PLACES = 10000;
    Image glyph = image_create(w, h, 0, 32, 0);
    Image target = image_create(TW, TH, 0, 32, 0);
    Image start = image_create(TW, TH, 0, 32, 0);
    fill_straight(glyph, static_cast<uint32_t>(w * h));
    fill_opaque(start, 77);
    std::memcpy(pixels(target), pixels(start), block_bytes(start));
    std::mt19937 rng(static_cast<uint32_t>(w));
    std::vector<std::pair<int32_t, int32_t>> places;
    for (int32_t i = 0; i < PLACES; ++i)
        places.emplace_back(static_cast<int32_t>(rng() % static_cast<uint32_t>(TW - w + 1)),
                            static_cast<int32_t>(rng() % static_cast<uint32_t>(TH - h + 1)));
    const size_t row_bytes = static_cast<size_t>(w) * 4;
    std::vector<Contender> cs = {
        {"image_put Blend per block",
         [&] {
             for (auto [x, y] : places)
                 image_put(target, static_cast<float>(x), static_cast<float>(y), glyph, PUT_NO_RECT,
                           PUT_NO_RECT, PUT_NO_RECT, PUT_NO_RECT, 0, static_cast<int32_t>(PutMode::Blend),
                           put_blend, -1, nullptr, nullptr);
         }},
        {"memcpy per row of a block",
         [&] {
             for (auto [x, y] : places)
                 for (int32_t r = 0; r < h; ++r)
                     std::memcpy(row(target, static_cast<uint32_t>(y + r)) + x,
                                 row(glyph, static_cast<uint32_t>(r)), row_bytes);
         }},
    };
    // The checks: ours over the whole run against the rule applied place by
    // place; each peer by one block against the rule.
    std::vector<uint32_t> want(static_cast<size_t>(TW) * TH);
    for (uint32_t y = 0; y < static_cast<uint32_t>(TH); ++y)
        std::memcpy(&want[y * static_cast<size_t>(TW)], row(start, y), static_cast<size_t>(TW) * 4);
    for (auto [x, y] : places)
        for (int32_t r = 0; r < h; ++r)
            for (int32_t c = 0; c < w; ++c) {
                const uint32_t sp = row(glyph, static_cast<uint32_t>(r))[c];
                uint32_t& d = want[static_cast<size_t>(y + r) * TW + static_cast<size_t>(x + c)];
                d = blend_pixel(sp, sp >> 24, d);
            }
    cs[0].run();
    bool ok = true;
    for (uint32_t y = 0; y < static_cast<uint32_t>(TH) && ok; ++y)
        ok = std::memcmp(row(target, y), &want[y * static_cast<size_t>(TW)], static_cast<size_t>(TW) * 4) == 0;
    check(ok, cs[0].name);
    auto one_block_distance = [&](const std::function<void()>& one) {
        std::memcpy(pixels(target), pixels(start), block_bytes(start));
        one();
        const auto [x, y] = places[0];
        uint32_t worst = 0;
        for (int32_t r = 0; r < h; ++r)
            for (int32_t c = 0; c < w; ++c) {
                const uint32_t sp = row(glyph, static_cast<uint32_t>(r))[c];
                const uint32_t d = row(start, static_cast<uint32_t>(y + r))[x + c];
                worst = std::max(worst, channel_distance(row(target, static_cast<uint32_t>(y + r))[x + c],
                                                         blend_pixel(sp, sp >> 24, d)));
            }
        return worst;
    };
    std::vector<std::string> notes;
#ifdef FONTSHEET_HAVE_PIXMAN
    Image glyph_pm = premultiplied(glyph);
    pixman_image_t* ps = pixman_of(glyph_pm);
    pixman_image_t* pt = pixman_of(target);
    const size_t pixman_at = cs.size();
    cs.push_back({"pixman OVER per block", [&] {
                      for (auto [x, y] : places)
                          pixman_image_composite32(PIXMAN_OP_OVER, ps, nullptr, pt, 0, 0, 0, 0, x, y, w, h);
                  }});
    notes.push_back("pixman OVER: one block off by up to " +
                    std::to_string(one_block_distance([&] {
                        pixman_image_composite32(PIXMAN_OP_OVER, ps, nullptr, pt, 0, 0, 0, 0,
                                                 places[0].first, places[0].second, w, h);
                    })));
#endif
#ifdef FONTSHEET_HAVE_SDL2
    SDL_Surface* s = surface_of(glyph);
    SDL_Surface* t = surface_of(target);
    SDL_SetSurfaceBlendMode(s, SDL_BLENDMODE_BLEND);
    const size_t sdl_at = cs.size();
    cs.push_back({"SDL blend blit per block", [&] {
                      for (auto [x, y] : places) {
                          SDL_Rect dst{x, y, w, h};
                          SDL_BlitSurface(s, nullptr, t, &dst);
                      }
                  }});
    notes.push_back("SDL blend blit: one block off by up to " + std::to_string(one_block_distance([&] {
                        SDL_Rect dst{places[0].first, places[0].second, w, h};
                        SDL_BlitSurface(s, nullptr, t, &dst);
                    })));
#endif
    race(cs);
    const std::string what = "blend blocks " + std::to_string(w) + "x" + std::to_string(h);
    report((what + ", 10000 places in 1920x1080 (times for all)").c_str(), double(w) * h * PLACES, cs);
    for (const std::string& n : notes) std::printf("  %s\n", n.c_str());
    ratio(what + " vs memcpy", cs[0], cs[1], 0);
#ifdef FONTSHEET_HAVE_PIXMAN
    ratio(what + " vs pixman OVER", cs[0], cs[pixman_at], 2.0);
    pixman_image_unref(ps);
    pixman_image_unref(pt);
    image_destroy(glyph_pm);
#endif
#ifdef FONTSHEET_HAVE_SDL2
    ratio(what + " vs SDL blend blit", cs[0], cs[sdl_at], 4.0);
    SDL_FreeSurface(s);
    SDL_FreeSurface(t);
#endif
    image_destroy(glyph);
    image_destroy(target);
    image_destroy(start);
}

// Anti-aliased text: 18 lines of 100 glyphs of 16 rows and 6 to 12 columns,
// white ink with its coverage in the alpha bytes (strokes drawn with 4x4
// samples a pixel, uncovered pixels the mask colour, as fontsheet-font writes
// an outline font), drawn in one colour.
// Ours: draw_string with Tint (and with Transparent, as a sheet without
// blending draws). pixman: a solid colour through each glyph's cached a8 mask;
// SDL: each glyph's cached surface (the colour, coverage as alpha) blended.
void tint_string_case() {
    constexpr uint32_t INK = 0x00FFC040u;
    uint8_t widths[96];
    int32_t sum = 0;
    for (int32_t c = 0; c < 96; ++c) sum += widths[c] = static_cast<uint8_t>(6 + (c * 5) % 7);
    Image sheet = image_create(sum, CELL_H + 1, MAGENTA, 32, 0);
    uint8_t* header = reinterpret_cast<uint8_t*>(row(sheet, 0));
    header[0] = 0;
    header[1] = 32;
    header[2] = 127;
    std::memcpy(header + 3, widths, 96);
    int32_t start_x[96];
    for (int32_t c = 0, x = 0; c < 96; x += widths[c], ++c) start_x[c] = x;
    // Each glyph: two or three strokes 1.3 pixels wide between random points of
    // its cell (rows 3 to 13, where ascenders and the baseline fall).
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int32_t c = 1; c < 96; ++c) {
        struct Stroke {
            double x0, y0, x1, y1;
        } strokes[3];
        const int32_t n = 2 + static_cast<int32_t>(rng() % 2);
        for (int32_t k = 0; k < n; ++k)
            strokes[k] = {1 + unit(rng) * (widths[c] - 2), 3 + unit(rng) * 10, 1 + unit(rng) * (widths[c] - 2),
                          3 + unit(rng) * 10};
        for (int32_t gy = 0; gy < CELL_H; ++gy)
            for (int32_t gx = 0; gx < widths[c]; ++gx) {
                uint32_t hits = 0;
                for (int32_t sy = 0; sy < 4; ++sy)
                    for (int32_t sx = 0; sx < 4; ++sx) {
                        const double px = gx + (sx + 0.5) / 4, py = gy + (sy + 0.5) / 4;
                        bool inside = false;
                        for (int32_t k = 0; k < n && !inside; ++k) {
                            const Stroke& t = strokes[k];
                            const double dx = t.x1 - t.x0, dy = t.y1 - t.y0;
                            const double len2 = std::max(dx * dx + dy * dy, 1e-9);
                            const double u = std::clamp(((px - t.x0) * dx + (py - t.y0) * dy) / len2, 0.0, 1.0);
                            const double ex = t.x0 + u * dx - px, ey = t.y0 + u * dy - py;
                            inside = ex * ex + ey * ey <= 0.65 * 0.65;
                        }
                        hits += inside;
                    }
                row(sheet, static_cast<uint32_t>(1 + gy))[start_x[c] + gx] =
                    hits == 0 ? MAGENTA : (std::min(255u, hits * 16) << 24) | COLOUR_BYTES;
            }
    }
    std::vector<std::string> lines;
    for (int32_t l = 0; l < LINES; ++l) {
        std::string s;
        for (int32_t i = 0; i < PER_LINE; ++i) s += static_cast<char>(32 + (l * 7 + i * 13) % 96);
        lines.push_back(s);
    }
    // The coverage of a glyph pixel: 0 for the mask colour.
    auto coverage = [&](int32_t c, int32_t gx, int32_t gy) {
        const uint32_t p = row(sheet, static_cast<uint32_t>(1 + gy))[start_x[c] + gx];
        return is_mask(p) ? 0u : p >> 24;
    };
    const uint32_t background = 0xFF203040u;
    // The canvas as the rule leaves it.
    std::vector<uint32_t> want(static_cast<size_t>(TEXT_W) * TEXT_H, background);
    for (int32_t l = 0; l < LINES; ++l) {
        int32_t x = 0;
        for (unsigned char ch : lines[static_cast<size_t>(l)]) {
            const int32_t c = ch - 32;
            for (int32_t gy = 0; gy < CELL_H; ++gy)
                for (int32_t gx = 0; gx < widths[c]; ++gx) {
                    uint32_t& d = want[static_cast<size_t>((l * CELL_H + gy) * TEXT_W + x + gx)];
                    if (!is_mask(row(sheet, static_cast<uint32_t>(1 + gy))[start_x[c] + gx]))
                        d = blend_pixel(INK, coverage(c, gx, gy), d);
                }
            x += widths[c];
        }
    }
    auto fill_canvas = [&](uint8_t* canvas, size_t pitch) {
        for (int32_t y = 0; y < TEXT_H; ++y)
            std::fill_n(reinterpret_cast<uint32_t*>(canvas + static_cast<size_t>(y) * pitch), TEXT_W, background);
    };
    auto distance = [&](const uint8_t* canvas, size_t pitch) {
        uint32_t worst = 0;
        for (int32_t y = 0; y < TEXT_H; ++y)
            for (int32_t x = 0; x < TEXT_W; ++x) {
                uint32_t p;
                std::memcpy(&p, canvas + static_cast<size_t>(y) * pitch + static_cast<size_t>(x) * 4, 4);
                // The colour bytes: the peers' targets need not keep an alpha byte.
                worst = std::max(worst, channel_distance(p & COLOUR_BYTES,
                                                         want[static_cast<size_t>(y * TEXT_W + x)] & COLOUR_BYTES));
            }
        return worst;
    };
    ScreenMode* screen = current_screen;
    const size_t screen_pitch = static_cast<size_t>(screen->pitch);
    std::vector<Contender> cs = {
        {"draw_string Tint",
         [&] {
             for (int32_t l = 0; l < LINES; ++l)
                 draw_string(nullptr, 0, static_cast<float>(l * CELL_H), 4, &lines[static_cast<size_t>(l)],
                             INK, sheet, static_cast<int32_t>(PutMode::Tint), put_tint, nullptr, nullptr);
         }},
        {"draw_string Transparent",
         [&] {
             for (int32_t l = 0; l < LINES; ++l)
                 draw_string(nullptr, 0, static_cast<float>(l * CELL_H), 4, &lines[static_cast<size_t>(l)],
                             INK, sheet, static_cast<int32_t>(PutMode::Transparent), put_transparent,
                             nullptr, nullptr);
         }},
    };
    fill_canvas(screen->pages[0], screen_pitch);
    cs[0].run();
    check(distance(screen->pages[0], screen_pitch) == 0, "draw_string Tint");
    std::vector<std::string> notes;
#ifdef FONTSHEET_HAVE_PIXMAN
    std::vector<uint8_t> canvas_px(static_cast<size_t>(TEXT_W) * TEXT_H * 4);
    pixman_image_t* canvas_image = pixman_image_create_bits(PIXMAN_a8r8g8b8, TEXT_W, TEXT_H,
                                                            reinterpret_cast<uint32_t*>(canvas_px.data()), TEXT_W * 4);
    const pixman_color_t ink{static_cast<uint16_t>(((INK >> 16) & 255) * 257),
                             static_cast<uint16_t>(((INK >> 8) & 255) * 257),
                             static_cast<uint16_t>((INK & 255) * 257), 0xFFFF};
    pixman_image_t* solid = pixman_image_create_solid_fill(&ink);
    std::vector<std::vector<uint8_t>> mask_bytes(96);
    std::vector<pixman_image_t*> masks(96);
    for (int32_t c = 0; c < 96; ++c) {
        const int32_t stride = (widths[c] + 3) / 4 * 4;
        mask_bytes[static_cast<size_t>(c)].assign(static_cast<size_t>(stride * CELL_H), 0);
        for (int32_t gy = 0; gy < CELL_H; ++gy)
            for (int32_t gx = 0; gx < widths[c]; ++gx)
                mask_bytes[static_cast<size_t>(c)][static_cast<size_t>(gy * stride + gx)] =
                    static_cast<uint8_t>(coverage(c, gx, gy));
        masks[static_cast<size_t>(c)] = pixman_image_create_bits(
            PIXMAN_a8, widths[c], CELL_H, reinterpret_cast<uint32_t*>(mask_bytes[static_cast<size_t>(c)].data()), stride);
    }
    const size_t pixman_at = cs.size();
    cs.push_back({"pixman solid + cached a8 glyphs", [&] {
                      for (int32_t l = 0; l < LINES; ++l) {
                          int32_t x = 0;
                          for (unsigned char ch : lines[static_cast<size_t>(l)]) {
                              const int32_t c = ch - 32;
                              pixman_image_composite32(PIXMAN_OP_OVER, solid, masks[static_cast<size_t>(c)],
                                                       canvas_image, 0, 0, 0, 0, x, l * CELL_H, widths[c], CELL_H);
                              x += widths[c];
                          }
                      }
                  }});
    fill_canvas(canvas_px.data(), TEXT_W * 4);
    cs.back().run();
    notes.push_back("pixman: off by up to " + std::to_string(distance(canvas_px.data(), TEXT_W * 4)));
#endif
#ifdef FONTSHEET_HAVE_SDL2
    std::vector<SDL_Surface*> glyphs(96);
    for (int32_t c = 0; c < 96; ++c) {
        SDL_Surface* g = SDL_CreateRGBSurfaceWithFormat(0, widths[c], CELL_H, 32, SDL_PIXELFORMAT_ARGB8888);
        for (int32_t gy = 0; gy < CELL_H; ++gy)
            for (int32_t gx = 0; gx < widths[c]; ++gx)
                reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(g->pixels) + gy * g->pitch)[gx] =
                    (coverage(c, gx, gy) << 24) | INK;
        SDL_SetSurfaceBlendMode(g, SDL_BLENDMODE_BLEND);
        glyphs[static_cast<size_t>(c)] = g;
    }
    SDL_Surface* canvas = SDL_CreateRGBSurfaceWithFormat(0, TEXT_W, TEXT_H, 32, SDL_PIXELFORMAT_ARGB8888);
    const size_t sdl_at = cs.size();
    cs.push_back({"SDL cached glyph surfaces", [&] {
                      for (int32_t l = 0; l < LINES; ++l) {
                          int32_t x = 0;
                          for (unsigned char ch : lines[static_cast<size_t>(l)]) {
                              const int32_t c = ch - 32;
                              SDL_Rect dst{x, l * CELL_H, widths[c], CELL_H};
                              SDL_BlitSurface(glyphs[static_cast<size_t>(c)], nullptr, canvas, &dst);
                              x += widths[c];
                          }
                      }
                  }});
    uint8_t* sdl_pixels = static_cast<uint8_t*>(canvas->pixels);
    const size_t sdl_pitch = static_cast<size_t>(canvas->pitch);
    fill_canvas(sdl_pixels, sdl_pitch);
    cs.back().run();
    notes.push_back("SDL: off by up to " + std::to_string(distance(sdl_pixels, sdl_pitch)));
#endif
    race(cs);
    report("tinted text, 18 lines of 100 anti-aliased glyphs, 16 rows", double(LINES) * PER_LINE, cs);
    for (const Contender& c : cs)
        std::printf("  %-28s %9.0f strings per second\n", c.name.c_str(), LINES / c.median);
    for (const std::string& n : notes) std::printf("  %s\n", n.c_str());
#ifdef FONTSHEET_HAVE_PIXMAN
    ratio("draw_string Tint vs pixman cached a8 glyphs", cs[0], cs[pixman_at], 1.5);
    for (pixman_image_t* m : masks) pixman_image_unref(m);
    pixman_image_unref(solid);
    pixman_image_unref(canvas_image);
#endif
#ifdef FONTSHEET_HAVE_SDL2
    ratio("draw_string Tint vs SDL cached glyph surfaces", cs[0], cs[sdl_at], 3.0);
    for (SDL_Surface* g : glyphs) SDL_FreeSurface(g);
    SDL_FreeSurface(canvas);
#endif
    image_destroy(sheet);
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = false, blend_only = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) quick = true;
        if (std::strcmp(argv[i], "--blend") == 0) blend_only = true;
    }
    if (quick) rounds = 3;
    if (screen_res(TEXT_W, TEXT_H, 32, 1, SCREEN_REQUEST_NULL, 0) != 0) {
        std::fprintf(stderr, "no screen\n");
        return 1;
    }
    std::printf("image benchmarks: %d interleaved rounds, medians\n", rounds);
#ifndef FONTSHEET_HAVE_SDL2
    std::printf("built without SDL2: its contenders and the ratios against them are left out\n");
#endif
#ifndef FONTSHEET_HAVE_PIXMAN
    std::printf("built without pixman: its contenders and the ratios against them are left out\n");
#endif
    std::vector<uint32_t> sides = {256, 1024, 4096};
    if (!quick) sides.push_back(8192);
    if (!blend_only) {
        for (uint32_t side : sides) copy_case(side);
        for (uint32_t side : sides) {
            transparent_case(side, "runs", 64, 1.5, 0);
            transparent_case(side, "scattered", 1, 0, 10.0);
        }
        string_case();
    }
    for (uint32_t side : {1024u, 4096u}) blend_case(side);
    glyph_blocks_case(12, 16);
    glyph_blocks_case(24, 32);
    tint_string_case();
    std::printf("\nsummary (same run; ours against each baseline):\n");
    for (const std::string& l : summary.lines) std::printf("%s\n", l.c_str());
    std::printf("%d target(s) not met\n", summary.missed);
    screen_close();
    return 0;
}
