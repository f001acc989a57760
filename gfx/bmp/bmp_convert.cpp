// Row converters of the bitmap reader: plain, SSE2, SSSE3 and AVX2.
#include "gfx/bmp/bmp_convert.h"

#include <cstring>

#include "gfx/image/image.h"
#include "gfx/base/pixel_format.h"
#include "gfx/base/unaligned.h"

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#define FS_BMP_X86 1
#endif

namespace bmpconv {
namespace {

// ---------------------------------------------------------------------------
// Plain

void plain_bgr24(const uint8_t* s, uint8_t* t, size_t n, const uint32_t*) {
    size_t i = 0;
    // Four pixels from three loads.
    for (; i + 4 <= n; i += 4, s += 12, t += 16) {
        const uint32_t a = load_unaligned<uint32_t>(s), b = load_unaligned<uint32_t>(s + 4),
                       c = load_unaligned<uint32_t>(s + 8);
        store_unaligned<uint32_t>(t, a | 0xFF000000);
        store_unaligned<uint32_t>(t + 4, (a >> 24 | b << 8) | 0xFF000000);
        store_unaligned<uint32_t>(t + 8, (b >> 16 | c << 16) | 0xFF000000);
        store_unaligned<uint32_t>(t + 12, (c >> 8) | 0xFF000000);
    }
    for (; i < n; ++i, s += 3, t += 4)
        store_unaligned<uint32_t>(t, argb(0xFF, s[2], s[1], s[0]));
}

void plain_clear_alpha(const uint8_t* s, uint8_t* t, size_t n, const uint32_t*) {
    for (size_t i = 0; i < n; ++i)
        store_unaligned<uint32_t>(t + 4 * i, load_unaligned<uint32_t>(s + 4 * i) & 0x00FFFFFF);
}

void plain_555_argb(const uint8_t* s, uint8_t* t, size_t n, const uint32_t*) {
    for (size_t i = 0; i < n; ++i)
        store_unaligned<uint32_t>(t + 4 * i, rgb555_to_argb(load_unaligned<uint16_t>(s + 2 * i)));
}

void plain_565_argb(const uint8_t* s, uint8_t* t, size_t n, const uint32_t*) {
    for (size_t i = 0; i < n; ++i)
        store_unaligned<uint32_t>(t + 4 * i, rgb565_to_argb(load_unaligned<uint16_t>(s + 2 * i)));
}

void plain_555_565(const uint8_t* s, uint8_t* t, size_t n, const uint32_t*) {
    for (size_t i = 0; i < n; ++i)
        store_unaligned<uint16_t>(
            t + 2 * i, static_cast<uint16_t>(rgb555_to_565(load_unaligned<uint16_t>(s + 2 * i))));
}

void plain_index32(const uint8_t* s, uint8_t* t, size_t n, const uint32_t* lookup) {
    for (size_t i = 0; i < n; ++i) store_unaligned<uint32_t>(t + 4 * i, lookup[s[i]]);
}

void plain_index16(const uint8_t* s, uint8_t* t, size_t n, const uint32_t* lookup) {
    for (size_t i = 0; i < n; ++i)
        store_unaligned<uint16_t>(t + 2 * i, static_cast<uint16_t>(lookup[s[i]]));
}

template <typename T>
void plain_index4(const uint8_t* s, uint8_t* t, size_t n, const uint32_t* lookup) {
    size_t i = 0;
    for (; i + 2 <= n; i += 2, ++s) {
        store_unaligned<T>(t + sizeof(T) * i, static_cast<T>(lookup[*s >> 4]));
        store_unaligned<T>(t + sizeof(T) * (i + 1), static_cast<T>(lookup[*s & 15]));
    }
    if (i < n) store_unaligned<T>(t + sizeof(T) * i, static_cast<T>(lookup[*s >> 4]));
}

constexpr RowConverters PLAIN = {plain_bgr24,          plain_clear_alpha,   plain_555_argb,
                                 plain_565_argb,       plain_555_565,       plain_index32,
                                 plain_index16,        plain_index4<uint32_t>, plain_index4<uint16_t>};

#ifdef FS_BMP_X86

#define FS_SSE2 __attribute__((target("sse2")))
#define FS_SSSE3 __attribute__((target("ssse3")))
#define FS_AVX2 __attribute__((target("avx2")))

FS_SSE2 inline __m128i load128(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
FS_SSE2 inline void store128(uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// ---------------------------------------------------------------------------
// SSE2

FS_SSE2 void sse2_clear_alpha(const uint8_t* s, uint8_t* t, size_t n, const uint32_t* l) {
    const __m128i keep = _mm_set1_epi32(0x00FFFFFF);
    size_t i = 0;
    for (; i + 4 <= n; i += 4) store128(t + 4 * i, _mm_and_si128(load128(s + 4 * i), keep));
    plain_clear_alpha(s + 4 * i, t + 4 * i, n - i, l);
}

// Eight 16-bit pixels with 5-bit red, 5- or 6-bit green and 5-bit blue in
// the given places, as eight ARGB pixels with the channels widened.
template <int GREEN_BITS>
FS_SSE2 inline void sse2_16_to_argb(__m128i v, uint8_t* t) {
    constexpr int red_shift = 5 + GREEN_BITS;
    const __m128i m5 = _mm_set1_epi16(0x1F);
    const __m128i mg = _mm_set1_epi16((1 << GREEN_BITS) - 1);
    const __m128i r = _mm_and_si128(_mm_srli_epi16(v, red_shift), m5);
    const __m128i g = _mm_and_si128(_mm_srli_epi16(v, 5), mg);
    const __m128i b = _mm_and_si128(v, m5);
    const __m128i r8 = _mm_or_si128(_mm_slli_epi16(r, 3), _mm_srli_epi16(r, 2));
    const __m128i g8 = GREEN_BITS == 6
                           ? _mm_or_si128(_mm_slli_epi16(g, 2), _mm_srli_epi16(g, 4))
                           : _mm_or_si128(_mm_slli_epi16(g, 3), _mm_srli_epi16(g, 2));
    const __m128i b8 = _mm_or_si128(_mm_slli_epi16(b, 3), _mm_srli_epi16(b, 2));
    const __m128i bg = _mm_or_si128(b8, _mm_slli_epi16(g8, 8));
    const __m128i ra = _mm_or_si128(r8, _mm_set1_epi16(static_cast<short>(0xFF00)));
    store128(t, _mm_unpacklo_epi16(bg, ra));
    store128(t + 16, _mm_unpackhi_epi16(bg, ra));
}

FS_SSE2 void sse2_555_argb(const uint8_t* s, uint8_t* t, size_t n, const uint32_t* l) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) sse2_16_to_argb<5>(load128(s + 2 * i), t + 4 * i);
    plain_555_argb(s + 2 * i, t + 4 * i, n - i, l);
}

FS_SSE2 void sse2_565_argb(const uint8_t* s, uint8_t* t, size_t n, const uint32_t* l) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) sse2_16_to_argb<6>(load128(s + 2 * i), t + 4 * i);
    plain_565_argb(s + 2 * i, t + 4 * i, n - i, l);
}

