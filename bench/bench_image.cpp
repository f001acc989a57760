// Image copy and string drawing against baselines measured in the same run:
// memcpy of the same rows, SDL2's plain and colour-key blits. A summary of
// ratios follows the table.
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "gfx/image.h"
#include "gfx/screen.h"

namespace {

constexpr int32_t SIDE = 1024;
constexpr uint32_t MAGENTA = 0xFFFF00FFu;

uint32_t* row(Image im, int32_t y) {
    return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(im) + IMAGE_HEADER_SIZE +
                                       static_cast<size_t>(y) * im->pitch);
}

// Pixels with `share` of them magenta, either one by one or in runs.
void fill_source(Image im, double share, bool runs, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    for (uint32_t y = 0; y < im->height; ++y) {
        uint32_t* p = row(im, y);
        for (uint32_t x = 0; x < im->width;) {
            uint32_t len = runs ? 1 + rng() % 32 : 1;
            bool mask = u(rng) < share;
            for (uint32_t k = 0; k < len && x < im->width; ++k, ++x)
                p[x] = mask ? MAGENTA : (0xFF000000u | (rng() & 0xFFFFFF));
        }
    }
}

SDL_Surface* surface_of(Image im) {
    return SDL_CreateRGBSurfaceWithFormatFrom(reinterpret_cast<uint8_t*>(im) + IMAGE_HEADER_SIZE,
                                              im->width, im->height, 32, im->pitch,
                                              SDL_PIXELFORMAT_ARGB8888);
}

struct Pair {
    Image source = nullptr, target = nullptr;
};

Pair make_images(double share = 0, bool runs = false) {
    Pair p;
    p.source = image_create(SIDE, SIDE, 0, 32, 0);
    p.target = image_create(SIDE, SIDE, 0xFF204060u, 32, 0);
    fill_source(p.source, share, runs, 7);
    return p;
}

void release(Pair& p) {
    image_destroy(p.source);
    image_destroy(p.target);
}

void per_iteration(benchmark::State& state, double items) {
    state.counters["items"] = items;
    state.SetItemsProcessed(static_cast<int64_t>(static_cast<double>(state.iterations()) * items));
}

void BM_CopyImagePut(benchmark::State& state) {
    Pair p = make_images();
    for (auto _ : state) {
        image_put(p.target, 0, 0, p.source, PUT_NO_RECT, PUT_NO_RECT, PUT_NO_RECT, PUT_NO_RECT, 0,
                  1, put_copy, -1, nullptr, nullptr);
        benchmark::ClobberMemory();
    }
    per_iteration(state, double(SIDE) * SIDE);
    release(p);
}

void BM_CopyMemcpy(benchmark::State& state) {
    Pair p = make_images();
    for (auto _ : state) {
        for (int32_t y = 0; y < SIDE; ++y) std::memcpy(row(p.target, y), row(p.source, y), SIDE * 4);
        benchmark::ClobberMemory();
    }
    per_iteration(state, double(SIDE) * SIDE);
    release(p);
}

void BM_CopySdl(benchmark::State& state) {
    Pair p = make_images();
    SDL_Surface* s = surface_of(p.source);
    SDL_Surface* t = surface_of(p.target);
    SDL_SetSurfaceBlendMode(s, SDL_BLENDMODE_NONE);
    for (auto _ : state) {
        SDL_BlitSurface(s, nullptr, t, nullptr);
        benchmark::ClobberMemory();
    }
    per_iteration(state, double(SIDE) * SIDE);
    SDL_FreeSurface(s);
    SDL_FreeSurface(t);
    release(p);
}

void BM_TransparentImagePut(benchmark::State& state) {
    Pair p = make_images(0.3, state.range(0) != 0);
    for (auto _ : state) {
        image_put(p.target, 0, 0, p.source, PUT_NO_RECT, PUT_NO_RECT, PUT_NO_RECT, PUT_NO_RECT, 0,
                  0, put_transparent, -1, nullptr, nullptr);
        benchmark::ClobberMemory();
    }
    per_iteration(state, double(SIDE) * SIDE);
    release(p);
}

void BM_TransparentSdl(benchmark::State& state) {
    Pair p = make_images(0.3, state.range(0) != 0);
    SDL_Surface* s = surface_of(p.source);
    SDL_Surface* t = surface_of(p.target);
    SDL_SetSurfaceBlendMode(s, SDL_BLENDMODE_NONE);
    SDL_SetColorKey(s, SDL_TRUE, 0xFF00FF);
    for (auto _ : state) {
        SDL_BlitSurface(s, nullptr, t, nullptr);
        benchmark::ClobberMemory();
    }
    per_iteration(state, double(SIDE) * SIDE);
    SDL_FreeSurface(s);
    SDL_FreeSurface(t);
    release(p);
}

// Text: 18 lines of 51 glyphs of 10 x 16 on the 512 x 288 screen.
constexpr int32_t CELL_W = 10, CELL_H = 16, LINES = 18, PER_LINE = 51;

Image make_sheet() {
    Image sheet = image_create(96 * CELL_W, CELL_H + 1, MAGENTA, 32, 0);
    std::mt19937 rng(3);
    for (int32_t y = 1; y <= CELL_H; ++y) {
        uint32_t* p = row(sheet, y);
        for (int32_t x = 0; x < 96 * CELL_W; ++x)
            p[x] = (rng() % 100 < 60) ? MAGENTA : 0xFFFFFFFFu;
    }
    uint8_t* h = reinterpret_cast<uint8_t*>(row(sheet, 0));
    h[0] = 0;
    h[1] = 32;
    h[2] = 127;
    std::memset(h + 3, CELL_W, 96);
    return sheet;
}

