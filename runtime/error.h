// Runtime error numbers: every reporting operation stores its result in the
// calling thread's error record as its last step and returns the same number.
#pragma once

#include <cstdint>

enum class RuntimeError : int32_t {
    None = 0,
    IllegalCall = 1,
    FileNotFound = 2,
    FileIo = 3,
    OutOfMemory = 4,
    EndOfFile = 17,
};

// The record of ContextSlot::Error.
struct ErrorContext {
    int32_t number;
};

// Stores the calling thread's error number and returns it.
int32_t set_error(int32_t number);
inline int32_t set_error(RuntimeError e) { return set_error(static_cast<int32_t>(e)); }
int32_t error_number();
