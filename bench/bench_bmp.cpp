// BMP loading and saving against stb_image, SDL2 and FreeImage (the last two
// where the build has them), and against the floors: malloc + memcpy of the output for
// loading, one write of the same bytes for saving.
//
// Every contender produces a 4-byte-per-pixel picture from the same file. Each
// peer is timed both from the bytes in memory and from the file (in the page
// cache), and the faster of the two counts. Every contender's pixels are
// checked against ours before anything is timed; a peer that cannot read a
// format, or reads it differently, is left out of that format's ratios.
//
// Contenders run interleaved: each round runs every contender once, in an order
// that turns from round to round, and the median of the rounds is reported.
// Scratch files live in a private temporary folder that is removed at the end.
//
// Usage: bench_bmp [rounds [kind]]   (kind: 32, 24, 16, 8, 4, rle8 or rle4 for that load
// only, or save for the 32-bit save only)
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image.h>
#include <stb_image_write.h>

#ifdef FONTSHEET_HAVE_SDL2
#define SDL_MAIN_HANDLED
#include <SDL2/SDL.h>
#endif
#ifdef FONTSHEET_HAVE_FREEIMAGE
#include <FreeImage.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "gfx/bmp/bmp.h"
#include "gfx/image/image.h"
#include "gfx/screen/screen.h"
#include "runtime/platform/platform.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

