// The runtime error number, kept in the calling thread's error record.
#include "runtime/error.h"

#include "runtime/context.h"

namespace {

// Used when the error record cannot be allocated, so the error number still works.
constinit ErrorContext fallback_error{};

ErrorContext* error_context() {
    void* r = get_context(ContextSlot::Error, sizeof(ErrorContext), nullptr);
    return r ? static_cast<ErrorContext*>(r) : &fallback_error;
}

}  // namespace

int32_t set_error(int32_t number) {
    error_context()->number = number;
    return number;
}

int32_t error_number() { return error_context()->number; }
