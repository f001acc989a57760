// Arbitrary bytes as a packed block: the unpacker must stay inside the block
// and the output, and a smaller output must only cut the same bytes short.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gfx/screen/screen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Exactly-sized heap copies, so that any overrun is caught.
    std::vector<uint8_t> block(data, data + size);
    const uint8_t* in = block.empty() ? nullptr : block.data();

    std::vector<uint8_t> full(BUILTIN_DATA_SIZE);
    size_t full_written = 0;
    int32_t full_result = lzw_unpack(in, block.size(), full.data(), full.size(), &full_written);
    if ((full_result != 0 && full_result != -1) || full_written > full.size()) __builtin_trap();

    // A small capacity steered by the input's length.
    size_t capacity = size % 64;
    std::vector<uint8_t> small(capacity);
    size_t small_written = 0;
    int32_t small_result =
        lzw_unpack(in, block.size(), small.empty() ? nullptr : small.data(), capacity, &small_written);
    if (small_written > capacity) __builtin_trap();
    if (small_result == 0) {
        // What fits in the small output decodes the same with more room.
        if (full_result != 0 || full_written != small_written) __builtin_trap();
        if (small_written && std::memcmp(small.data(), full.data(), small_written) != 0) __builtin_trap();
    }
    return 0;
}
