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

// Blocks at least this large are copied with non-temporal stores: they are far
// larger than the caches, so writing around them saves reading every target
// line in first and leaves the cached data of others alone.
constexpr size_t STREAM_COPY_MIN_BYTES = size_t{24} << 20;
constexpr uintptr_t VECTOR_ALIGN_MASK = VECTOR_BYTES - 1;

// One row with non-temporal stores to 16-byte-aligned target addresses; the
// unaligned head and the tail are ordinary copies.
FS_SSE2 void stream_row(uint8_t* t, const uint8_t* s, size_t bytes) {
    size_t head = (VECTOR_BYTES - (reinterpret_cast<uintptr_t>(t) & VECTOR_ALIGN_MASK)) & VECTOR_ALIGN_MASK;
    if (head > bytes) head = bytes;
    std::memcpy(t, s, head);
    size_t i = head;
    for (; i + 4 * VECTOR_BYTES <= bytes; i += 4 * VECTOR_BYTES) {
        const __m128i a = vload(s + i), b = vload(s + i + 16);
        const __m128i c = vload(s + i + 32), d = vload(s + i + 48);
        _mm_stream_si128(reinterpret_cast<__m128i*>(t + i), a);
        _mm_stream_si128(reinterpret_cast<__m128i*>(t + i + 16), b);
        _mm_stream_si128(reinterpret_cast<__m128i*>(t + i + 32), c);
        _mm_stream_si128(reinterpret_cast<__m128i*>(t + i + 48), d);
    }
    for (; i + VECTOR_BYTES <= bytes; i += VECTOR_BYTES)
        _mm_stream_si128(reinterpret_cast<__m128i*>(t + i), vload(s + i));
    std::memcpy(t + i, s + i, bytes - i);
}

template <int Bpp>
FS_SSE2 void copy_rows(const uint8_t* source, uint8_t* target, int32_t width, int32_t height,
                       int32_t source_pitch, int32_t target_pitch, uint32_t, Blender, void*) {
    const size_t bytes = static_cast<size_t>(width) * Bpp;
    const size_t total = bytes * static_cast<size_t>(height);
    // Rows that follow each other without padding are one range: one memmove,
    // which also picks the C library's own way for large sizes.
    if (static_cast<size_t>(source_pitch) == bytes && static_cast<size_t>(target_pitch) == bytes) {
        std::memmove(target, source, total);
        return;
    }
    BlockWalk walk = block_walk(source, target, height, source_pitch, target_pitch, bytes, bytes);
    if (walk.disjoint && total >= STREAM_COPY_MIN_BYTES) {
        for (int32_t r = 0; r < height; ++r) {
            stream_row(walk.target, walk.source, bytes);
            walk.source += walk.source_step;
            walk.target += walk.target_step;
        }
        _mm_sfence();
        return;
    }
    // Otherwise memmove per row: the C library's copy is the fastest there is
    // for rows of any length, and it is right for rows that overlap.
    for (int32_t r = 0; r < height; ++r) {
        std::memmove(walk.target, walk.source, bytes);
        walk.source += walk.source_step;
        walk.target += walk.target_step;
    }
}

// A rule computes the new value of the 16 target bytes at byte offset `at` of
// a row.

// Transparent: source and target merged without branches (a branch per block
// would be mispredicted on scattered mask pixels).
template <int Bpp>
struct TransparentRule {
    FS_SSE2 static __m128i mask_of(__m128i v) {
        if constexpr (Bpp == 1) return _mm_cmpeq_epi8(v, _mm_setzero_si128());
        if constexpr (Bpp == 2)
            return _mm_cmpeq_epi16(v, _mm_set1_epi16(static_cast<short>(MASK_COLOR_16)));
        return _mm_cmpeq_epi32(v, _mm_set1_epi32(static_cast<int>(MASK_COLOR_32 & COLOUR_BYTES_32)));
    }
    // The source bytes a drawn pixel gets: a 4-byte pixel loses its alpha byte.
    FS_SSE2 static __m128i value(__m128i v) {
        if constexpr (Bpp == 4) return _mm_and_si128(v, _mm_set1_epi32(static_cast<int>(COLOUR_BYTES_32)));
        return v;
    }
    FS_SSE2 static __m128i block(const uint8_t* s, const uint8_t* t, size_t at) {
        const __m128i v = value(vload(s + at));
        return select_target(mask_of(v), vload(t + at), v);
    }
};

