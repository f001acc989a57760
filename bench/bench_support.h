// Helpers shared by the benchmark programs.
#pragma once

// Compiler barriers (gcc and clang, every target): the timed work before them
// cannot be dropped or moved past them.
// All memory may have been read and written here.
inline void clobber_memory() { __asm__ __volatile__("" : : : "memory"); }
// The memory p points to is used here.
inline void escape(const void* p) { __asm__ __volatile__("" : : "r"(p) : "memory"); }
