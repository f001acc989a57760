// BMP loading and saving of 4096 x 4096 pictures against stb_image, SDL2 and a
// plain allocate-and-copy of the output (the floor). Each load benchmark gives
// a 4-byte image (or 4-channel buffer) from the same file bytes; ours reads the
// file (in the page cache), the peers take the bytes already in memory. The
// ratios are printed at the end, from the times measured in this run.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "gfx/bmp.h"
#include "gfx/image.h"
#include "gfx/screen.h"

namespace {

constexpr int32_t N = 4096;
using Bytes = std::vector<uint8_t>;

void put16(Bytes& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(Bytes& b, size_t at, uint32_t v) {
    put16(b, at, v);
    put16(b, at + 2, v >> 16);
}

// A bottom-up BMP with a 40-byte header (plus masks for 16 bits).
Bytes make_bmp(uint32_t bits, uint32_t compression, const Bytes& data) {
    uint32_t colours = bits <= 8 ? 1u << bits : 0;
    uint32_t masks = compression == 3 ? 12 : 0;
    uint32_t offset = 54 + masks + colours * 4;
    Bytes b(offset, 0);
    b[0] = 'B', b[1] = 'M';
    put32(b, 2, offset + static_cast<uint32_t>(data.size()));
    put32(b, 10, offset);
    put32(b, 14, 40);
    put32(b, 18, N);
    put32(b, 22, N);
    put16(b, 26, 1);
    put16(b, 28, bits);
    put32(b, 30, compression);
    put32(b, 34, static_cast<uint32_t>(data.size()));
    put32(b, 46, colours);
    if (compression == 3) put32(b, 54, 0xF800), put32(b, 58, 0x7E0), put32(b, 62, 0x1F);
    for (uint32_t i = 0; i < colours; ++i) put32(b, 54 + masks + 4 * i, (i * 0x010305u) & 0xFFFFFF);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

Bytes picture(const char* kind) {
    std::mt19937 rng(1);
    std::string k = kind;
    Bytes data;
    if (k == "rle8") {
        // Runs of 1 to 24 pixels, each row closed by an end-of-line code.
        for (int32_t y = 0; y < N; ++y) {
            for (int32_t x = 0; x < N;) {
                int32_t run = std::min<int32_t>(1 + rng() % 24, N - x);
                data.push_back(static_cast<uint8_t>(run));
                data.push_back(static_cast<uint8_t>(rng()));
                x += run;
            }
            data.push_back(0), data.push_back(0);
        }
        data.push_back(0), data.push_back(1);
        return make_bmp(8, 1, data);
    }
    uint32_t bits = static_cast<uint32_t>(std::atoi(kind));
    size_t stride = ((static_cast<size_t>(N) * bits + 31) / 32) * 4;
    data.resize(stride * N);
    for (auto& v : data) v = static_cast<uint8_t>(rng());
    return make_bmp(bits, bits == 16 ? 3 : 0, data);
}

struct Format {
    const char* name;
    Bytes file;
    std::string path;
};

std::vector<Format>& formats() {
    static std::vector<Format> all = [] {
        std::vector<Format> f;
        for (const char* k : {"32", "24", "16", "8", "4", "rle8"}) {
            Format x{k, picture(k), "/tmp/bench_bmp_" + std::string(k) + ".bmp"};
            FILE* out = std::fopen(x.path.c_str(), "wb");
            std::fwrite(x.file.data(), 1, x.file.size(), out);
            std::fclose(out);
            f.push_back(std::move(x));
        }
        return f;
    }();
    return all;
}

void ensure_screen() {
    if (!current_screen) screen_res(64, 64, 32, 1, SCREEN_REQUEST_NULL, 0);
}

void BM_load_ours(benchmark::State& state, const Format* f) {
    ensure_screen();
    for (auto _ : state) {
        Image img = image_create(N, N, 0xFF000000, 32, 0);
        if (image_load(f->path, img, nullptr) != 0) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(img);
        image_destroy(img);
    }
}

void BM_load_stb(benchmark::State& state, const Format* f) {
    for (auto _ : state) {
        int w, h, n;
        unsigned char* p = stbi_load_from_memory(f->file.data(), static_cast<int>(f->file.size()), &w, &h, &n, 4);
        if (!p) {
            state.SkipWithError("stb cannot read this file");
            break;
        }
        benchmark::DoNotOptimize(p);
        stbi_image_free(p);
    }
}

void BM_load_sdl(benchmark::State& state, const Format* f) {
    for (auto _ : state) {
        SDL_RWops* rw = SDL_RWFromConstMem(f->file.data(), static_cast<int>(f->file.size()));
        SDL_Surface* s = SDL_LoadBMP_RW(rw, 1);
        if (!s) {
            state.SkipWithError("SDL cannot read this file");
            break;
        }
        SDL_Surface* c = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_ARGB8888, 0);
        benchmark::DoNotOptimize(c);
        SDL_FreeSurface(c);
        SDL_FreeSurface(s);
    }
}

void BM_load_floor(benchmark::State& state) {
    const size_t bytes = static_cast<size_t>(N) * N * 4;
    std::vector<uint8_t> source(bytes, 0x5A);
    for (auto _ : state) {
        void* p = std::malloc(bytes);
        std::memcpy(p, source.data(), bytes);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}

Image save_source() {
    ensure_screen();
    static Image img = [] {
        Image i = image_create(N, N, 0x80402010, 32, 0);
        uint8_t* p = reinterpret_cast<uint8_t*>(i) + IMAGE_HEADER_SIZE;
        for (size_t k = 0; k < static_cast<size_t>(N) * N * 4; ++k) p[k] = static_cast<uint8_t>(k * 7);
        return i;
    }();
    return img;
}

void BM_save_ours(benchmark::State& state) {
    Image img = save_source();
    for (auto _ : state)
        if (image_save("/tmp/bench_bmp_save_ours.bmp", img, 0, nullptr) != 0) state.SkipWithError("save failed");
}

void BM_save_stb(benchmark::State& state) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(save_source()) + IMAGE_HEADER_SIZE;
    for (auto _ : state) stbi_write_bmp("/tmp/bench_bmp_save_stb.bmp", N, N, 4, p);
}

void BM_save_sdl(benchmark::State& state) {
    uint8_t* p = reinterpret_cast<uint8_t*>(save_source()) + IMAGE_HEADER_SIZE;
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(p, N, N, 32, N * 4, SDL_PIXELFORMAT_ARGB8888);
    for (auto _ : state) SDL_SaveBMP_RW(s, SDL_RWFromFile("/tmp/bench_bmp_save_sdl.bmp", "wb"), 1);
    SDL_FreeSurface(s);
}

// Keeps each benchmark's time per iteration for the ratio table.
class Collector : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> seconds;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (!r.error_occurred && r.iterations > 0)
                seconds[r.benchmark_name()] = r.real_accumulated_time / static_cast<double>(r.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    for (const Format& f : formats()) {
        std::string n = f.name;
        benchmark::RegisterBenchmark(("load_ours/" + n).c_str(), BM_load_ours, &f)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("load_stb/" + n).c_str(), BM_load_stb, &f)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("load_sdl/" + n).c_str(), BM_load_sdl, &f)->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("load_floor", BM_load_floor)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("save_ours", BM_save_ours)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("save_stb", BM_save_stb)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("save_sdl", BM_save_sdl)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);

