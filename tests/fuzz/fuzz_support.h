// What the fuzz targets share: reading values from the input, a deterministic
// pixel source steered by it, a Null screen of a given depth, pixel access by
// depth, and a scratch file name of this process.
#pragma once

#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "gfx/screen/screen.h"

namespace fuzzsupport {

// Values taken from the front of the input; zeros once it is used up.
struct Input {
    const uint8_t* data;
    size_t size;

    template <typename T>
    T take() {
        T v{};
        const size_t n = size < sizeof v ? size : sizeof v;
        std::memcpy(&v, data, n);
        data += n;
        size -= n;
        return v;
    }
    uint32_t below(uint32_t n) { return n ? take<uint8_t>() % n : 0; }

    // Half the time a float of any bit pattern (NaN, infinities and huge values
    // included), otherwise a small one in halves so that rounding is exercised.
    float position() {
        const uint8_t kind = take<uint8_t>();
        if (kind & 1) return take<float>();
        return static_cast<float>(take<int8_t>()) / 2.0f;
    }
};

// xorshift32: the same pixels for the same input.
struct Noise {
    uint32_t state;
    explicit Noise(uint32_t seed) : state(seed ? seed : 0x9E3779B9u) {}
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

// Rounding half away from zero of a float, in double; false when the result
// is not an int32 value.
inline bool model_round(float v, int64_t origin, int64_t* out) {
    const double d = v;
    const double r = (d > 0 ? std::trunc(d + 0.5) : std::trunc(d - 0.5)) + static_cast<double>(origin);
    if (!(r >= -2147483648.0 && r <= 2147483647.0)) return false;
    *out = static_cast<int64_t>(r);
    return true;
}

inline bool same_float(float a, float b) {
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

// A Null screen width x height of the given depth, kept open between inputs
// of the same depth; false when it cannot be opened.
inline bool open_null_screen(int32_t width, int32_t height, int32_t depth) {
    if (current_screen && current_screen->width == width && current_screen->height == height &&
        current_screen->depth == depth)
        return true;
    screen_close();
    return screen_res(width, height, depth, 1, SCREEN_REQUEST_NULL, 0) == 0;
}

// No view on the screen, or half the time one with corners near it (-128 to
// 127), absolute or relative to the screen, as the input says.
inline void take_screen_view(Input& in) {
    set_view(VIEW_RESET_CORNER, VIEW_RESET_CORNER, VIEW_RESET_CORNER, VIEW_RESET_CORNER, 0, 0, 0);
    if (in.take<uint8_t>() & 1) {
        int32_t c[4];
        for (int32_t& v : c) v = in.take<int8_t>();
        const uint32_t absolute = in.take<uint8_t>() & 1u;
        set_view(c[0], c[1], c[2], c[3], 0, 0, 0xC0000000u | absolute);
    }
}

// One pixel of bpp bytes (1, 2 or 4), in the machine's byte order.
inline uint32_t read_px(const uint8_t* p, int32_t bpp) {
    uint32_t v = 0;
    std::memcpy(&v, p, static_cast<size_t>(bpp));
    return v;
}
inline void write_px(uint8_t* p, int32_t bpp, uint32_t v) { std::memcpy(p, &v, static_cast<size_t>(bpp)); }

// Stops the run where a property does not hold.
inline void check(bool ok) {
    if (!ok) __builtin_trap();
}

// A file name in /tmp for this target and process: parallel fuzz jobs do not
// share their scratch files.
inline std::string scratch_path(const char* target, const char* suffix) {
    return std::string("/tmp/") + target + "-" + std::to_string(getpid()) + suffix;
}

}  // namespace fuzzsupport