// One source byte per 4-byte target pixel: it becomes the pixel's alpha byte.
struct AlphaMaskRule {
    FS_SSE2 static __m128i block(const uint8_t* s, const uint8_t* t, size_t at) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i a =
            _mm_cvtsi32_si128(static_cast<int>(load_unaligned<uint32_t>(s + at / 4)));
        const __m128i alpha = _mm_unpacklo_epi16(zero, _mm_unpacklo_epi8(zero, a));
        return _mm_or_si128(
            _mm_and_si128(vload(t + at), _mm_set1_epi32(static_cast<int>(COLOUR_BYTES_32))), alpha);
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
    vstore(t + at, Rule::block(s, t, at));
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
    const __m128i a = Rule::block(s, t, i);
    const __m128i b = Rule::block(s, t, last);
    vstore(t + i, a);
    vstore(t + last, b);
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
    const __m128i a = Rule::block(s, t, end - VECTOR_BYTES);
    const __m128i b = Rule::block(s, t, 0);
    vstore(t + end - VECTOR_BYTES, a);
    vstore(t, b);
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

// Blocks at least this large are beyond the caches: there a run of 64 bytes
// that is all mask colour is skipped, which saves reading and writing back its
// target lines. Smaller blocks are merged without that branch, which costs
// less than the branches mispredicted on mask pixels that come in runs.
constexpr size_t SKIP_RUNS_MIN_BYTES = size_t{2} << 20;

// A Transparent row of at least 16 bytes from its start, 64 bytes at a time.
// All four source and target vectors are read before any is stored.
template <int Bpp, bool SkipRuns>
FS_SSE2 inline void transparent_row_forward(const uint8_t* s, uint8_t* t, size_t bytes,
                                            bool disjoint) {
    using Rule = TransparentRule<Bpp>;
    constexpr size_t CHUNK = 4 * VECTOR_BYTES;
    size_t i = 0;
    for (; i + CHUNK <= bytes; i += CHUNK) {
        const __m128i v0 = Rule::value(vload(s + i)), v1 = Rule::value(vload(s + i + 16));
        const __m128i v2 = Rule::value(vload(s + i + 32)), v3 = Rule::value(vload(s + i + 48));
        const __m128i m0 = Rule::mask_of(v0), m1 = Rule::mask_of(v1);
        const __m128i m2 = Rule::mask_of(v2), m3 = Rule::mask_of(v3);
        if constexpr (SkipRuns) {
            const __m128i all = _mm_and_si128(_mm_and_si128(m0, m1), _mm_and_si128(m2, m3));
            if (_mm_movemask_epi8(all) == ALL_LANES) continue;
        }
        const __m128i r0 = select_target(m0, vload(t + i), v0);
        const __m128i r1 = select_target(m1, vload(t + i + 16), v1);
        const __m128i r2 = select_target(m2, vload(t + i + 32), v2);
        const __m128i r3 = select_target(m3, vload(t + i + 48), v3);
        vstore(t + i, r0);
        vstore(t + i + 16, r1);
        vstore(t + i + 32, r2);
        vstore(t + i + 48, r3);
    }
    const size_t rest = bytes - i;
    if (rest >= VECTOR_BYTES) {
        vector_row_forward<Rule>(s + i, t + i, rest);
    } else if (rest > 0) {
        // The last vector of the row again: applying the rule twice gives what
        // applying it once does, as long as no write has reached the source.
        if (disjoint)
            apply_block<Rule>(s, t, bytes - VECTOR_BYTES);
        else
            transparent_span<Bpp>(s + i, t + i, rest / Bpp, false);
    }
}

template <int Bpp>
FS_SSE2 void transparent_rows(const uint8_t* source, uint8_t* target, int32_t width,
                              int32_t height, int32_t source_pitch, int32_t target_pitch,
                              uint32_t, Blender, void*) {
    const size_t bytes = static_cast<size_t>(width) * Bpp;
    const bool skip_runs = bytes * static_cast<size_t>(height) >= SKIP_RUNS_MIN_BYTES;
    BlockWalk walk = block_walk(source, target, height, source_pitch, target_pitch, bytes, bytes);
    for (int32_t r = 0; r < height; ++r) {
        if (bytes < VECTOR_BYTES)
            transparent_span<Bpp>(walk.source, walk.target, static_cast<size_t>(width), walk.backward);
        else if (walk.backward)
            vector_row_backward<TransparentRule<Bpp>>(walk.source, walk.target, bytes);
        else if (skip_runs)
            transparent_row_forward<Bpp, true>(walk.source, walk.target, bytes, walk.disjoint);
        else
            transparent_row_forward<Bpp, false>(walk.source, walk.target, bytes, walk.disjoint);
        walk.source += walk.source_step;
        walk.target += walk.target_step;
    }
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