    auto& t = collector.seconds;
    auto get = [&](const std::string& k) { return t.count(k) ? t[k] : 0.0; };
    std::printf("\nRatios (peer time / our time; above 1 means we are faster)\n");
    for (const Format& f : formats()) {
        std::string n = f.name;
        double ours = get("load_ours/" + n), stb = get("load_stb/" + n), sdl = get("load_sdl/" + n);
        if (ours <= 0) continue;
        double faster_peer = stb > 0 && (sdl <= 0 || stb < sdl) ? stb : sdl;
        std::printf("load %-5s  vs stb %6s  vs SDL %6s  vs faster peer %5.2fx (target 1.5)",
                    n.c_str(), stb > 0 ? std::to_string(stb / ours).substr(0, 5).c_str() : "n/a",
                    sdl > 0 ? std::to_string(sdl / ours).substr(0, 5).c_str() : "n/a", faster_peer / ours);
        if (n == "32" && get("load_floor") > 0)
            std::printf("  ours / floor %.2fx (target at most 1.5)", ours / get("load_floor"));
        std::printf("\n");
    }
    double save = get("save_ours");
    if (save > 0)
        std::printf("save 32     vs stb %.2fx  vs SDL %.2fx (target above 1 for both)\n",
                    get("save_stb") / save, get("save_sdl") / save);
    screen_close();
    return 0;
}
