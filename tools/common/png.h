// PNG output of the newer programs (stb_image_write's PNG chunks, zlib's
// deflate).
#pragma once

#include <cstdint>
#include <string>

namespace png {

// Writes rows of 3 (RGB) or 4 (RGBA) bytes a pixel, `stride` bytes apart.
// False when the file cannot be written, errno telling why (a partial file
// may remain: callers write to an output's temporary, see cli::output_file).
bool write(const std::string& path, int32_t width, int32_t height, int32_t channels,
           const uint8_t* pixels, int32_t stride);

}  // namespace png
