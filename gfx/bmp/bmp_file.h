// What the bitmap reader and writer share: result codes, little-endian fields,
// the file handle and the screen's work page.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "gfx/bmp/bmp.h"
#include "gfx/image/image.h"
#include "runtime/runtime.h"

namespace bmpfile {

constexpr int32_t RESULT_OK = 0;
constexpr int32_t RESULT_ILLEGAL = static_cast<int32_t>(RuntimeError::IllegalCall);
constexpr int32_t RESULT_IO = static_cast<int32_t>(RuntimeError::FileIo);
constexpr int32_t RESULT_NO_MEMORY = static_cast<int32_t>(RuntimeError::OutOfMemory);

inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(uint8_t* p, uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using FileHandle = std::unique_ptr<FILE, FileCloser>;

// Opens the file under its first 259 characters, in the platform's path form,
// with no stream buffer: every transfer goes in large blocks of its own.
FILE* open_file(const std::string& name, const char* mode);
// The same under the whole name.
FILE* open_whole_name(const std::string& name, const char* mode);

// The work page that the calling thread draws on, or null.
uint8_t* work_page(const DrawContext* ctx);

}  // namespace bmpfile