FS_SSE2 void sse2_555_565(const uint8_t* s, uint8_t* t, size_t n, const uint32_t* l) {
    const __m128i red = _mm_set1_epi16(static_cast<short>(0xF800));
    const __m128i green = _mm_set1_epi16(0x07C0);
    const __m128i green_low = _mm_set1_epi16(0x0020);
    const __m128i blue = _mm_set1_epi16(0x1F);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i v = load128(s + 2 * i);
        const __m128i up = _mm_slli_epi16(v, 1);
        // Green's new low bit is its top bit (bit 9 of the source, bit 10 after the shift).
        const __m128i low = _mm_and_si128(_mm_srli_epi16(v, 4), green_low);
        store128(t + 2 * i, _mm_or_si128(_mm_or_si128(_mm_and_si128(up, red), _mm_and_si128(up, green)),
                                         _mm_or_si128(low, _mm_and_si128(v, blue))));
    }
    plain_555_565(s + 2 * i, t + 2 * i, n - i, l);
}

// ---------------------------------------------------------------------------
// SSSE3

FS_SSSE3 void ssse3_bgr24(const uint8_t* s, uint8_t* t, size_t n, const uint32_t* l) {
    // Bytes 0-11 of a load become four pixels; byte 0x80 gives 0, the alpha.
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    size_t i = 0;
    // Each load reads 16 bytes of which 12 are used: stop while 4 more remain.
    for (; i + 16 + 2 <= n; i += 16) {
        const uint8_t* p = s + 3 * i;
        store128(t + 4 * i, _mm_or_si128(_mm_shuffle_epi8(load128(p), spread), alpha));
        store128(t + 4 * i + 16, _mm_or_si128(_mm_shuffle_epi8(load128(p + 12), spread), alpha));
        store128(t + 4 * i + 32, _mm_or_si128(_mm_shuffle_epi8(load128(p + 24), spread), alpha));
        store128(t + 4 * i + 48, _mm_or_si128(_mm_shuffle_epi8(load128(p + 36), spread), alpha));
    }
    for (; i + 4 + 2 <= n; i += 4)
        store128(t + 4 * i, _mm_or_si128(_mm_shuffle_epi8(load128(s + 3 * i), spread), alpha));
    plain_bgr24(s + 3 * i, t + 4 * i, n - i, l);
}

// Byte plane k of the first 16 lookup entries, for a byte shuffle.
FS_SSSE3 inline __m128i plane(const uint32_t* lookup, int k) {
    alignas(16) uint8_t b[16];
    for (int i = 0; i < 16; ++i) b[i] = static_cast<uint8_t>(lookup[i] >> (8 * k));
    return _mm_load_si128(reinterpret_cast<const __m128i*>(b));
}

// Sixteen 4-bit indices from eight bytes, in pixel order (high nibble first).
FS_SSSE3 inline __m128i nibbles(const uint8_t* s) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s));
    const __m128i m = _mm_set1_epi8(15);
    return _mm_unpacklo_epi8(_mm_and_si128(_mm_srli_epi16(bytes, 4), m), _mm_and_si128(bytes, m));
}

