// The context table: six per-thread slots of zero-filled records created on
// first use, each with an optional destructor run when the table is cleared.
#pragma once

#include <cstddef>
#include <cstdint>

enum class ContextSlot : int32_t { Error = 0, Draw = 4 };
constexpr int32_t CONTEXT_SLOTS = 6;

using ContextDestructor = void (*)(void* record);

// The slot's record, created zero-filled with `size` bytes on the first call;
// later calls return it whatever they ask for. Null for a slot outside the
// table or when memory runs out.
void* get_context(ContextSlot slot, size_t size, ContextDestructor destructor);

// Runs each record's destructor and frees the records (shutdown).
void context_table_clear();