std::vector<std::string> sample_lines() {
    std::vector<std::string> lines;
    for (int32_t l = 0; l < LINES; ++l) {
        std::string s;
        for (int32_t i = 0; i < PER_LINE; ++i) s += static_cast<char>(32 + (l * 7 + i * 13) % 96);
        lines.push_back(s);
    }
    return lines;
}

void BM_DrawString(benchmark::State& state) {
    Image sheet = make_sheet();
    auto lines = sample_lines();
    for (auto _ : state) {
        for (int32_t l = 0; l < LINES; ++l)
            draw_string(nullptr, 0, static_cast<float>(l * CELL_H), 0x80000004u, &lines[l], 0,
                        sheet, 0, put_transparent, nullptr, nullptr);
        benchmark::ClobberMemory();
    }
    per_iteration(state, double(LINES) * PER_LINE);
    image_destroy(sheet);
}

void BM_DrawStringSdl(benchmark::State& state) {
    Image sheet = make_sheet();
    auto lines = sample_lines();
    SDL_Surface* glyphs = SDL_CreateRGBSurfaceWithFormatFrom(
        reinterpret_cast<uint8_t*>(row(sheet, 1)), 96 * CELL_W, CELL_H, 32, sheet->pitch,
        SDL_PIXELFORMAT_ARGB8888);
    SDL_SetSurfaceBlendMode(glyphs, SDL_BLENDMODE_NONE);
    SDL_SetColorKey(glyphs, SDL_TRUE, 0xFF00FF);
    SDL_Surface* screen = SDL_CreateRGBSurfaceWithFormat(0, 512, 288, 32, SDL_PIXELFORMAT_ARGB8888);
    for (auto _ : state) {
        for (int32_t l = 0; l < LINES; ++l) {
            int32_t x = 0;
            for (unsigned char c : lines[l]) {
                SDL_Rect src{(c - 32) * CELL_W, 0, CELL_W, CELL_H};
                SDL_Rect dst{x, l * CELL_H, CELL_W, CELL_H};
                SDL_BlitSurface(glyphs, &src, screen, &dst);
                x += CELL_W;
            }
        }
        benchmark::ClobberMemory();
    }
    per_iteration(state, double(LINES) * PER_LINE);
    SDL_FreeSurface(glyphs);
    SDL_FreeSurface(screen);
    image_destroy(sheet);
}

BENCHMARK(BM_CopyImagePut);
BENCHMARK(BM_CopyMemcpy);
BENCHMARK(BM_CopySdl);
BENCHMARK(BM_TransparentImagePut)->Arg(0)->Arg(1);
BENCHMARK(BM_TransparentSdl)->Arg(0)->Arg(1);
BENCHMARK(BM_DrawString);
BENCHMARK(BM_DrawStringSdl);

// Keeps each run's items per second for the summary.
class RateReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> rates;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            auto it = r.counters.find("items");
            if (r.error_occurred || it == r.counters.end() || r.real_accumulated_time <= 0)
                continue;
            rates[r.benchmark_name()] =
                it->second.value * static_cast<double>(r.iterations) / r.real_accumulated_time;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

void ratio(const RateReporter& rep, const char* what, const std::string& ours,
           const std::string& base, double target) {
    auto a = rep.rates.find(ours), b = rep.rates.find(base);
    if (a == rep.rates.end() || b == rep.rates.end()) return;
    std::printf("%-44s %9.1f M/s vs %9.1f M/s  ratio %.2f", what, a->second / 1e6,
                b->second / 1e6, a->second / b->second);
    if (target > 0)
        std::printf(" (target at least %.2f: %s)", target,
                    a->second / b->second >= target ? "met" : "NOT met");
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (screen_res(512, 288, 32, 1, SCREEN_REQUEST_NULL, 0) != 0) {
        std::fprintf(stderr, "no screen\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    RateReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    std::printf("\nsummary (ours vs baseline, same run):\n");
    ratio(rep, "copy 1024x1024 vs memcpy", "BM_CopyImagePut", "BM_CopyMemcpy", 0.90);
    ratio(rep, "copy 1024x1024 vs SDL_BlitSurface", "BM_CopyImagePut", "BM_CopySdl", 0);
    ratio(rep, "transparent 30% scattered vs SDL colour key", "BM_TransparentImagePut/0",
          "BM_TransparentSdl/0", 0);
    ratio(rep, "transparent 30% in runs vs SDL colour key", "BM_TransparentImagePut/1",
          "BM_TransparentSdl/1", 0);
    ratio(rep, "draw_string glyphs vs SDL colour-key blits", "BM_DrawString", "BM_DrawStringSdl",
          2.0);
    for (const char* name : {"BM_TransparentImagePut/0", "BM_TransparentImagePut/1"}) {
        auto it = rep.rates.find(name);
        if (it != rep.rates.end())
            std::printf("%-44s %9.3f Gpixel/s (target at least 3.0: %s)\n", name,
                        it->second / 1e9, it->second >= 3e9 ? "met" : "NOT met");
    }
    screen_close();
    benchmark::Shutdown();
    return 0;
}