FS_SSSE3 void ssse3_index4_32(const uint8_t* s, uint8_t* t, size_t n, const uint32_t* lookup) {
    const __m128i p0 = plane(lookup, 0), p1 = plane(lookup, 1), p2 = plane(lookup, 2), p3 = plane(lookup, 3);
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i idx = nibbles(s + i / 2);
        const __m128i b0 = _mm_shuffle_epi8(p0, idx), b1 = _mm_shuffle_epi8(p1, idx);
        const __m128i b2 = _mm_shuffle_epi8(p2, idx), b3 = _mm_shuffle_epi8(p3, idx);
        const __m128i lo01 = _mm_unpacklo_epi8(b0, b1), hi01 = _mm_unpackhi_epi8(b0, b1);
        const __m128i lo23 = _mm_unpacklo_epi8(b2, b3), hi23 = _mm_unpackhi_epi8(b2, b3);
        store128(t + 4 * i, _mm_unpacklo_epi16(lo01, lo23));
        store128(t + 4 * i + 16, _mm_unpackhi_epi16(lo01, lo23));
        store128(t + 4 * i + 32, _mm_unpacklo_epi16(hi01, hi23));
        store128(t + 4 * i + 48, _mm_unpackhi_epi16(hi01, hi23));
    }
    plain_index4<uint32_t>(s + i / 2, t + 4 * i, n - i, lookup);
}

FS_SSSE3 void ssse3_index4_16(const uint8_t* s, uint8_t* t, size_t n, const uint32_t* lookup) {
    const __m128i p0 = plane(lookup, 0), p1 = plane(lookup, 1);
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i idx = nibbles(s + i / 2);
        const __m128i b0 = _mm_shuffle_epi8(p0, idx), b1 = _mm_shuffle_epi8(p1, idx);
        store128(t + 2 * i, _mm_unpacklo_epi8(b0, b1));
        store128(t + 2 * i + 16, _mm_unpackhi_epi8(b0, b1));
    }
    plain_index4<uint16_t>(s + i / 2, t + 2 * i, n - i, lookup);
}

// ---------------------------------------------------------------------------
// AVX2

FS_AVX2 inline __m256i load256(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
FS_AVX2 inline void store256(uint8_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

FS_AVX2 void avx2_clear_alpha(const uint8_t* s, uint8_t* t, size_t n, const uint32_t* l) {
    const __m256i keep = _mm256_set1_epi32(0x00FFFFFF);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) store256(t + 4 * i, _mm256_and_si256(load256(s + 4 * i), keep));
    sse2_clear_alpha(s + 4 * i, t + 4 * i, n - i, l);
}

// A byte index into 256 entries has no vector form before AVX2's gather;
// 4-bit indices fit one byte shuffle and take the SSSE3 form at this level too.
FS_AVX2 void avx2_index32(const uint8_t* s, uint8_t* t, size_t n, const uint32_t* lookup) {
    size_t i = 0;
    const int* table = reinterpret_cast<const int*>(lookup);
    for (; i + 16 <= n; i += 16) {
        const __m128i idx = load128(s + i);
        const __m256i a = _mm256_i32gather_epi32(table, _mm256_cvtepu8_epi32(idx), 4);
        const __m256i b = _mm256_i32gather_epi32(table, _mm256_cvtepu8_epi32(_mm_srli_si128(idx, 8)), 4);
        store256(t + 4 * i, a);
        store256(t + 4 * i + 32, b);
    }
    plain_index32(s + i, t + 4 * i, n - i, lookup);
}

// 24 to 32 bits stays with the SSSE3 form: a lane-crossing AVX2 form measured
// no faster in the bitmap benchmark.
constexpr RowConverters SSE2 = {plain_bgr24,   sse2_clear_alpha, sse2_555_argb,
                                sse2_565_argb, sse2_555_565,     plain_index32,
                                plain_index16, plain_index4<uint32_t>, plain_index4<uint16_t>};
constexpr RowConverters SSSE3 = {ssse3_bgr24,   sse2_clear_alpha, sse2_555_argb,
                                 sse2_565_argb, sse2_555_565,     plain_index32,
                                 plain_index16, ssse3_index4_32,  ssse3_index4_16};
constexpr RowConverters AVX2 = {ssse3_bgr24,   avx2_clear_alpha, sse2_555_argb,
                                sse2_565_argb, sse2_555_565,     avx2_index32,
                                plain_index16, ssse3_index4_32,  ssse3_index4_16};

#endif  // FS_BMP_X86

}  // namespace

const RowConverters& row_converters(Level level) {
#ifdef FS_BMP_X86
    const Level best = cpu_best_level();
    if (level > best) level = best;
    switch (level) {
    case Level::Avx2: return AVX2;
    case Level::Ssse3: return SSSE3;
    case Level::Sse2: return SSE2;
    case Level::Plain: break;
    }
#else
    (void)level;
#endif
    return PLAIN;
}

}  // namespace bmpconv
