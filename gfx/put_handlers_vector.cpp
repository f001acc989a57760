// SSE2 block handlers of image copy. They give the same bytes as the plain
// ones, also when source and target overlap (see BlockWalk).
#include <emmintrin.h>

#include <cstring>

#include "gfx/image.h"
#include "gfx/put_handlers_internal.h"
#include "gfx/unaligned.h"

#define FS_SSE2 __attribute__((target("sse2")))

namespace {

constexpr size_t VECTOR_BYTES = 16;
constexpr int ALL_LANES = 0xFFFF;  // _mm_movemask_epi8 of a vector of all ones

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

template <int Bpp>
void copy_rows(const uint8_t* source, uint8_t* target, int32_t width, int32_t height,
               int32_t source_pitch, int32_t target_pitch, uint32_t, Blender, void*) {
    // The C library's memmove is the fastest row copy there is for rows of
    // any length, and it is right for rows that overlap.
    const size_t bytes = static_cast<size_t>(width) * Bpp;
    BlockWalk walk = block_walk(source, target, height, source_pitch, target_pitch, bytes, bytes);
    for (int32_t r = 0; r < height; ++r) {
        std::memmove(walk.target, walk.source, bytes);
        walk.source += walk.source_step;
        walk.target += walk.target_step;
    }
}

// A rule computes the new value of 16 target bytes at byte offset `at` of a
// row. It returns false when the target stays as it is (nothing to store);
// the target is loaded only when the result depends on it.

// Transparent: a block of only mask-coloured pixels is skipped, a block without
// any is stored from the source alone.
template <int Bpp>
struct TransparentRule {
    FS_SSE2 static __m128i mask_of(__m128i v) {
        if constexpr (Bpp == 1) return _mm_cmpeq_epi8(v, _mm_setzero_si128());
        if constexpr (Bpp == 2)
            return _mm_cmpeq_epi16(v, _mm_set1_epi16(static_cast<short>(MASK_COLOR_16)));
        return _mm_cmpeq_epi32(v, _mm_set1_epi32(static_cast<int>(MASK_COLOR_32 & COLOUR_BYTES_32)));
    }
    FS_SSE2 static bool block(const uint8_t* s, const uint8_t* t, size_t at, __m128i* out) {
        __m128i v = vload(s + at);
        if constexpr (Bpp == 4) v = _mm_and_si128(v, _mm_set1_epi32(static_cast<int>(COLOUR_BYTES_32)));
        const __m128i m = mask_of(v);
        const int lanes = _mm_movemask_epi8(m);
        if (lanes == ALL_LANES) return false;
        *out = lanes == 0 ? v : select_target(m, vload(t + at), v);
        return true;
    }
    static void span(const uint8_t* s, uint8_t* t, size_t bytes, bool backward) {
        transparent_span<Bpp>(s, t, bytes / Bpp, backward);
    }
};

// One source byte per 4-byte target pixel: it becomes the pixel's alpha byte.
struct AlphaMaskRule {
    FS_SSE2 static bool block(const uint8_t* s, const uint8_t* t, size_t at, __m128i* out) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i a =
            _mm_cvtsi32_si128(static_cast<int>(load_unaligned<uint32_t>(s + at / 4)));
        const __m128i alpha = _mm_unpacklo_epi16(zero, _mm_unpacklo_epi8(zero, a));
        *out = _mm_or_si128(
            _mm_and_si128(vload(t + at), _mm_set1_epi32(static_cast<int>(COLOUR_BYTES_32))), alpha);
        return true;
    }
    static void span(const uint8_t* s, uint8_t* t, size_t bytes, bool) {
        for (size_t i = 0; i < bytes / 4; ++i) {
            const uint32_t d = load_unaligned<uint32_t>(t + 4 * i);
            store_unaligned(t + 4 * i, (static_cast<uint32_t>(s[i]) << 24) | (d & COLOUR_BYTES_32));
        }
    }
};

template <typename Rule>
FS_SSE2 inline void apply_block(const uint8_t* s, uint8_t* t, size_t at) {
    __m128i v;
    if (Rule::block(s, t, at, &v)) vstore(t + at, v);
}

