// Bitmap files: reading a BMP or a raw image dump into an image, a buffer or the
// screen, and writing an image, a buffer or the screen as a BMP or a raw dump.
#pragma once

#include <cstdint>
#include <string>

constexpr uint8_t RAW_DUMP_MARK = 0xFE;
constexpr uint8_t RAW_DUMP_LEGACY_MARK = 0xFD;
constexpr size_t FILE_NAME_MAX = 259;

// destination: an Image, a buffer that is not yet an image, or null for the
// screen's work page. palette: 256 entries of 6-bit channels, or null for the
// screen palette. Returns the result code (0, 1, 2 or 3).
int32_t image_load(const std::string& name, void* destination, uint32_t* palette);
// As image_load, but a buffer that is not yet an image gets a compact header.
int32_t image_load_compact(const std::string& name, void* destination, uint32_t* palette);

// source: an Image, a buffer, or null for the screen's work page. size matters
// only for the raw dump. Returns the result code (0 to 4), also the error number.
int32_t image_save(const std::string& name, const void* source, uint32_t size,
                   const uint32_t* palette);