void put16(Bytes& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(Bytes& b, size_t at, uint32_t v) {
    put16(b, at, v);
    put16(b, at + 2, v >> 16);
}

// A bottom-up BMP with a 40-byte header (plus three masks for 16 bits: 5-6-5).
Bytes make_bmp(int32_t n, uint32_t bits, uint32_t compression, const Bytes& data) {
    const uint32_t colours = bits <= 8 ? 1u << bits : 0;
    const uint32_t masks = compression == 3 ? 12 : 0;
    const uint32_t offset = 54 + masks + colours * 4;
    Bytes b(offset, 0);
    b[0] = 'B', b[1] = 'M';
    put32(b, 2, offset + static_cast<uint32_t>(data.size()));
    put32(b, 10, offset);
    put32(b, 14, 40);
    put32(b, 18, static_cast<uint32_t>(n));
    put32(b, 22, static_cast<uint32_t>(n));
    put16(b, 26, 1);
    put16(b, 28, bits);
    put32(b, 30, compression);
    put32(b, 34, static_cast<uint32_t>(data.size()));
    put32(b, 46, colours);
    if (compression == 3) put32(b, 54, 0xF800), put32(b, 58, 0x7E0), put32(b, 62, 0x1F);
    for (uint32_t i = 0; i < colours; ++i)
        put32(b, 54 + masks + 4 * i, (i * 0x010305u + 0x203040u) & 0xFFFFFF);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// Random pixels; run-length files in runs of 1 to 24 pixels, every row closed.
Bytes picture(const std::string& kind, int32_t n) {
    std::mt19937 rng(1);
    Bytes data;
    if (kind == "rle8" || kind == "rle4") {
        const bool four = kind == "rle4";
        for (int32_t y = 0; y < n; ++y) {
            for (int32_t x = 0; x < n;) {
                const int32_t run = std::min<int32_t>(1 + static_cast<int32_t>(rng() % 24), n - x);
                data.push_back(static_cast<uint8_t>(run));
                data.push_back(static_cast<uint8_t>(rng()));
                x += run;
            }
            data.push_back(0), data.push_back(0);
        }
        data.push_back(0), data.push_back(1);
        return make_bmp(n, four ? 4 : 8, four ? 2 : 1, data);
    }
    const uint32_t bits = static_cast<uint32_t>(std::atoi(kind.c_str()));
    const size_t stride = ((static_cast<size_t>(n) * bits + 31) / 32) * 4;
    data.resize(stride * static_cast<size_t>(n));
    for (auto& v : data) v = static_cast<uint8_t>(rng());
    return make_bmp(n, bits, bits == 16 ? 3 : 0, data);
}

void write_file(const std::string& path, const Bytes& bytes) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
    std::fclose(out);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// ---------------------------------------------------------------------------
// Contenders. Each run produces a picture; `check` is given a pointer to its
// first pixel row (top row first), its pitch, and the channel order, before
// the picture is freed. In the timed runs `check` is null.

enum class Order { Bgra, Rgba };
using Check = std::function<void(const uint8_t* top_row, ptrdiff_t pitch, Order order)>;

struct Contender {
    std::string name;
    std::function<bool(const Check*)> run;  // false: this contender cannot read the file
    bool peer;
    bool usable = true;
    std::vector<double> seconds;
};

struct Case {
    std::string kind;
    int32_t n;
    Bytes file;
    std::string path;
};

bool load_ours(const Case& c, const Check* check) {
    Image img = image_create(c.n, c.n, 0xFF000000, 32, 0);
    if (!img) return false;
    const bool ok = image_load(c.path, img, nullptr) == 0;
    if (ok && check)
        (*check)(reinterpret_cast<uint8_t*>(img) + IMAGE_HEADER_SIZE, img->pitch, Order::Bgra);
    image_destroy(img);
    return ok;
}

bool stb_result(unsigned char* p, int w, const Check* check) {
    if (!p) return false;
    if (check) (*check)(p, static_cast<ptrdiff_t>(w) * 4, Order::Rgba);
    stbi_image_free(p);
    return true;
}

bool load_stb_memory(const Case& c, const Check* check) {
    int w = 0, h, ch;
    unsigned char* p = stbi_load_from_memory(c.file.data(), static_cast<int>(c.file.size()), &w, &h, &ch, 4);
    return stb_result(p, w, check);
}

bool load_stb_file(const Case& c, const Check* check) {
    int w = 0, h, ch;
    unsigned char* p = stbi_load(c.path.c_str(), &w, &h, &ch, 4);
    return stb_result(p, w, check);
}

#ifdef FONTSHEET_HAVE_SDL2
bool sdl_result(SDL_Surface* s, const Check* check) {
    if (!s) return false;
    SDL_Surface* argb = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(s);
    if (!argb) return false;
    if (check) (*check)(static_cast<const uint8_t*>(argb->pixels), argb->pitch, Order::Bgra);
    SDL_FreeSurface(argb);
    return true;
}

bool load_sdl_memory(const Case& c, const Check* check) {
    return sdl_result(SDL_LoadBMP_RW(SDL_RWFromConstMem(c.file.data(), static_cast<int>(c.file.size())), 1),
                      check);
}

bool load_sdl_file(const Case& c, const Check* check) {
    return sdl_result(SDL_LoadBMP(c.path.c_str()), check);
}
#endif

#ifdef FONTSHEET_HAVE_FREEIMAGE
bool freeimage_result(FIBITMAP* b, const Check* check) {
    if (!b) return false;
    FIBITMAP* b32 = FreeImage_GetBPP(b) == 32 ? b : FreeImage_ConvertTo32Bits(b);
    if (b32 != b) FreeImage_Unload(b);
    if (!b32) return false;
    if (check) {
        // FreeImage keeps rows bottom-up: the top row is the last scan line.
        const int h = static_cast<int>(FreeImage_GetHeight(b32));
        (*check)(FreeImage_GetScanLine(b32, h - 1), -static_cast<ptrdiff_t>(FreeImage_GetPitch(b32)),
                 Order::Bgra);
    }
    FreeImage_Unload(b32);
    return true;
}

bool load_freeimage_memory(const Case& c, const Check* check) {
    FIMEMORY* m = FreeImage_OpenMemory(const_cast<BYTE*>(c.file.data()), static_cast<DWORD>(c.file.size()));
    FIBITMAP* b = FreeImage_LoadFromMemory(FIF_BMP, m, 0);
    FreeImage_CloseMemory(m);
    return freeimage_result(b, check);
}

bool load_freeimage_file(const Case& c, const Check* check) {
    return freeimage_result(FreeImage_Load(FIF_BMP, c.path.c_str(), 0), check);
}
#endif

// The floor: a fresh buffer of the output's size, filled with one copy.
bool load_floor(const Case& c, const Bytes& source) {
    void* p = std::malloc(source.size());
    if (!p) return false;
    std::memcpy(p, source.data(), source.size());
    escape(p);
    std::free(p);
    (void)c;
    return true;
}

// ---------------------------------------------------------------------------
// Running

void add(std::vector<Contender>& all, std::string name, std::function<bool(const Check*)> run,
         bool peer) {
    all.push_back(Contender{std::move(name), std::move(run), peer, true, {}});
}

double time_once(const std::function<bool(const Check*)>& run, int repeat) {
    const auto t0 = Clock::now();
    for (int i = 0; i < repeat; ++i) run(nullptr);
    return std::chrono::duration<double>(Clock::now() - t0).count() / repeat;
}

void run_rounds(std::vector<Contender>& all, int rounds, int repeat) {
    for (int r = 0; r < rounds; ++r)
        for (size_t i = 0; i < all.size(); ++i) {
            Contender& c = all[(i + static_cast<size_t>(r)) % all.size()];
            if (c.usable) c.seconds.push_back(time_once(c.run, repeat));
        }
}

// Our pixels of the case, top row first, 4 bytes B, G, R, A each.
Bytes reference_pixels(const Case& c) {
    Bytes out(static_cast<size_t>(c.n) * c.n * 4);
    Check keep = [&](const uint8_t* top, ptrdiff_t pitch, Order) {
        for (int32_t y = 0; y < c.n; ++y)
            std::memcpy(out.data() + static_cast<size_t>(y) * c.n * 4, top + y * pitch, static_cast<size_t>(c.n) * 4);
    };
    if (!load_ours(c, &keep)) {
        std::fprintf(stderr, "our loader refused %s\n", c.kind.c_str());
        std::exit(1);
    }
    return out;
}

// True when the contender's colours (red, green, blue) are ours.
bool same_pixels(const Contender& k, const Case& c, const Bytes& want) {
    size_t wrong = 0;
    Check compare = [&](const uint8_t* top, ptrdiff_t pitch, Order order) {
        for (int32_t y = 0; y < c.n; ++y) {
            const uint8_t* row = top + y * pitch;
            const uint8_t* ref = want.data() + static_cast<size_t>(y) * c.n * 4;
            for (int32_t x = 0; x < c.n; ++x) {
                const uint8_t* p = row + 4 * x;
                const uint8_t* q = ref + 4 * x;
                const bool same = order == Order::Bgra ? p[0] == q[0] && p[1] == q[1] && p[2] == q[2]
                                                       : p[2] == q[0] && p[1] == q[1] && p[0] == q[2];
                wrong += !same;
            }
        }
    };
    if (!k.run(&compare)) return false;
    return wrong == 0;
}

std::string ratio_text(double r) {
    char b[32];
    std::snprintf(b, sizeof b, "%.2fx", r);
    return b;
}

struct LoadResult {
    std::string kind;
    int32_t n;
    double ours, best_peer, floor;
    std::string best_name;
};

LoadResult bench_load(const std::string& dir, const std::string& kind, int32_t n, int rounds) {
    Case c{kind, n, picture(kind, n), dir + "/load_" + kind + "_" + std::to_string(n) + ".bmp"};
    write_file(c.path, c.file);
    const Bytes want = reference_pixels(c);
    const int repeat = n <= 256 ? 50 : n <= 1024 ? 4 : 1;

    std::vector<Contender> all;
    add(all, "ours", [&](const Check* k) { return load_ours(c, k); }, false);
    add(all, "stb/memory", [&](const Check* k) { return load_stb_memory(c, k); }, true);
    add(all, "stb/file", [&](const Check* k) { return load_stb_file(c, k); }, true);
#ifdef FONTSHEET_HAVE_SDL2
    add(all, "SDL/memory", [&](const Check* k) { return load_sdl_memory(c, k); }, true);
    add(all, "SDL/file", [&](const Check* k) { return load_sdl_file(c, k); }, true);
#endif
#ifdef FONTSHEET_HAVE_FREEIMAGE
    add(all, "FreeImage/memory", [&](const Check* k) { return load_freeimage_memory(c, k); }, true);
    add(all, "FreeImage/file", [&](const Check* k) { return load_freeimage_file(c, k); }, true);
#endif
    add(all, "malloc+memcpy", [&](const Check*) { return load_floor(c, want); }, false);
    for (Contender& k : all) {
        if (!k.peer) continue;
        k.usable = same_pixels(k, c, want);
        if (!k.usable) std::printf("  %s %d: %s cannot read it or gives other pixels; left out\n",
                                   kind.c_str(), n, k.name.c_str());
    }
    run_rounds(all, rounds, repeat);

    LoadResult r{kind, n, 0, 0, 0, "none"};
    for (Contender& k : all) {
        if (!k.usable) continue;
        const double t = median(k.seconds);
        if (k.name == "ours") r.ours = t;
        else if (k.name == "malloc+memcpy") r.floor = t;
        else if (r.best_peer == 0 || t < r.best_peer) r.best_peer = t, r.best_name = k.name;
        std::printf("  load %-5s %5d^2  %-17s %9.3f ms\n", kind.c_str(), n, k.name.c_str(), t * 1e3);
    }
    std::remove(c.path.c_str());
    return r;
}

// ---------------------------------------------------------------------------
// Saving

struct SaveResult {
    double ours, freeimage, stb, sdl, floor;
};

SaveResult bench_save(const std::string& dir, int32_t n, int rounds) {
    Image img = image_create(n, n, 0x80402010, 32, 0);
    uint8_t* px = reinterpret_cast<uint8_t*>(img) + IMAGE_HEADER_SIZE;
    for (size_t k = 0; k < static_cast<size_t>(n) * n * 4; ++k) px[k] = static_cast<uint8_t>(k * 7 + (k >> 13));
    const std::string path = dir + "/save.bmp";
    const size_t bytes = 54 + static_cast<size_t>(n) * n * 4;

    // Check before timing: ours gives the header and the rows bottom-up.
    if (image_save(path, img, 0, nullptr) != 0) std::exit(1);
    {
        FILE* f = std::fopen(path.c_str(), "rb");
        Bytes got(bytes + 1);
        const size_t size = std::fread(got.data(), 1, got.size(), f);
        std::fclose(f);
        bool ok = size == bytes;
        for (int32_t y = 0; ok && y < n; ++y)
            ok = std::memcmp(got.data() + 54 + static_cast<size_t>(n - 1 - y) * n * 4,
                             px + static_cast<size_t>(y) * img->pitch, static_cast<size_t>(n) * 4) == 0;
        if (!ok) {
            std::fprintf(stderr, "our saved file is not the image\n");
            std::exit(1);
        }
    }
    Bytes one_write(bytes, 0x5A);
    std::vector<Contender> all;
    add(all, "ours", [&](const Check*) { return image_save(path, img, 0, nullptr) == 0; }, false);
    add(all, "stb", [&](const Check*) { return stbi_write_bmp(path.c_str(), n, n, 4, px) != 0; }, true);
#ifdef FONTSHEET_HAVE_SDL2
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(px, n, n, 32, static_cast<int>(img->pitch),
                                                              SDL_PIXELFORMAT_ARGB8888);
    add(all, "SDL", [&](const Check*) { return SDL_SaveBMP(surface, path.c_str()) == 0; }, true);
#endif
#ifdef FONTSHEET_HAVE_FREEIMAGE
    FIBITMAP* fi = FreeImage_ConvertFromRawBits(px, n, n, static_cast<int>(img->pitch), 32, 0xFF0000, 0xFF00,
                                                0xFF, TRUE);
    add(all, "FreeImage", [&](const Check*) { return FreeImage_Save(FIF_BMP, fi, path.c_str(), 0) != 0; },
                   true);
#endif
    add(all, "one write", [&](const Check*) {
                       FILE* f = std::fopen(path.c_str(), "wb");
                       if (!f) return false;
                       std::setvbuf(f, nullptr, _IONBF, 0);
                       const bool ok = std::fwrite(one_write.data(), 1, bytes, f) == bytes;
                       return std::fclose(f) == 0 && ok;
                   },
                   false);
    run_rounds(all, rounds, 1);
    SaveResult r{0, 0, 0, 0, 0};
    for (Contender& k : all) {
        const double t = median(k.seconds);
        std::printf("  save 32 %5d^2  %-10s %9.3f ms\n", n, k.name.c_str(), t * 1e3);
        if (k.name == "ours") r.ours = t;
        else if (k.name == "stb") r.stb = t;
        else if (k.name == "SDL") r.sdl = t;
        else if (k.name == "FreeImage") r.freeimage = t;
        else r.floor = t;
    }
#ifdef FONTSHEET_HAVE_FREEIMAGE
    FreeImage_Unload(fi);
#endif
#ifdef FONTSHEET_HAVE_SDL2
    SDL_FreeSurface(surface);
#endif
    image_destroy(img);
    std::remove(path.c_str());
    return r;
}

// What a new image costs: create with a fill colour, and destroy.
// Seconds per create + load of ours alone, rounds back to back (median). On a
// virtual machine whose memory balloon hands free memory back to its host
// (virtio free page reporting), a large block that has lain free for a few
// seconds costs a fault in the host for every page when it is touched again.
// The interleaved rounds at 8192^2 are seconds apart and pay that; these do not.
double ours_alone(const std::string& dir, const std::string& kind, int32_t n, int rounds) {
    Case c{kind, n, picture(kind, n), dir + "/alone_" + kind + "_" + std::to_string(n) + ".bmp"};
    write_file(c.path, c.file);
    const int repeat = n <= 256 ? 50 : n <= 1024 ? 4 : 1;
    const std::function<bool(const Check*)> run = [&c](const Check* k) { return load_ours(c, k); };
    time_once(run, repeat);
    std::vector<double> t;
    for (int r = 0; r < rounds; ++r) t.push_back(time_once(run, repeat));
    std::remove(c.path.c_str());
    return median(t);
}

double bench_create(int32_t n, int rounds) {
    std::vector<double> t;
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = Clock::now();
        Image img = image_create(n, n, 0xFF000000, 32, 0);
        image_destroy(img);
        t.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return median(t);
}

// A new folder under the system's temporary folder, named with the process id
// and open to its owner only; empty when none can be made.
std::string make_scratch_folder() {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) return "";
    const std::string stem = "fs-bench-bmp-" + std::to_string(platform_process_id()) + "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path dir = base / (stem + std::to_string(attempt));
        if (!fs::create_directory(dir, ec)) {
            if (ec) return "";
            continue;  // already there: another run's
        }
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
        return dir.string();
    }
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const std::string only = argc > 2 ? argv[2] : "";
    if (screen_res(64, 64, 32, 1, SCREEN_REQUEST_NULL, 0) != 0) {
        std::fprintf(stderr, "no screen\n");
        return 1;
    }
    const std::string dir = make_scratch_folder();
    if (dir.empty()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
#ifdef FONTSHEET_HAVE_FREEIMAGE
    FreeImage_Initialise(FALSE);
#endif

    std::printf("Vector level: %s (%d-bit build; FONTSHEET_CPU=plain|sse2|ssse3 lowers it)\n",
                cpu_level_name(cpu_level()),
                static_cast<int>(sizeof(void*) * 8));
#ifndef FONTSHEET_HAVE_SDL2
    std::printf("Built without SDL2: left out of the ratios\n");
#endif
#ifndef FONTSHEET_HAVE_FREEIMAGE
    std::printf("Built without FreeImage: left out of the ratios\n");
#endif
    std::printf("Create + load, 4096^2, every depth (%d interleaved rounds, medians)\n", rounds);
    std::vector<LoadResult> loads;
    for (const char* kind : {"32", "24", "16", "8", "4", "rle8", "rle4"})
        if (only.empty() || only == kind) loads.push_back(bench_load(dir, kind, 4096, rounds));
    if (only == "save") {
        const SaveResult save = bench_save(dir, 4096, rounds);
        std::printf("save 32   one write / ours %.2fx  stb / ours %.2fx\n", save.floor / save.ours,
                    save.stb / save.ours);
    }
    if (!only.empty()) {
        for (const LoadResult& r : loads)
            std::printf("load %-5s fastest peer (%s) / ours %.2fx  malloc+memcpy / ours %.2fx\n", r.kind.c_str(),
                        r.best_name.c_str(), r.best_peer / r.ours, r.floor / r.ours);
        std::filesystem::remove_all(dir);
        screen_close();
        return 0;
    }
    std::printf("\nCreate + load, 32 and 24 bits, by size\n");
    std::vector<LoadResult> scaling;
    for (int32_t n : {256, 1024, 4096, 8192})
        for (const char* kind : {"32", "24"}) scaling.push_back(bench_load(dir, kind, n, n == 8192 ? 3 : rounds));
    std::vector<std::pair<int32_t, double>> alone;
    for (int32_t n : {256, 1024, 4096, 8192}) alone.emplace_back(n, ours_alone(dir, "32", n, rounds));
    std::printf("\nSave\n");
    const SaveResult save = bench_save(dir, 4096, rounds);
    const double create = bench_create(4096, rounds);

    std::printf("\nRatios (above 1: ours is faster)\n");
    for (const LoadResult& r : loads) {
        std::printf("load %-5s fastest peer (%s) / ours %s (target 3)  malloc+memcpy / ours %s (target 1)\n",
                    r.kind.c_str(), r.best_name.c_str(),
                    r.best_peer > 0 ? ratio_text(r.best_peer / r.ours).c_str() : "n/a",
                    ratio_text(r.floor / r.ours).c_str());
    }
    std::printf("save 32   FreeImage / ours %s (target 1)  one write / ours %s (target 1/1.1 = 0.91)"
                "  stb / ours %s  SDL / ours %s\n",
                save.freeimage > 0 ? ratio_text(save.freeimage / save.ours).c_str() : "n/a",
                ratio_text(save.floor / save.ours).c_str(), ratio_text(save.stb / save.ours).c_str(),
                save.sdl > 0 ? ratio_text(save.sdl / save.ours).c_str() : "n/a");
    std::printf("\nCost per pixel of create + load (linear in pixels: the same at every size)\n");
    for (const LoadResult& r : scaling)
        std::printf("  %-3s %5d^2  %6.2f ns per pixel\n", r.kind.c_str(), r.n,
                    r.ours * 1e9 / (static_cast<double>(r.n) * r.n));
    std::printf("The same, 32 bits, ours alone in rounds back to back (no seconds-long peer rounds between)\n");
    for (const auto& [n, seconds] : alone)
        std::printf("  32  %5d^2  %6.2f ns per pixel\n", n, seconds * 1e9 / (static_cast<double>(n) * n));
    std::printf("\nimage_create of 4096^2 alone (allocation and fill): %.3f ms; "
                "the 32-bit create + load: %.3f ms\n",
                create * 1e3, loads[0].ours * 1e3);

#ifdef FONTSHEET_HAVE_FREEIMAGE
    FreeImage_DeInitialise();
#endif
    std::filesystem::remove_all(dir);
    screen_close();
    return 0;
}
