// The context table: per-thread records created zero-filled on first use.
#include "runtime/context.h"

#include <cstdlib>

#include "runtime/size_math.h"

namespace {

// A context record: the destructor sits in front of the zero-filled block
// handed to callers; the header keeps the block 16-byte aligned.
struct alignas(16) ContextHeader {
    ContextDestructor destructor;
};

constinit void* context_slots[CONTEXT_SLOTS]{};

}  // namespace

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

void context_table_clear() {
    for (int32_t i = 0; i < CONTEXT_SLOTS; ++i) {
        void* record = context_slots[i];
        if (!record) continue;
        context_slots[i] = nullptr;
        ContextHeader* h = static_cast<ContextHeader*>(record) - 1;
        if (h->destructor) h->destructor(record);
        std::free(h);
    }
}
