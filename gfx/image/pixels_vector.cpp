// SSE2 fills and copies, chosen at run time. Results are byte-for-byte those of
// the plain variants; only the way the bytes are stored differs.
#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>
#define FS_HAVE_X86 1
#endif

#include "gfx/image/image.h"
#include "gfx/image/pixels.h"

#ifdef FS_HAVE_X86

namespace {

// Stores the 16-byte pattern over count bytes; the pattern repeats with a period
// that divides 16, so any byte offset gets the byte the plain loop would store.
__attribute__((target("sse2"))) void store_pattern(uint8_t* p, __m128i pattern, size_t count) {
    size_t i = 0;
    for (; i + 64 <= count; i += 64) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), pattern);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i + 16), pattern);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i + 32), pattern);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i + 48), pattern);
    }
    for (; i + 16 <= count; i += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), pattern);
    if (i < count) {
        alignas(16) uint8_t tail[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(tail), pattern);
        std::memcpy(p + i, tail, count - i);
    }
}

__attribute__((target("sse2"))) void vector_fill_16(void* destination, uint32_t colour,
                                                    size_t count) {
    store_pattern(static_cast<uint8_t*>(destination),
                  _mm_set1_epi16(static_cast<short>(colour & 0xFFFF)), count * 2);
}

__attribute__((target("sse2"))) void vector_fill_32(void* destination, uint32_t colour,
                                                    size_t count) {
    store_pattern(static_cast<uint8_t*>(destination), _mm_set1_epi32(static_cast<int>(colour)),
                  count * 4);
}

void vector_fill_8(void* destination, uint32_t colour, size_t count) {
    vector_byte_fill(destination, static_cast<uint8_t>(colour), count);
}

void vector_row_copy_8(void* destination, const void* source, size_t count) {
    vector_byte_copy(destination, source, count);
}
void vector_row_copy_16(void* destination, const void* source, size_t count) {
    vector_byte_copy(destination, source, count * 2);
}
void vector_row_copy_32(void* destination, const void* source, size_t count) {
    vector_byte_copy(destination, source, count * 4);
}

}  // namespace

__attribute__((target("sse2"))) void* vector_byte_copy(void* destination, const void* source,
                                                       size_t count) {
    uint8_t* d = static_cast<uint8_t*>(destination);
    const uint8_t* s = static_cast<const uint8_t*>(source);
    size_t i = 0;
    for (; i + 64 <= count; i += 64) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 16));
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 32));
        __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 48));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), a);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 16), b);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 32), c);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 48), e);
    }
    for (; i + 16 <= count; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
    for (; i < count; ++i) d[i] = s[i];
    return destination;
}

__attribute__((target("sse2"))) void* vector_byte_fill(void* destination, int value,
                                                       size_t count) {
    store_pattern(static_cast<uint8_t*>(destination), _mm_set1_epi8(static_cast<char>(value)),
                  count);
    return destination;
}

PixelPrimitives vector_primitives(int32_t bpp) {
    PixelPrimitives p = plain_primitives(bpp);
    if (!cpu_has_vector_unit()) return p;
    if (bpp == 1) {
        p.fill_pixels = p.alpha_fill = vector_fill_8;
        p.row_copy = vector_row_copy_8;
    } else if (bpp == 2) {
        p.fill_pixels = p.alpha_fill = vector_fill_16;
        p.row_copy = vector_row_copy_16;
    } else {
        p.fill_pixels = vector_fill_32;  // the blending fill stays per pixel
        p.row_copy = vector_row_copy_32;
    }
    return p;
}

#else  // no x86: the vectorised set is the plain one

void* vector_byte_copy(void* destination, const void* source, size_t count) {
    return plain_byte_copy(destination, source, count);
}
void* vector_byte_fill(void* destination, int value, size_t count) {
    return plain_byte_fill(destination, value, count);
}
PixelPrimitives vector_primitives(int32_t bpp) { return plain_primitives(bpp); }

#endif
