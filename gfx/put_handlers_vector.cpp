// SSE2 block handlers of image copy. They give the same bytes as the plain
// ones; the pixels left over at the end of a row go through scalar code.
#include <emmintrin.h>

#include <cstring>

#include "gfx/image.h"
#include "gfx/unaligned.h"

#define FS_SSE2 __attribute__((target("sse2")))

namespace {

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

// Rows are done in whole vectors; a row end that is not a whole vector is
// done as one more vector ending at the row's last pixel. Those pixels are
// processed twice, which gives the same bytes: each result depends only on the
// source pixel and the target pixel as it was, and a kept target pixel is not
// changed by the first pass. The last two vectors are both read before either
// is written, so no load waits on a store it partly overlaps.

FS_SSE2 void copy_bytes(const uint8_t* source, uint8_t* target, size_t bytes) {
    if (bytes < 16) {
        std::memcpy(target, source, bytes);
        return;
    }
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
    if (i < bytes) vstore(target + bytes - 16, vload(source + bytes - 16));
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

// The Transparent rule on 16 target bytes: `source` gives the matching source
// vector for a target byte offset, `apply` the new target vector.
struct Transparent1 {
    FS_SSE2 static __m128i source(const uint8_t* s, size_t at) { return vload(s + at); }
    FS_SSE2 static __m128i apply(__m128i v, __m128i t) {
        return select_target(_mm_cmpeq_epi8(v, _mm_setzero_si128()), t, v);
    }
};

struct Transparent2 {
    FS_SSE2 static __m128i source(const uint8_t* s, size_t at) { return vload(s + at); }
    FS_SSE2 static __m128i apply(__m128i v, __m128i t) {
        __m128i m = _mm_cmpeq_epi16(v, _mm_set1_epi16(static_cast<short>(MASK_COLOR_16)));
        return select_target(m, t, v);
    }
};

struct Transparent4 {
    FS_SSE2 static __m128i source(const uint8_t* s, size_t at) { return vload(s + at); }
    FS_SSE2 static __m128i apply(__m128i v, __m128i t) {
        v = _mm_and_si128(v, _mm_set1_epi32(0x00FFFFFF));
        __m128i m =
            _mm_cmpeq_epi32(v, _mm_set1_epi32(static_cast<int>(MASK_COLOR_32 & 0x00FFFFFFu)));
        return select_target(m, t, v);
    }
};

// One source byte per 4-byte target pixel: it becomes the pixel's alpha byte.
struct AlphaMask {
    FS_SSE2 static __m128i source(const uint8_t* s, size_t at) {
        const __m128i zero = _mm_setzero_si128();
        __m128i a = _mm_cvtsi32_si128(static_cast<int>(load_unaligned<uint32_t>(s + at / 4)));
        return _mm_unpacklo_epi16(zero, _mm_unpacklo_epi8(zero, a));
    }
    FS_SSE2 static __m128i apply(__m128i a, __m128i t) {
        return _mm_or_si128(_mm_and_si128(t, _mm_set1_epi32(0x00FFFFFF)), a);
    }
};

// One row of at least 16 target bytes.
template <typename Rule>
FS_SSE2 inline void vector_row(const uint8_t* s, uint8_t* t, size_t bytes) {
    const size_t last = bytes - 16;
    size_t i = 0;
    for (; i + 16 <= last; i += 16)
        vstore(t + i, Rule::apply(Rule::source(s, i), vload(t + i)));
    if (i == last) {
        vstore(t + last, Rule::apply(Rule::source(s, last), vload(t + last)));
    } else {
        __m128i a = Rule::apply(Rule::source(s, i), vload(t + i));
        __m128i b = Rule::apply(Rule::source(s, last), vload(t + last));
        vstore(t + i, a);
        vstore(t + last, b);
    }
}

void transparent_scalar(const uint8_t* s, uint8_t* t, int32_t width, int32_t bpp) {
    for (int32_t i = 0; i < width; ++i, s += bpp, t += bpp) {
        if (bpp == 1) {
            if (*s != MASK_COLOR_8) *t = *s;
        } else if (bpp == 2) {
            uint16_t v = load_unaligned<uint16_t>(s);
            if (v != MASK_COLOR_16) store_unaligned(t, v);
        } else {
            uint32_t v = load_unaligned<uint32_t>(s) & 0x00FFFFFFu;
            if (v != (MASK_COLOR_32 & 0x00FFFFFFu)) store_unaligned(t, v);
        }
    }
}

template <int Bpp, typename Rule>
FS_SSE2 void transparent_rows(const uint8_t* source, uint8_t* target, int32_t width,
                              int32_t height, int32_t source_pitch, int32_t target_pitch,
                              uint32_t, Blender, void*) {
    const size_t bytes = static_cast<size_t>(width) * Bpp;
    for (int32_t r = 0; r < height; ++r) {
        if (bytes < 16)
            transparent_scalar(source, target, width, Bpp);
        else
            vector_row<Rule>(source, target, bytes);
        source += source_pitch;
        target += target_pitch;
    }
}

FS_SSE2 void alpha_mask_4(const uint8_t* source, uint8_t* target, int32_t width, int32_t height,
                          int32_t source_pitch, int32_t target_pitch, uint32_t, Blender, void*) {
    for (int32_t r = 0; r < height; ++r) {
        if (width < 4) {
            for (int32_t i = 0; i < width; ++i) {
                uint32_t d = load_unaligned<uint32_t>(target + 4 * i);
                store_unaligned(target + 4 * i, (static_cast<uint32_t>(source[i]) << 24) | (d & 0x00FFFFFFu));
            }
        } else {
            vector_row<AlphaMask>(source, target, static_cast<size_t>(width) * 4);
        }
        source += source_pitch;
        target += target_pitch;
    }
}

}  // namespace

const PutHandlerTable put_copy_vector = {{copy_rows<1>, copy_rows<2>, nullptr, copy_rows<4>}};
const PutHandlerTable put_transparent_vector = {
    {transparent_rows<1, Transparent1>, transparent_rows<2, Transparent2>, nullptr,
     transparent_rows<4, Transparent4>}};
const PutHandlerTable put_alpha_vector = {{nullptr, nullptr, nullptr, alpha_mask_4}};
