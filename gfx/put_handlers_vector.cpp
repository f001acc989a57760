// SSE2 block handlers of image copy. They give the same bytes as the plain
// ones; the pixels left over at the end of a row go through scalar code.
#include <emmintrin.h>

#include <cstring>

#include "gfx/image.h"

#define FS_SSE2 __attribute__((target("sse2")))

namespace {

template <typename T>
inline T load(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
inline void store(uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

FS_SSE2 inline __m128i vload(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

FS_SSE2 inline void vstore(uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Where m is all ones keep t, elsewhere take s.
FS_SSE2 inline __m128i select_target(__m128i m, __m128i t, __m128i s) {
    return _mm_or_si128(_mm_and_si128(m, t), _mm_andnot_si128(m, s));
}

FS_SSE2 void copy_bytes(const uint8_t* source, uint8_t* target, size_t bytes) {
    size_t i = 0;
    for (; i + 64 <= bytes; i += 64) {
        __m128i a = vload(source + i), b = vload(source + i + 16);
        __m128i c = vload(source + i + 32), d = vload(source + i + 48);
        vstore(target + i, a);
        vstore(target + i + 16, b);
        vstore(target + i + 32, c);
        vstore(target + i + 48, d);
    }
    for (; i + 16 <= bytes; i += 16) vstore(target + i, vload(source + i));
    if (i < bytes) std::memcpy(target + i, source + i, bytes - i);
}

template <int Bpp>
FS_SSE2 void copy_rows(const uint8_t* source, uint8_t* target, int32_t width, int32_t height,
                       int32_t source_pitch, int32_t target_pitch, uint32_t, Blender, void*) {
    const size_t bytes = static_cast<size_t>(width) * Bpp;
    for (int32_t r = 0; r < height; ++r) {
        copy_bytes(source, target, bytes);
        source += source_pitch;
        target += target_pitch;
    }
}

FS_SSE2 void transparent_1(const uint8_t* source, uint8_t* target, int32_t width,
                           int32_t height, int32_t source_pitch, int32_t target_pitch, uint32_t,
                           Blender, void*) {
    const __m128i zero = _mm_setzero_si128();
    for (int32_t r = 0; r < height; ++r) {
        int32_t i = 0;
        for (; i + 16 <= width; i += 16) {
            __m128i s = vload(source + i);
            __m128i m = _mm_cmpeq_epi8(s, zero);
            int bits = _mm_movemask_epi8(m);
            if (bits == 0xFFFF) continue;
            if (bits == 0)
                vstore(target + i, s);
            else
                vstore(target + i, select_target(m, vload(target + i), s));
        }
        for (; i < width; ++i)
            if (source[i] != MASK_COLOR_8) target[i] = source[i];
        source += source_pitch;
        target += target_pitch;
    }
}

FS_SSE2 void transparent_2(const uint8_t* source, uint8_t* target, int32_t width,
                           int32_t height, int32_t source_pitch, int32_t target_pitch, uint32_t,
                           Blender, void*) {
    const __m128i mask = _mm_set1_epi16(static_cast<short>(MASK_COLOR_16));
    for (int32_t r = 0; r < height; ++r) {
        int32_t i = 0;
        for (; i + 8 <= width; i += 8) {
            __m128i s = vload(source + 2 * i);
            __m128i m = _mm_cmpeq_epi16(s, mask);
            int bits = _mm_movemask_epi8(m);
            if (bits == 0xFFFF) continue;
            if (bits == 0)
                vstore(target + 2 * i, s);
            else
                vstore(target + 2 * i, select_target(m, vload(target + 2 * i), s));
        }
        for (; i < width; ++i) {
            uint16_t s = load<uint16_t>(source + 2 * i);
            if (s != MASK_COLOR_16) store(target + 2 * i, s);
        }
        source += source_pitch;
        target += target_pitch;
    }
}

FS_SSE2 void transparent_4(const uint8_t* source, uint8_t* target, int32_t width,
                           int32_t height, int32_t source_pitch, int32_t target_pitch, uint32_t,
                           Blender, void*) {
    const __m128i colour_bits = _mm_set1_epi32(0x00FFFFFF);
    const __m128i mask = _mm_set1_epi32(static_cast<int>(MASK_COLOR_32 & 0x00FFFFFFu));
    for (int32_t r = 0; r < height; ++r) {
        int32_t i = 0;
        for (; i + 8 <= width; i += 8) {
            __m128i s0 = _mm_and_si128(vload(source + 4 * i), colour_bits);
            __m128i s1 = _mm_and_si128(vload(source + 4 * i + 16), colour_bits);
            __m128i m0 = _mm_cmpeq_epi32(s0, mask);
            __m128i m1 = _mm_cmpeq_epi32(s1, mask);
            int bits = _mm_movemask_epi8(_mm_packs_epi32(m0, m1));
            if (bits == 0xFFFF) continue;
            if (bits == 0) {
                vstore(target + 4 * i, s0);
                vstore(target + 4 * i + 16, s1);
                continue;
            }
            vstore(target + 4 * i, select_target(m0, vload(target + 4 * i), s0));
            vstore(target + 4 * i + 16, select_target(m1, vload(target + 4 * i + 16), s1));
        }
        for (; i + 4 <= width; i += 4) {
            __m128i s = _mm_and_si128(vload(source + 4 * i), colour_bits);
            __m128i m = _mm_cmpeq_epi32(s, mask);
            vstore(target + 4 * i, select_target(m, vload(target + 4 * i), s));
        }
        for (; i < width; ++i) {
            uint32_t s = load<uint32_t>(source + 4 * i) & 0x00FFFFFFu;
            if (s != (MASK_COLOR_32 & 0x00FFFFFFu)) store(target + 4 * i, s);
        }
        source += source_pitch;
        target += target_pitch;
    }
}

FS_SSE2 void alpha_mask_4(const uint8_t* source, uint8_t* target, int32_t width, int32_t height,
                          int32_t source_pitch, int32_t target_pitch, uint32_t, Blender, void*) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i colour_bits = _mm_set1_epi32(0x00FFFFFF);
    for (int32_t r = 0; r < height; ++r) {
        int32_t i = 0;
        for (; i + 16 <= width; i += 16) {
            __m128i s = vload(source + i);
            __m128i lo = _mm_unpacklo_epi8(zero, s);  // byte in the high half of each u16
            __m128i hi = _mm_unpackhi_epi8(zero, s);
            __m128i a[4] = {_mm_unpacklo_epi16(zero, lo), _mm_unpackhi_epi16(zero, lo),
                            _mm_unpacklo_epi16(zero, hi), _mm_unpackhi_epi16(zero, hi)};
            for (int k = 0; k < 4; ++k) {
                uint8_t* t = target + 4 * i + 16 * k;
                vstore(t, _mm_or_si128(_mm_and_si128(vload(t), colour_bits), a[k]));
            }
        }
        for (; i < width; ++i) {
            uint32_t d = load<uint32_t>(target + 4 * i);
            store(target + 4 * i, (static_cast<uint32_t>(source[i]) << 24) | (d & 0x00FFFFFFu));
        }
        source += source_pitch;
        target += target_pitch;
    }
}

}  // namespace

const PutHandlerTable put_copy_vector = {{copy_rows<1>, copy_rows<2>, nullptr, copy_rows<4>}};
const PutHandlerTable put_transparent_vector = {
    {transparent_1, transparent_2, nullptr, transparent_4}};
const PutHandlerTable put_alpha_vector = {{nullptr, nullptr, nullptr, alpha_mask_4}};
