// Reading a font: the file into memory, gzip undone, the format told by content
// and the matching reader called.
#include <cstdio>
#include <cstring>

#include "fonts/read/font.h"
#include "runtime/platform/platform.h"

namespace {

bool starts_with(const uint8_t* data, size_t size, const char* magic, size_t length) {
    return size >= length && std::memcmp(data, magic, length) == 0;
}

// The whole file, at most FONT_FILE_MAX bytes.
bool read_whole_file(const std::string& path, std::vector<uint8_t>* out, std::string* error) {
    std::FILE* f = platform_fopen(path, "rb");
    if (!f) {
        *error = "cannot open the file: " + platform_errno_text();
        return false;
    }
    out->clear();
    // The size up front where the file tells it (not a pipe), so the bytes
    // are read in place rather than grown into.
    if (std::fseek(f, 0, SEEK_END) == 0) {
        const long length = std::ftell(f);
        if (length > 0 && static_cast<unsigned long>(length) <= FONT_FILE_MAX) out->reserve(static_cast<size_t>(length));
        std::rewind(f);
    }
    bool ok = true;
    uint8_t buffer[65536];
    for (;;) {
        const size_t n = std::fread(buffer, 1, sizeof buffer, f);
        if (n == 0) {
            if (std::ferror(f)) {
                *error = "cannot read the file";
                ok = false;
            }
            break;
        }
        if (out->size() + n > FONT_FILE_MAX) {
            *error = "the file is larger than " + std::to_string(FONT_FILE_MAX >> 20) + " MB";
            ok = false;
            break;
        }
        out->insert(out->end(), buffer, buffer + n);
    }
    std::fclose(f);
    return ok;
}

}  // namespace

bool font_is_gzip(const uint8_t* data, size_t size) {
    return size >= 2 && data[0] == 0x1F && data[1] == 0x8B;
}

FontFormat font_detect(const uint8_t* data, size_t size) {
    if (starts_with(data, size, "\x72\xB5\x4A\x86", 4)) return FontFormat::Psf2;
    if (starts_with(data, size, "\x36\x04", 2)) return FontFormat::Psf1;
    if (starts_with(data, size, "\x00\x01\x00\x00", 4) || starts_with(data, size, "true", 4) ||
        starts_with(data, size, "ttcf", 4) || starts_with(data, size, "typ1", 4))
        return FontFormat::TrueType;
    if (starts_with(data, size, "OTTO", 4)) return FontFormat::OpenTypeCff;
    if (starts_with(data, size, "wOFF", 4) || starts_with(data, size, "wOF2", 4)) return FontFormat::Woff;
    if (starts_with(data, size, "\x01" "fcp", 4)) return FontFormat::Pcf;
    if (starts_with(data, size, "\x80\x01", 2) || starts_with(data, size, "%!PS-AdobeFont", 14) ||
        starts_with(data, size, "%!FontType1", 11))
        return FontFormat::Type1;
    const size_t bom = starts_with(data, size, "\xEF\xBB\xBF", 3) ? 3 : 0;
    if (starts_with(data + bom, size - bom, "STARTFONT", 9)) return FontFormat::Bdf;
    return FontFormat::Unknown;
}

const char* font_format_name(FontFormat format) {
    switch (format) {
        case FontFormat::TrueType: return "TrueType/OpenType";
        case FontFormat::OpenTypeCff: return "OpenType CFF";
        case FontFormat::SfntBitmap: return "OpenType bitmap";
        case FontFormat::Pcf: return "PCF";
        case FontFormat::Type1: return "Type 1";
        case FontFormat::Woff: return "WOFF";
        case FontFormat::Bdf: return "BDF";
        case FontFormat::Psf1: return "PSF1";
        case FontFormat::Psf2: return "PSF2";
        case FontFormat::Unknown: break;
    }
    return "unknown";
}