// One row of at least 16 bytes from its start. A row end that is not a whole
// vector is done as one more vector ending at the row's last byte, computed
// together with the vector before it and stored after it: the pixels the two
// share get the same bytes from both, since each result depends only on the
// source and on the target as it was.
template <typename Rule>
FS_SSE2 inline void vector_row_forward(const uint8_t* s, uint8_t* t, size_t bytes) {
    const size_t last = bytes - VECTOR_BYTES;
    size_t i = 0;
    for (; i + VECTOR_BYTES <= last; i += VECTOR_BYTES) apply_block<Rule>(s, t, i);
    if (i == last) {
        apply_block<Rule>(s, t, last);
        return;
    }
    __m128i a, b;
    const bool store_a = Rule::block(s, t, i, &a);
    const bool store_b = Rule::block(s, t, last, &b);
    if (store_a) vstore(t + i, a);
    if (store_b) vstore(t + last, b);
}

// The same from the row's end, for a target that overlaps its source from
// above: the row start that is not a whole vector is the vector at offset 0.
template <typename Rule>
FS_SSE2 inline void vector_row_backward(const uint8_t* s, uint8_t* t, size_t bytes) {
    size_t end = bytes;
    for (; end >= 2 * VECTOR_BYTES; end -= VECTOR_BYTES)
        apply_block<Rule>(s, t, end - VECTOR_BYTES);
    if (end == VECTOR_BYTES) {
        apply_block<Rule>(s, t, 0);
        return;
    }
    __m128i a, b;
    const bool store_a = Rule::block(s, t, end - VECTOR_BYTES, &a);
    const bool store_b = Rule::block(s, t, 0, &b);
    if (store_a) vstore(t + end - VECTOR_BYTES, a);
    if (store_b) vstore(t, b);
}

// Rows of `target_row_bytes`; rows shorter than a vector go through scalar code.
template <typename Rule>
FS_SSE2 void vector_rows(const uint8_t* source, uint8_t* target, int32_t height,
                         int32_t source_pitch, int32_t target_pitch, size_t source_row_bytes,
                         size_t target_row_bytes) {
    BlockWalk walk = block_walk(source, target, height, source_pitch, target_pitch,
                                source_row_bytes, target_row_bytes);
    for (int32_t r = 0; r < height; ++r) {
        if (target_row_bytes < VECTOR_BYTES)
            Rule::span(walk.source, walk.target, target_row_bytes, walk.backward);
        else if (walk.backward)
            vector_row_backward<Rule>(walk.source, walk.target, target_row_bytes);
        else
            vector_row_forward<Rule>(walk.source, walk.target, target_row_bytes);
        walk.source += walk.source_step;
        walk.target += walk.target_step;
    }
}

template <int Bpp>
FS_SSE2 void transparent_rows(const uint8_t* source, uint8_t* target, int32_t width,
                              int32_t height, int32_t source_pitch, int32_t target_pitch,
                              uint32_t, Blender, void*) {
    const size_t bytes = static_cast<size_t>(width) * Bpp;
    vector_rows<TransparentRule<Bpp>>(source, target, height, source_pitch, target_pitch, bytes,
                                      bytes);
}

FS_SSE2 void alpha_mask_4(const uint8_t* source, uint8_t* target, int32_t width, int32_t height,
                          int32_t source_pitch, int32_t target_pitch, uint32_t, Blender, void*) {
    const size_t count = static_cast<size_t>(width);
    vector_rows<AlphaMaskRule>(source, target, height, source_pitch, target_pitch, count,
                               count * 4);
}

}  // namespace

const PutHandlerTable put_copy_vector = {{copy_rows<1>, copy_rows<2>, nullptr, copy_rows<4>}};
const PutHandlerTable put_transparent_vector = {
    {transparent_rows<1>, transparent_rows<2>, nullptr, transparent_rows<4>}};
const PutHandlerTable put_alpha_vector = {{nullptr, nullptr, nullptr, alpha_mask_4}};
