// The command line and the conversion of 16-bit text to bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Argument n as runtime_init received it; n < 0 joins arguments 1 on with one
// blank each; the empty string for an index past the end.
std::string command_arg(int32_t n);

// Text of 16-bit characters as bytes under the character-type locale; when the
// conversion fails, codes below 128 pass and every other code (a surrogate pair
// counting once) becomes '?'. At most `capacity - 1` bytes.
std::string wide_to_bytes(const uint16_t* chars, int32_t length, size_t capacity);

// A JSON string literal of the bytes: quotes, backslashes and control
// characters escaped, other bytes (UTF-8 text) as they are.
std::string json_quote(const std::string& text);
