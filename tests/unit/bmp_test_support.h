// Helpers shared by the bitmap file tests: temporary files, a builder for
// hand-made BMP files and a fixture with an open screen.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "gfx/image/image.h"
#include "gfx/screen/screen.h"
#include "runtime/platform/platform.h"

namespace bmptest {

using Bytes = std::vector<uint8_t>;

// A fresh directory per test, removed with the fixture. The process id keeps
// test runs of several build trees at once apart.
class TempDir {
public:
    TempDir() {
        static int counter = 0;
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string leaf = std::string("fs-bmp-") + (info ? info->name() : "x") + "-" +
                           std::to_string(platform_process_id()) + "-" + std::to_string(++counter);
        dir_ = std::filesystem::temp_directory_path() / leaf;
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    const std::filesystem::path& dir() const { return dir_; }

private:
    std::filesystem::path dir_;
};

inline void write_file(const std::string& path, const Bytes& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    if (!bytes.empty()) {
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    }
    std::fclose(f);
}

inline Bytes read_file(const std::string& path) {
    Bytes out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

inline void put16(Bytes& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(Bytes& b, size_t at, uint32_t v) {
    put16(b, at, v);
    put16(b, at + 2, v >> 16);
}
inline void append32(Bytes& b, uint32_t v) {
    size_t at = b.size();
    b.resize(at + 4);
    put32(b, at, v);
}
inline uint32_t get32(const Bytes& b, size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// A BMP file made field by field.
struct Bmp {
    uint32_t info_size = 40;
    int32_t width = 1;
    int32_t height = 1;
    uint32_t planes = 1;
    uint32_t bits = 24;
    uint32_t compression = 0;
    std::vector<uint32_t> masks;    // after the header, or inside it for headers of 56 bytes or more
    std::vector<uint32_t> colours;  // 0x00RRGGBB each
    Bytes data;                     // the stored rows (or run-length data)
    int64_t data_offset = -1;       // the header's value; -1: where the data is written
    const char* magic = "BM";

    Bytes build() const {
        Bytes b(14 + info_size, 0);
        b[0] = static_cast<uint8_t>(magic[0]);
        b[1] = static_cast<uint8_t>(magic[1]);
        put32(b, 14, info_size);
        if (info_size == 12) {
            put16(b, 18, static_cast<uint32_t>(width));
            put16(b, 20, static_cast<uint32_t>(height));
            put16(b, 22, planes);
            put16(b, 24, bits);
        } else {
            put32(b, 18, static_cast<uint32_t>(width));
            put32(b, 22, static_cast<uint32_t>(height));
            put16(b, 26, planes);
            put16(b, 28, bits);
            put32(b, 30, compression);
            put32(b, 34, static_cast<uint32_t>(data.size()));
        }
        if (info_size >= 56) {
            for (size_t i = 0; i < masks.size() && i < 4; ++i) put32(b, 54 + 4 * i, masks[i]);
        } else {
            for (uint32_t m : masks) append32(b, m);
        }
        for (uint32_t c : colours) {
            b.push_back(static_cast<uint8_t>(c));
            b.push_back(static_cast<uint8_t>(c >> 8));
            b.push_back(static_cast<uint8_t>(c >> 16));
            if (info_size != 12) b.push_back(0);
        }
        uint32_t offset = data_offset < 0 ? static_cast<uint32_t>(b.size())
                                          : static_cast<uint32_t>(data_offset);
        put32(b, 10, offset);
        b.insert(b.end(), data.begin(), data.end());
        put32(b, 2, static_cast<uint32_t>(b.size()));
        return b;
    }
};

// An open 64x48x32 screen without a window, a private folder, and images
// that are destroyed when the test ends.
class ScreenFixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(screen_res(64, 48, 32, 1, SCREEN_REQUEST_NULL, 0), 0); }
    void TearDown() override {
        for (Image i : images_) image_destroy(i);
        screen_close();
    }
    Image make(int32_t w, int32_t h, int32_t depth, uint32_t colour) {
        Image i = image_create(w, h, colour, depth, 0);
        EXPECT_NE(i, nullptr);
        images_.push_back(i);
        return i;
    }
    TempDir dir_;
    std::vector<Image> images_;
};

}  // namespace bmptest
