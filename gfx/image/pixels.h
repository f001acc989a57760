// Byte copy and fill variants shared by the plain and vectorised primitive sets.
#pragma once

#include <cstddef>

void* plain_byte_copy(void* destination, const void* source, size_t count);
void* plain_byte_fill(void* destination, int value, size_t count);
void* vector_byte_copy(void* destination, const void* source, size_t count);
void* vector_byte_fill(void* destination, int value, size_t count);