namespace {

bool freetype_format(FontFormat format) {
    switch (format) {
        case FontFormat::TrueType:
        case FontFormat::OpenTypeCff:
        case FontFormat::SfntBitmap:
        case FontFormat::Pcf:
        case FontFormat::Type1:
        case FontFormat::Woff: return true;
        case FontFormat::Bdf:
        case FontFormat::Psf1:
        case FontFormat::Psf2:
        case FontFormat::Unknown: break;
    }
    return false;
}

// The reader of the format found.
bool read_font(const uint8_t* data, size_t size, const FontRequest& request, GlyphSet* out,
               std::string* error) {
    if (request.first < 0 || request.last > FONT_CODES - 1 || request.first > request.last) {
        *error = "the code range is empty or outside 0..255";
        return false;
    }
    *out = GlyphSet{};
    switch (font_detect(data, size)) {
        case FontFormat::TrueType:
        case FontFormat::OpenTypeCff:
        case FontFormat::SfntBitmap:
        case FontFormat::Pcf:
        case FontFormat::Type1:
        case FontFormat::Woff:
            return font_read_freetype(data, size, request, out, error);
        case FontFormat::Bdf:
        case FontFormat::Psf1:
        case FontFormat::Psf2:
            if (request.render.face != 0 || !request.render.axes.empty()) {
                *error = std::string("a ") + (font_detect(data, size) == FontFormat::Bdf ? "BDF" : "PSF") +
                         " file holds one face without variation axes; --face and --axis do not apply";
                return false;
            }
            return font_detect(data, size) == FontFormat::Bdf ? font_read_bdf(data, size, request, out, error)
                                                               : font_read_psf(data, size, request, out, error);
        case FontFormat::Unknown: break;
    }
    *error = size == 0 ? "the file is empty"
                       : "not a font this program reads (TrueType, OpenType, WOFF, PCF, BDF, Type 1, "
                         "PSF1, PSF2, plain or gzip-compressed)";
    return false;
}

}  // namespace

bool font_read_memory(const uint8_t* data, size_t size, const FontRequest& request, GlyphSet* out,
                      std::string* error) {
    return read_font(data, size, request, out, error);
}

bool font_file_bytes(const std::string& path, std::vector<uint8_t>* out, std::string* error) {
    if (!read_whole_file(path, out, error)) return false;
    if (font_is_gzip(out->data(), out->size())) {
        std::vector<uint8_t> plain;
        if (!font_gunzip(out->data(), out->size(), FONT_FILE_MAX, &plain, error)) return false;
        out->swap(plain);
    }
    return true;
}

namespace {

void release_mapping(void* context) {
    auto* map = static_cast<PlatformFileMap*>(context);
    platform_unmap_file(map);
    delete map;
}

}  // namespace

FontFace* font_face_open_file(const std::string& path, const FaceRequest& request, std::string* error) {
    // A plain file is mapped rather than read (as FreeType's own file streams
    // do): only the pages FreeType looks at are brought in. The face unmaps it.
    PlatformFileMap map;
    if (platform_map_file(path, FONT_FILE_MAX, &map)) {
        if (!font_is_gzip(map.data, map.size)) {
            auto* kept = new PlatformFileMap(map);
            return font_face_open_memory(kept->data, kept->size, request, error, release_mapping, kept);
        }
        platform_unmap_file(&map);
    }
    std::vector<uint8_t> data;
    if (!font_file_bytes(path, &data, error)) return nullptr;
    return font_face_open(std::move(data), request, error);
}

bool font_read_file(const std::string& path, const FontRequest& request, GlyphSet* out,
                    std::string* error) {
    // A plain font for FreeType is read where the system maps it: only the
    // pages FreeType looks at are brought in, and nothing is copied (as
    // FreeType's own file streams do). Compressed fonts and the formats of
    // the project's own readers are read into memory.
    PlatformFileMap map;
    if (platform_map_file(path, FONT_FILE_MAX, &map)) {
        if (freetype_format(font_detect(map.data, map.size))) {
            const bool ok = read_font(map.data, map.size, request, out, error);
            platform_unmap_file(&map);
            return ok;
        }
        platform_unmap_file(&map);
    }
    std::vector<uint8_t> data;
    if (!font_file_bytes(path, &data, error)) return false;
    return read_font(data.data(), data.size(), request, out, error);
}
