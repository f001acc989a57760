// Program frame: one-time start-up and shutdown, the orderly end with its exit
// hook, the error number and the table of context records.
#include "runtime/runtime.h"

#include <clocale>
#include <cstdlib>
#include <cstring>

#include "runtime/console_platform.h"
#include "runtime/size_math.h"

#ifdef _WIN32
#include <float.h>
// Ask the C runtime start-up to expand wildcards in the arguments.
extern "C" {
int _dowildcard = -1;
}
#endif

// Every process-wide record of the runtime is constant-initialised (constinit)
// and trivially destructible: the start-up object below runs before or after
// the other files' objects depending on link order, so nothing it reaches may
// wait for a constructor, nor be gone before its destructor runs.
constinit RuntimeState runtime_state{};

namespace {

constinit int32_t startup_count = 0;

// A context record: the destructor sits in front of the zero-filled block
// handed to callers; the header keeps the block 16-byte aligned.
struct alignas(16) ContextHeader {
    ContextDestructor destructor;
};

constinit void* context_slots[CONTEXT_SLOTS]{};

// Used when the error record cannot be allocated, so the error number still works.
constinit ErrorContext fallback_error{};

ErrorContext* error_context() {
    void* r = get_context(ContextSlot::Error, sizeof(ErrorContext), nullptr);
    return r ? static_cast<ErrorContext*>(r) : &fallback_error;
}

void set_fpu_control() {
#if defined(_WIN32)
    _controlfp(_PC_64 | _RC_NEAR, _MCW_PC | _MCW_RC);
#elif defined(__i386__)
    uint16_t cw;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    cw = static_cast<uint16_t>((cw & ~0x0F00u) | 0x0300u);  // 64-bit mantissa, round to nearest
    __asm__ volatile("fldcw %0" : : "m"(cw));
#endif
}

void clear_context_table() {
    for (int32_t i = 0; i < CONTEXT_SLOTS; ++i) {
        void* record = context_slots[i];
        if (!record) continue;
        context_slots[i] = nullptr;
        ContextHeader* h = static_cast<ContextHeader*>(record) - 1;
        if (h->destructor) h->destructor(record);
        std::free(h);
    }
}

// Runs the start-up before main and the shutdown during process exit. The one
// global object of the runtime with a constructor of its own.
struct RuntimeFrame {
    RuntimeFrame() { runtime_startup(); }
    ~RuntimeFrame() { runtime_shutdown(); }
};
RuntimeFrame runtime_frame;

}  // namespace

void runtime_startup() {
    if (++startup_count != 1) return;
    runtime_state = RuntimeState{};
    set_fpu_control();
    console_platform_reset();
    std::setlocale(LC_CTYPE, "");
}

void runtime_shutdown() {
    if (--startup_count != 0) return;
    file_close_all();
    console_release();
    clear_context_table();
    console_platform_restore();
}

void runtime_init(int argc, char** argv) {
    runtime_state.argc = argc;
    runtime_state.argv = argv;
}

void runtime_end(int32_t exit_code) {
    if (runtime_state.exit_hook) runtime_state.exit_hook();
    std::exit(exit_code);
}

void* get_context(ContextSlot slot, size_t size, ContextDestructor destructor) {
    int32_t i = static_cast<int32_t>(slot);
    if (i < 0 || i >= CONTEXT_SLOTS) return nullptr;
    if (context_slots[i]) return context_slots[i];
    size_t total;
    if (!checked_add(size, sizeof(ContextHeader), &total)) return nullptr;
    void* block = std::calloc(1, total);
    if (!block) return nullptr;
    ContextHeader* h = static_cast<ContextHeader*>(block);
    h->destructor = destructor;
    context_slots[i] = h + 1;
    return context_slots[i];
}

int32_t set_error(int32_t number) {
    error_context()->number = number;
    return number;
}

int32_t error_number() { return error_context()->number; }
