// SSE2 and AVX2 block handlers of image copy. They give the same bytes as the plain
// ones, also when source and target overlap (see BlockWalk). Only Tint reads the
// colour argument.
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "gfx/base/cpu.h"
#include "gfx/image/image.h"
#include "gfx/image/put_handlers.h"
#include "gfx/base/unaligned.h"



#define FS_SSE2 __attribute__((target("sse2")))

namespace {

constexpr size_t VECTOR_BYTES = 16;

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
    const bool one_range =
        static_cast<size_t>(source_pitch) == bytes && static_cast<size_t>(target_pitch) == bytes;
    BlockWalk walk = block_walk(source, target, height, source_pitch, target_pitch, bytes, bytes);
    // Blocks far larger than the caches go around them, also when their rows
    // are one range: the C library's copy keeps to ordinary stores up to
    // sizes well past the cache (measured 1.8x slower at 64 MiB here).
    if (walk.disjoint && total >= STREAM_STORE_MIN_BYTES) {
        if (one_range) {
            stream_row(target, source, total);
        } else {
            for (int32_t r = 0; r < height; ++r) {
                stream_row(walk.target, walk.source, bytes);
                walk.source += walk.source_step;
                walk.target += walk.target_step;
            }
        }
        _mm_sfence();
        return;
    }
    // Rows that follow each other without padding are one range: one memmove.
    if (one_range) {
        std::memmove(target, source, total);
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

// A Transparent row of at least 16 bytes from its start, 64 bytes at a time,
// merged without branches: a branch per block on whether it holds mask pixels
// costs more in mispredictions, on pixels scattered or in runs of a few dozen,
// than reading the target lines it would spare (measured on images of 256^2
// to 4096^2). All four source and target vectors are read before any is
// stored.
template <int Bpp>
FS_SSE2 inline void transparent_row_forward(const uint8_t* s, uint8_t* t, size_t bytes,
                                            bool disjoint) {
    using Rule = TransparentRule<Bpp>;
    constexpr size_t CHUNK = 4 * VECTOR_BYTES;
    size_t i = 0;
    for (; i + CHUNK <= bytes; i += CHUNK) {
        const __m128i r0 = Rule::block(s, t, i), r1 = Rule::block(s, t, i + 16);
        const __m128i r2 = Rule::block(s, t, i + 32), r3 = Rule::block(s, t, i + 48);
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
    BlockWalk walk = block_walk(source, target, height, source_pitch, target_pitch, bytes, bytes);
    for (int32_t r = 0; r < height; ++r) {
        if (bytes < VECTOR_BYTES)
            transparent_span<Bpp>(walk.source, walk.target, static_cast<size_t>(width), walk.backward);
        else if (walk.backward)
            vector_row_backward<TransparentRule<Bpp>>(walk.source, walk.target, bytes);
        else
            transparent_row_forward<Bpp>(walk.source, walk.target, bytes, walk.disjoint);
        walk.source += walk.source_step;
        walk.target += walk.target_step;
    }
}

// ---------------------------------------------------------------------------
// AVX2: the Transparent rule on 32 bytes at a time, for processors that have
// it. Rows shorter than 32 bytes and targets overlapping their source from
// above take the SSE2 path.

#define FS_AVX2 __attribute__((target("avx2")))

constexpr size_t WIDE_BYTES = 32;

FS_AVX2 inline __m256i wload(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

FS_AVX2 inline void wstore(uint8_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

template <int Bpp>
struct WideTransparentRule {
    FS_AVX2 static __m256i mask_of(__m256i v) {
        if constexpr (Bpp == 1)
            return _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(MASK_COLOR_8)));
        if constexpr (Bpp == 2)
            return _mm256_cmpeq_epi16(v, _mm256_set1_epi16(static_cast<short>(MASK_COLOR_16)));
        return _mm256_cmpeq_epi32(
            v, _mm256_set1_epi32(static_cast<int>(MASK_COLOR_32 & COLOUR_BYTES_32)));
    }
    FS_AVX2 static __m256i value(__m256i v) {
        if constexpr (Bpp == 4)
            return _mm256_and_si256(v, _mm256_set1_epi32(static_cast<int>(COLOUR_BYTES_32)));
        return v;
    }
    // Where the source pixel is mask-coloured the target bytes, elsewhere the source's.
    FS_AVX2 static __m256i block(const uint8_t* s, const uint8_t* t, size_t at) {
        const __m256i v = value(wload(s + at));
        return _mm256_blendv_epi8(v, wload(t + at), mask_of(v));
    }
};

// Rows of a block apart from its source at least this long start with one
// vector at the row's start, and go on from the first 32-byte boundary of the
// target, so that no later store is split across two cache lines (about 10 %
// faster on rows that start 16 or 48 bytes past a line).
constexpr size_t ALIGN_ROWS_MIN_BYTES = 4 * WIDE_BYTES;

// A row of at least 32 bytes from its start, 64 bytes at a time; the same
// order of reads and writes as the SSE2 row, so overlapping blocks walked
// forwards give the same bytes.
template <int Bpp>
FS_AVX2 inline void wide_transparent_row(const uint8_t* s, uint8_t* t, size_t bytes,
                                         bool disjoint) {
    using Rule = WideTransparentRule<Bpp>;
    size_t i = 0;
    if (disjoint && bytes >= ALIGN_ROWS_MIN_BYTES) {
        // The bytes from the boundary on are computed again from the source,
        // which no write has reached, and give what they got the first time.
        // A target whose pixels do not start at multiples of their size has
        // no boundary that is also a pixel boundary: it stays unaligned.
        i = (WIDE_BYTES - (reinterpret_cast<uintptr_t>(t) & (WIDE_BYTES - 1))) & (WIDE_BYTES - 1);
        if (i % Bpp != 0) i = 0;
        if (i > 0) wstore(t, Rule::block(s, t, 0));
    }
    for (; i + 2 * WIDE_BYTES <= bytes; i += 2 * WIDE_BYTES) {
        const __m256i r0 = Rule::block(s, t, i), r1 = Rule::block(s, t, i + WIDE_BYTES);
        wstore(t + i, r0);
        wstore(t + i + WIDE_BYTES, r1);
    }
    const size_t rest = bytes - i;
    if (rest >= WIDE_BYTES) {
        // The bytes left and one more vector ending at the row's last byte,
        // both computed before either is stored.
        const size_t last = bytes - WIDE_BYTES;
        const __m256i a = Rule::block(s, t, i), b = Rule::block(s, t, last);
        wstore(t + i, a);
        wstore(t + last, b);
    } else if (rest > 0) {
        if (disjoint)
            wstore(t + bytes - WIDE_BYTES, Rule::block(s, t, bytes - WIDE_BYTES));
        else if (rest >= VECTOR_BYTES)
            vector_row_forward<TransparentRule<Bpp>>(s + i, t + i, rest);
        else
            transparent_span<Bpp>(s + i, t + i, rest / Bpp, false);
    }
}

template <int Bpp>
FS_AVX2 void wide_transparent_rows(const uint8_t* source, uint8_t* target, int32_t width,
                                   int32_t height, int32_t source_pitch, int32_t target_pitch,
                                   uint32_t colour, Blender blender, void* param) {
    const size_t bytes = static_cast<size_t>(width) * Bpp;
    BlockWalk walk = block_walk(source, target, height, source_pitch, target_pitch, bytes, bytes);
    if (bytes < WIDE_BYTES || walk.backward) {
        transparent_rows<Bpp>(source, target, width, height, source_pitch, target_pitch, colour,
                              blender, param);
        return;
    }
    for (int32_t r = 0; r < height; ++r) {
        wide_transparent_row<Bpp>(walk.source, walk.target, bytes, walk.disjoint);
        walk.source += walk.source_step;
        walk.target += walk.target_step;
    }
}

// ---------------------------------------------------------------------------
// Blend and Tint on 4-byte pixels, one colour channel per 16-bit lane. The ink
// (the source's colour for Blend, the colour argument for Tint) gets 255 in its
// alpha lane: that lane's quotient (255 * a + t * (255 - a) + 127) / 255 is
// exactly a + (t * (255 - a) + 127) / 255, the alpha byte the rule wants, so
// all four lanes take one formula. A mask-coloured source pixel is cleared to
// 0 first: with a = 0 the formula gives the target pixel back unchanged.

// x / 255 for any 16-bit x: the high half of x * 0x8081, shifted right by 7.
FS_SSE2 inline __m128i div255(__m128i x) {
    return _mm_srli_epi16(_mm_mulhi_epu16(x, _mm_set1_epi16(static_cast<short>(0x8081))), 7);
}

// (ink * a + d * (255 - a) + 127) / 255 per lane; the sum stays below 2^16.
FS_SSE2 inline __m128i weigh(__m128i ink, __m128i a, __m128i d) {
    const __m128i keep = _mm_xor_si128(a, _mm_set1_epi16(0xFF));
    const __m128i sum = _mm_add_epi16(_mm_mullo_epi16(ink, a), _mm_mullo_epi16(d, keep));
    return div255(_mm_add_epi16(sum, _mm_set1_epi16(127)));
}

// The source pixels of a vector with the mask-coloured ones cleared to 0.
FS_SSE2 inline __m128i unmasked(__m128i v) {
    const __m128i m = _mm_cmpeq_epi32(_mm_and_si128(v, _mm_set1_epi32(static_cast<int>(COLOUR_BYTES_32))),
                                      _mm_set1_epi32(static_cast<int>(MASK_COLOR_32 & COLOUR_BYTES_32)));
    return _mm_andnot_si128(m, v);
}

// 255 in the alpha lane of both pixels of a 16-bit-lane vector.
constexpr int64_t ALPHA_LANE_FULL = int64_t{0xFF} << 48;

template <bool Tinted>
struct BlendRule {
    __m128i ink;  // Tint: the colour's channels and 255, for two pixels

    FS_SSE2 static BlendRule make(uint32_t colour) {
        const short b = static_cast<short>(colour & 0xFF), g = static_cast<short>((colour >> 8) & 0xFF);
        const short r = static_cast<short>((colour >> 16) & 0xFF);
        return {_mm_set_epi16(255, r, g, b, 255, r, g, b)};
    }
    FS_SSE2 __m128i block(const uint8_t* s, const uint8_t* t, size_t at) const {
        const __m128i zero = _mm_setzero_si128();
        const __m128i v = unmasked(vload(s + at));
        const __m128i d = vload(t + at);
        const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
        const __m128i a_lo = _mm_shufflehi_epi16(_mm_shufflelo_epi16(lo, 0xFF), 0xFF);
        const __m128i a_hi = _mm_shufflehi_epi16(_mm_shufflelo_epi16(hi, 0xFF), 0xFF);
        __m128i ink_lo = ink, ink_hi = ink;
        if constexpr (!Tinted) {
            const __m128i full = _mm_set1_epi64x(ALPHA_LANE_FULL);
            ink_lo = _mm_or_si128(lo, full);
            ink_hi = _mm_or_si128(hi, full);
        }
        return _mm_packus_epi16(weigh(ink_lo, a_lo, _mm_unpacklo_epi8(d, zero)),
                                weigh(ink_hi, a_hi, _mm_unpackhi_epi8(d, zero)));
    }
};

// One row of at least 16 bytes from its start; a row end that is not a whole
// vector is one more vector ending at the row's last byte, computed together
// with the vector before it (from the target as it was) and stored after it.
template <bool Tinted>
FS_SSE2 inline void blend_row_forward(const BlendRule<Tinted>& rule, const uint8_t* s, uint8_t* t,
                                      size_t bytes) {
    const size_t last = bytes - VECTOR_BYTES;
    size_t i = 0;
    for (; i + VECTOR_BYTES <= last; i += VECTOR_BYTES) vstore(t + i, rule.block(s, t, i));
    if (i == last) {
        vstore(t + last, rule.block(s, t, last));
        return;
    }
    const __m128i a = rule.block(s, t, i), b = rule.block(s, t, last);
    vstore(t + i, a);
    vstore(t + last, b);
}

// The same from the row's end, for a target that overlaps its source from above.
template <bool Tinted>
FS_SSE2 inline void blend_row_backward(const BlendRule<Tinted>& rule, const uint8_t* s, uint8_t* t,
                                       size_t bytes) {
    size_t end = bytes;
    for (; end >= 2 * VECTOR_BYTES; end -= VECTOR_BYTES)
        vstore(t + end - VECTOR_BYTES, rule.block(s, t, end - VECTOR_BYTES));
    if (end == VECTOR_BYTES) {
        vstore(t, rule.block(s, t, 0));
        return;
    }
    const __m128i a = rule.block(s, t, end - VECTOR_BYTES), b = rule.block(s, t, 0);
    vstore(t + end - VECTOR_BYTES, a);
    vstore(t, b);
}

template <bool Tinted>
FS_SSE2 void blend_rows(const uint8_t* source, uint8_t* target, int32_t width, int32_t height,
                        int32_t source_pitch, int32_t target_pitch, uint32_t colour, Blender,
                        void*) {
    const size_t count = static_cast<size_t>(width);
    const size_t bytes = count * 4;
    const BlendRule<Tinted> rule = BlendRule<Tinted>::make(colour);
    BlockWalk walk = block_walk(source, target, height, source_pitch, target_pitch, bytes, bytes);
    for (int32_t r = 0; r < height; ++r) {
        if (bytes < VECTOR_BYTES)
            blend_span<Tinted>(walk.source, walk.target, count, walk.backward, colour);
        else if (walk.backward)
            blend_row_backward<Tinted>(rule, walk.source, walk.target, bytes);
        else
            blend_row_forward<Tinted>(rule, walk.source, walk.target, bytes);
        walk.source += walk.source_step;
        walk.target += walk.target_step;
    }
}

// The row-by-row string forms of the Transparent handlers (see GlyphRowsFn):
// source and target never overlap there. The job's colour is not read.
template <int Bpp>
FS_SSE2 void glyph_rows(const GlyphSpan* spans, size_t count, const GlyphRowsJob& job) {
    const int32_t rows = job.rows, source_pitch = job.source_pitch, target_pitch = job.target_pitch;
    uint8_t* const target = job.target;
    for (int32_t r = 0; r < rows; ++r) {
        const ptrdiff_t down = ptrdiff_t{r} * source_pitch;
        uint8_t* row = target + ptrdiff_t{r} * target_pitch;
        for (size_t k = 0; k < count; ++k) {
            const GlyphSpan& g = spans[k];
            const size_t bytes = static_cast<size_t>(g.width) * Bpp;
            if (bytes < VECTOR_BYTES)
                transparent_span<Bpp>(g.source + down, row + g.target_offset,
                                      static_cast<size_t>(g.width), false);
            else
                transparent_row_forward<Bpp>(g.source + down, row + g.target_offset, bytes, true);
        }
    }
}

template <int Bpp>
FS_AVX2 void wide_glyph_rows(const GlyphSpan* spans, size_t count, const GlyphRowsJob& job) {
    const int32_t rows = job.rows, source_pitch = job.source_pitch, target_pitch = job.target_pitch;
    uint8_t* const target = job.target;
    for (int32_t r = 0; r < rows; ++r) {
        const ptrdiff_t down = ptrdiff_t{r} * source_pitch;
        uint8_t* row = target + ptrdiff_t{r} * target_pitch;
        for (size_t k = 0; k < count; ++k) {
            const GlyphSpan& g = spans[k];
            const size_t bytes = static_cast<size_t>(g.width) * Bpp;
            if (bytes >= WIDE_BYTES)
                wide_transparent_row<Bpp>(g.source + down, row + g.target_offset, bytes, true);
            else if (bytes >= VECTOR_BYTES)
                transparent_row_forward<Bpp>(g.source + down, row + g.target_offset, bytes, true);
            else
                transparent_span<Bpp>(g.source + down, row + g.target_offset,
                                      static_cast<size_t>(g.width), false);
        }
    }
}

// AVX2 Blend and Tint: 8 pixels at a time, each channel's weighted sum in
// one multiply-add of byte pairs: (a, 255 - a) as unsigned bytes against
// (ink, d), both less 128 as signed bytes, so that nothing overflows:
// a * (ink - 128) + (255 - a) * (d - 128) is the sum less 255 * 128 and lies
// within -32640 ... 32385. Adding 32767 gives the sum + 127 as an unsigned
// 16-bit value, then divided by 255 as above. Blocks that overlap their
// source, and rows shorter than 32 bytes, take the SSE2 path.

constexpr char Z = static_cast<char>(0x80);  // a shuffle index that gives 0

template <bool Tinted>
struct WideBlendRule {
    __m256i ink;  // Tint: the colour with alpha 255, each byte less 128

    FS_AVX2 static WideBlendRule make(uint32_t colour) {
        return {_mm256_set1_epi32(static_cast<int>((colour | 0xFF000000u) ^ 0x80808080u))};
    }
    FS_AVX2 static __m256i div255(__m256i x) {
        return _mm256_srli_epi16(_mm256_mulhi_epu16(x, _mm256_set1_epi16(static_cast<short>(0x8081))), 7);
    }
    FS_AVX2 __m256i block(const uint8_t* s, const uint8_t* t, size_t at) const {
        return apply(wload(s + at), wload(t + at));
    }
    // All ones in the mask-coloured source pixels of v.
    FS_AVX2 static __m256i mask_of(__m256i v) {
        return _mm256_cmpeq_epi32(
            _mm256_and_si256(v, _mm256_set1_epi32(static_cast<int>(COLOUR_BYTES_32))),
            _mm256_set1_epi32(static_cast<int>(MASK_COLOR_32 & COLOUR_BYTES_32)));
    }
    // The new target bytes of source pixels v over target pixels `target`.
    FS_AVX2 __m256i apply(__m256i v, __m256i target) const { return apply(v, mask_of(v), target); }
    // The same with m = mask_of(v) already at hand.
    FS_AVX2 __m256i apply(__m256i v, __m256i m, __m256i target) const {
        const __m256i flip = _mm256_set1_epi8(Z);
        v = _mm256_andnot_si256(m, v);
        const __m256i d = _mm256_xor_si256(target, flip);
        __m256i i = ink;
        if constexpr (!Tinted)
            i = _mm256_xor_si256(_mm256_or_si256(v, _mm256_set1_epi32(static_cast<int>(0xFF000000u))), flip);
        // Each pixel's alpha into all 8 bytes of its channel pairs (pixels 0-1 and
        // 2-3 of each 128-bit half, as the byte unpacks order them), then every
        // second byte turned into 255 - a.
        const __m256i spread_lo = _mm256_setr_epi8(3, 3, 3, 3, 3, 3, 3, 3, 7, 7, 7, 7, 7, 7, 7, 7,
                                                   3, 3, 3, 3, 3, 3, 3, 3, 7, 7, 7, 7, 7, 7, 7, 7);
        const __m256i spread_hi = _mm256_setr_epi8(11, 11, 11, 11, 11, 11, 11, 11, 15, 15, 15, 15, 15, 15, 15, 15,
                                                   11, 11, 11, 11, 11, 11, 11, 11, 15, 15, 15, 15, 15, 15, 15, 15);
        const __m256i keep = _mm256_set1_epi16(static_cast<short>(0xFF00));
        const __m256i w_lo = _mm256_xor_si256(_mm256_shuffle_epi8(v, spread_lo), keep);
        const __m256i w_hi = _mm256_xor_si256(_mm256_shuffle_epi8(v, spread_hi), keep);
        const __m256i bias = _mm256_set1_epi16(32767);
        const __m256i lo = _mm256_add_epi16(_mm256_maddubs_epi16(w_lo, _mm256_unpacklo_epi8(i, d)), bias);
        const __m256i hi = _mm256_add_epi16(_mm256_maddubs_epi16(w_hi, _mm256_unpackhi_epi8(i, d)), bias);
        return _mm256_packus_epi16(div255(lo), div255(hi));
    }
};

// A row of at least 32 bytes of a block apart from its source: 32 bytes at a
// time, the end that is not a whole vector as one more vector ending at the
// row's last byte, computed with the one before it from the target as it was.
template <bool Tinted>
FS_AVX2 inline void wide_blend_row(const WideBlendRule<Tinted>& rule, const uint8_t* s, uint8_t* t,
                                   size_t bytes) {
    const size_t last = bytes - WIDE_BYTES;
    size_t i = 0;
    for (; i + WIDE_BYTES <= last; i += WIDE_BYTES) wstore(t + i, rule.block(s, t, i));
    if (i == last) {
        wstore(t + last, rule.block(s, t, last));
        return;
    }
    const __m256i a = rule.block(s, t, i), b = rule.block(s, t, last);
    wstore(t + i, a);
    wstore(t + last, b);
}

// Rows of 16 to 63 bytes two at a time: each 16-byte piece of a row and the
// same piece of the row below fill one 32-byte vector, so a narrow block (a
// glyph) costs about one vector a row instead of two. A row end that is not a
// whole piece is one more piece ending at the row's last byte; every piece is
// computed before any is stored. The rows lie apart from their source. For a
// single row pass it as both rows.
constexpr size_t PAIRED_ROW_MAX_BYTES = 4 * VECTOR_BYTES;

// The pieces of a row pair of 16 to 63 bytes, as many as the row needs
// (Pieces = bytes / 16 rounded up). A row of 33 bytes or more starts with one
// whole vector of its own first 32 bytes, in each of the two rows (no halves
// to join or part); the rest are pieces: at 16-byte steps from there, the
// last at `last` (bytes - 16). Held in registers from the first load to the
// last store; the count is a template argument so that nothing is looped
// over or kept in memory. With SkipEmpty a pair whose source pixels are all
// mask-coloured is left alone (the target would get its own bytes back).
template <bool Tinted, int Pieces, bool SkipEmpty>
FS_AVX2 inline void wide_blend_row_pair(const WideBlendRule<Tinted>& rule, const uint8_t* s0,
                                        const uint8_t* s1, uint8_t* t0, uint8_t* t1,
                                        size_t last) {
    constexpr bool whole = Pieces >= 3;
    constexpr int parts = whole ? Pieces - 2 : Pieces;
    constexpr size_t from = whole ? WIDE_BYTES : 0;
    auto at = [last](int k) {
        return k + 1 < parts ? from + static_cast<size_t>(k) * VECTOR_BYTES : last;
    };
    __m256i v[parts], m[parts], w0 = _mm256_setzero_si256(), w1 = w0, m0 = w0, m1 = w0;
    __m256i empty = _mm256_set1_epi32(-1);
    if constexpr (whole) {
        w0 = wload(s0);
        w1 = wload(s1);
        m0 = WideBlendRule<Tinted>::mask_of(w0);
        m1 = WideBlendRule<Tinted>::mask_of(w1);
        empty = _mm256_and_si256(m0, m1);
    }
    for (int k = 0; k < parts; ++k) {
        v[k] = _mm256_inserti128_si256(_mm256_castsi128_si256(vload(s0 + at(k))), vload(s1 + at(k)), 1);
        m[k] = WideBlendRule<Tinted>::mask_of(v[k]);
        empty = _mm256_and_si256(empty, m[k]);
    }
    if constexpr (SkipEmpty)
        if (_mm256_movemask_epi8(empty) == -1) return;
    __m256i out[parts], out0 = w0, out1 = w1;
    if constexpr (whole) {
        out0 = rule.apply(w0, m0, wload(t0));
        out1 = rule.apply(w1, m1, wload(t1));
    }
    for (int k = 0; k < parts; ++k) {
        const __m256i d = _mm256_inserti128_si256(_mm256_castsi128_si256(vload(t0 + at(k))),
                                                  vload(t1 + at(k)), 1);
        out[k] = rule.apply(v[k], m[k], d);
    }
    if constexpr (whole) {
        wstore(t0, out0);
        wstore(t1, out1);
    }
    for (int k = 0; k < parts; ++k) {
        vstore(t0 + at(k), _mm256_castsi256_si128(out[k]));
        vstore(t1 + at(k), _mm256_extracti128_si256(out[k], 1));
    }
}

template <bool Tinted, int Pieces>
FS_AVX2 inline void wide_blend_pieces(const WideBlendRule<Tinted>& rule, const uint8_t* s0,
                                      const uint8_t* s1, uint8_t* t0, uint8_t* t1, size_t last) {
    wide_blend_row_pair<Tinted, Pieces, false>(rule, s0, s1, t0, t1, last);
}

// Blocks of rows of 64 bytes or more up to this size have all their target
// lines fetched before the first row is drawn.
constexpr size_t PREFETCH_BLOCK_MAX_BYTES = 16 * 1024;
constexpr size_t CACHE_LINE_BYTES = 64;

// The number of pieces of a row of 16 to 63 bytes.
constexpr size_t paired_pieces(size_t bytes) { return (bytes + VECTOR_BYTES - 1) / VECTOR_BYTES; }

// Every row of a block of 16 to 63 bytes a row, two at a time. The target
// rows are fetched first: each lies in a page of its own, and asking for all
// of them at once lets their cache misses overlap.
template <bool Tinted, int Pieces>
FS_AVX2 void wide_blend_narrow_block(const WideBlendRule<Tinted>& rule, BlockWalk walk,
                                     int32_t height, size_t bytes) {
    const uint8_t* ahead = walk.target;
    for (int32_t r = 0; r < height; ++r, ahead += walk.target_step) {
        _mm_prefetch(reinterpret_cast<const char*>(ahead), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(ahead + bytes - 1), _MM_HINT_T0);
    }
    const size_t last = bytes - VECTOR_BYTES;
    int32_t r = 0;
    for (; r + 1 < height; r += 2) {
        wide_blend_pieces<Tinted, Pieces>(rule, walk.source, walk.source + walk.source_step,
                                          walk.target, walk.target + walk.target_step, last);
        walk.source += 2 * walk.source_step;
        walk.target += 2 * walk.target_step;
    }
    if (r < height)
        wide_blend_pieces<Tinted, Pieces>(rule, walk.source, walk.source, walk.target, walk.target,
                                          last);
}

template <bool Tinted>
FS_AVX2 void wide_blend_rows(const uint8_t* source, uint8_t* target, int32_t width, int32_t height,
                             int32_t source_pitch, int32_t target_pitch, uint32_t colour,
                             Blender blender, void* param) {
    const size_t bytes = static_cast<size_t>(width) * 4;
    BlockWalk walk = block_walk(source, target, height, source_pitch, target_pitch, bytes, bytes);
    if (bytes < VECTOR_BYTES || !walk.disjoint) {
        blend_rows<Tinted>(source, target, width, height, source_pitch, target_pitch, colour,
                           blender, param);
        return;
    }
    const WideBlendRule<Tinted> rule = WideBlendRule<Tinted>::make(colour);
    if (bytes < PAIRED_ROW_MAX_BYTES) {
        switch (paired_pieces(bytes)) {
        case 1: wide_blend_narrow_block<Tinted, 1>(rule, walk, height, bytes); return;
        case 2: wide_blend_narrow_block<Tinted, 2>(rule, walk, height, bytes); return;
        case 3: wide_blend_narrow_block<Tinted, 3>(rule, walk, height, bytes); return;
        default: wide_blend_narrow_block<Tinted, 4>(rule, walk, height, bytes); return;
        }
    }
    // A small block (a large glyph, a sprite) has its target rows fetched
    // first, every line of them, as the narrow blocks do; a large one is left
    // to the processor's own prefetching, which follows the rows.
    if (static_cast<size_t>(height) <= PREFETCH_BLOCK_MAX_BYTES / bytes) {
        const uint8_t* ahead = walk.target;
        for (int32_t r = 0; r < height; ++r, ahead += walk.target_step) {
            for (size_t at = 0; at < bytes; at += CACHE_LINE_BYTES)
                _mm_prefetch(reinterpret_cast<const char*>(ahead + at), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(ahead + bytes - 1), _MM_HINT_T0);
        }
    }
    for (int32_t r = 0; r < height; ++r) {
        wide_blend_row<Tinted>(rule, walk.source, walk.target, bytes);
        walk.source += walk.source_step;
        walk.target += walk.target_step;
    }
}

// The row-by-row string forms of the Blend and Tint handlers on 4-byte pixels.
template <bool Tinted>
FS_SSE2 void blend_glyph_rows(const GlyphSpan* spans, size_t count, const GlyphRowsJob& job) {
    const int32_t rows = job.rows, source_pitch = job.source_pitch, target_pitch = job.target_pitch;
    uint8_t* const target = job.target;
    const uint32_t colour = job.colour;
    const BlendRule<Tinted> rule = BlendRule<Tinted>::make(colour);
    for (int32_t r = 0; r < rows; ++r) {
        const ptrdiff_t down = ptrdiff_t{r} * source_pitch;
        uint8_t* row = target + ptrdiff_t{r} * target_pitch;
        for (size_t k = 0; k < count; ++k) {
            const GlyphSpan& g = spans[k];
            const size_t bytes = static_cast<size_t>(g.width) * 4;
            if (bytes < VECTOR_BYTES)
                blend_span<Tinted>(g.source + down, row + g.target_offset,
                                   static_cast<size_t>(g.width), false, colour);
            else
                blend_row_forward<Tinted>(rule, g.source + down, row + g.target_offset, bytes);
        }
    }
}

// How a glyph's rows are drawn: kind 0 pixel by pixel (under 16 bytes), 1 to
// 4 in that many pieces of a row pair, 5 a row at a time (64 bytes or more).
constexpr size_t GLYPH_KINDS = 6;

constexpr size_t glyph_kind(size_t bytes) {
    return bytes < VECTOR_BYTES ? 0 : bytes >= PAIRED_ROW_MAX_BYTES ? 5 : paired_pieces(bytes);
}

// A row pair of a glyph as wide_blend_pieces draws it, except that a pair
// whose source pixels are all mask-coloured is left alone (the target would
// get its own bytes back): glyph cells have empty rows above and below their
// ink. The rows are taken in the same order for every glyph, so the branch
// follows the rows' ink, not the pixels'.
template <bool Tinted, int Pieces>
FS_AVX2 inline void wide_blend_glyph_pair(const WideBlendRule<Tinted>& rule, const uint8_t* s0,
                                          const uint8_t* s1, uint8_t* t0, uint8_t* t1,
                                          size_t last) {
    wide_blend_row_pair<Tinted, Pieces, true>(rule, s0, s1, t0, t1, last);
}

// One row pair of the spans `order[0 .. n - 1]`, all of one kind of pieces.
template <bool Tinted, int Pieces>
FS_AVX2 inline void wide_blend_glyph_pieces(const WideBlendRule<Tinted>& rule,
                                            const GlyphSpan* spans, const uint8_t* order, size_t n,
                                            ptrdiff_t down, ptrdiff_t next_down, uint8_t* row,
                                            uint8_t* next) {
    for (size_t k = 0; k < n; ++k) {
        const GlyphSpan& g = spans[order[k]];
        wide_blend_glyph_pair<Tinted, Pieces>(rule, g.source + down, g.source + next_down,
                                              row + g.target_offset, next + g.target_offset,
                                              static_cast<size_t>(g.width) * 4 - VECTOR_BYTES);
    }
}

// Spans of up to GLYPH_GROUP glyphs: sorted by kind first, so that each row
// pair takes the branch on the kind once per kind rather than once per glyph
// (text mixes widths, and a branch per glyph is mispredicted). The spans share
// no target pixel and no source byte is a target byte, so the order in which
// they are drawn does not change a byte.
constexpr size_t GLYPH_GROUP = 64;

template <bool Tinted>
FS_AVX2 void wide_blend_glyph_group(const GlyphSpan* spans, size_t count, const GlyphRowsJob& job) {
    const int32_t rows = job.rows, source_pitch = job.source_pitch, target_pitch = job.target_pitch;
    uint8_t* const target = job.target;
    const uint32_t colour = job.colour;
    const WideBlendRule<Tinted> wide = WideBlendRule<Tinted>::make(colour);
    size_t first[GLYPH_KINDS + 1] = {};
    for (size_t k = 0; k < count; ++k)
        ++first[glyph_kind(static_cast<size_t>(spans[k].width) * 4) + 1];
    for (size_t kind = 1; kind <= GLYPH_KINDS; ++kind) first[kind] += first[kind - 1];
    uint8_t order[GLYPH_GROUP];
    size_t fill[GLYPH_KINDS];
    for (size_t kind = 0; kind < GLYPH_KINDS; ++kind) fill[kind] = first[kind];
    for (size_t k = 0; k < count; ++k)
        order[fill[glyph_kind(static_cast<size_t>(spans[k].width) * 4)]++] = static_cast<uint8_t>(k);
    auto kind_count = [&](size_t kind) { return first[kind + 1] - first[kind]; };
    // Two rows at a time (see wide_blend_pieces): row r and r + 1 of every
    // span, then the next two. A last single row goes as a pair of itself.
    for (int32_t r = 0; r < rows; r += 2) {
        const ptrdiff_t down = ptrdiff_t{r} * source_pitch;
        const bool pair = r + 1 < rows;
        uint8_t* row = target + ptrdiff_t{r} * target_pitch;
        uint8_t* next = pair ? row + target_pitch : row;
        const ptrdiff_t next_down = pair ? down + source_pitch : down;
        for (size_t k = first[0]; k < first[1]; ++k) {
            const GlyphSpan& g = spans[order[k]];
            blend_span<Tinted>(g.source + down, row + g.target_offset,
                               static_cast<size_t>(g.width), false, colour);
            if (pair)
                blend_span<Tinted>(g.source + next_down, next + g.target_offset,
                                   static_cast<size_t>(g.width), false, colour);
        }
        wide_blend_glyph_pieces<Tinted, 1>(wide, spans, order + first[1], kind_count(1), down,
                                           next_down, row, next);
        wide_blend_glyph_pieces<Tinted, 2>(wide, spans, order + first[2], kind_count(2), down,
                                           next_down, row, next);
        wide_blend_glyph_pieces<Tinted, 3>(wide, spans, order + first[3], kind_count(3), down,
                                           next_down, row, next);
        wide_blend_glyph_pieces<Tinted, 4>(wide, spans, order + first[4], kind_count(4), down,
                                           next_down, row, next);
        for (size_t k = first[5]; k < first[6]; ++k) {
            const GlyphSpan& g = spans[order[k]];
            const size_t bytes = static_cast<size_t>(g.width) * 4;
            wide_blend_row<Tinted>(wide, g.source + down, row + g.target_offset, bytes);
            if (pair)
                wide_blend_row<Tinted>(wide, g.source + next_down, next + g.target_offset, bytes);
        }
    }
}

template <bool Tinted>
FS_AVX2 void wide_blend_glyph_rows(const GlyphSpan* spans, size_t count, const GlyphRowsJob& job) {
    for (size_t from = 0; from < count; from += GLYPH_GROUP)
        wide_blend_glyph_group<Tinted>(spans + from, std::min(count - from, GLYPH_GROUP), job);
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
const PutHandlerTable put_transparent_avx2 = {
    {wide_transparent_rows<1>, wide_transparent_rows<2>, nullptr, wide_transparent_rows<4>}};
const PutHandlerTable put_alpha_vector = {{nullptr, nullptr, nullptr, alpha_mask_4}};
// Onto 1- and 2-byte targets Blend and Tint are Transparent.
const PutHandlerTable put_blend_vector = {
    {transparent_rows<1>, transparent_rows<2>, nullptr, blend_rows<false>}};
const PutHandlerTable put_blend_avx2 = {
    {wide_transparent_rows<1>, wide_transparent_rows<2>, nullptr, wide_blend_rows<false>}};
const PutHandlerTable put_tint_vector = {
    {transparent_rows<1>, transparent_rows<2>, nullptr, blend_rows<true>}};
const PutHandlerTable put_tint_avx2 = {
    {wide_transparent_rows<1>, wide_transparent_rows<2>, nullptr, wide_blend_rows<true>}};

GlyphRowsFn put_glyph_rows(PutHandler handler) {
    static constexpr GlyphRowsFn sse2[4] = {glyph_rows<1>, glyph_rows<2>, nullptr, glyph_rows<4>};
    static constexpr GlyphRowsFn avx2[4] = {wide_glyph_rows<1>, wide_glyph_rows<2>, nullptr,
                                            wide_glyph_rows<4>};
    if (!handler) return nullptr;
    for (size_t i = 0; i < 4; ++i) {
        if (handler == put_transparent_vector.by_bpp[i]) return sse2[i];
        if (handler == put_transparent_avx2.by_bpp[i]) return avx2[i];
    }
    if (handler == put_blend_vector.by_bpp[3]) return blend_glyph_rows<false>;
    if (handler == put_blend_avx2.by_bpp[3]) return wide_blend_glyph_rows<false>;
    if (handler == put_tint_vector.by_bpp[3]) return blend_glyph_rows<true>;
    if (handler == put_tint_avx2.by_bpp[3]) return wide_blend_glyph_rows<true>;
    return nullptr;
}

// The processor's level as the bitmap row converters detect it.
bool put_avx2_usable() { return cpu_level() >= CpuLevel::Avx2; }

