// Loads and stores of pixel values at addresses of any alignment.
#pragma once

#include <cstdint>
#include <cstring>

template <typename T>
inline T load_unaligned(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
inline void store_unaligned(uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof v);
}
