// Checked size arithmetic for every allocation or offset that input can steer.
#pragma once

#include <cstddef>
#include <cstdint>

// Each returns false, leaving *out untouched, when the result would not fit.
inline bool checked_mul(size_t a, size_t b, size_t* out) {
    size_t r;
    if (__builtin_mul_overflow(a, b, &r)) return false;
    *out = r;
    return true;
}

inline bool checked_add(size_t a, size_t b, size_t* out) {
    size_t r;
    if (__builtin_add_overflow(a, b, &r)) return false;
    *out = r;
    return true;
}

// a * b + c, all non-negative.
inline bool checked_mul_add(size_t a, size_t b, size_t c, size_t* out) {
    size_t m;
    return checked_mul(a, b, &m) && checked_add(m, c, out);
}

// True when a non-negative 64-bit value also fits an int32_t.
inline bool fits_i32(int64_t v) { return v >= 0 && v <= INT32_MAX; }
