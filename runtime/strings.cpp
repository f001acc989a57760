// Command-line arguments and the conversion of 16-bit text to bytes.
#include <climits>
#include <cstdio>
#include <cwchar>

#include "runtime/frame.h"
#include "runtime/strings.h"

// Serves both runtime_state's argument list and 16-bit text, the latter by way of the C library.
// command_arg reads argc and argv on each call, so it yields an empty string until runtime_init
// has stored them. wide_to_bytes converts one character at a time and hands the whole text to
// fallback_bytes as soon as one cannot be converted.
std::string command_arg(int32_t n) {
    const int argc = runtime_state.argc;
    char** argv = runtime_state.argv;
    if (!argv || argc <= 0) return std::string();
    if (n >= 0) {
        if (n >= argc || !argv[n]) return std::string();
        return std::string(argv[n]);
    }
    std::string joined;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) joined += ' ';
        if (argv[i]) joined += argv[i];
    }
    return joined;
}

namespace {

bool is_high_surrogate(uint16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(uint16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Character by character: ASCII kept, anything else one '?'.
std::string fallback_bytes(const uint16_t* chars, int32_t length, size_t limit) {
    std::string out;
    for (int32_t i = 0; i < length && out.size() < limit; ++i) {
        uint16_t c = chars[i];
        if (c < 128) {
            out += static_cast<char>(c);
            continue;
        }
        out += '?';
        // The pair's second half is skipped, so D83D DE00 gives one '?' and a lone half also gives
        // one.
        if (is_high_surrogate(c) && i + 1 < length && is_low_surrogate(chars[i + 1])) ++i;
    }
    return out;
}

}  // namespace

std::string wide_to_bytes(const uint16_t* chars, int32_t length, size_t capacity) {
    if (!chars || length <= 0 || capacity == 0) return std::string();
    // One byte of the capacity stays unused, so a capacity of 1 yields an empty string.
    const size_t limit = capacity - 1;
    std::string out;
    std::mbstate_t state{};
    char buf[MB_LEN_MAX > 16 ? MB_LEN_MAX : 16];
    for (int32_t i = 0; i < length; ++i) {
        uint32_t code = chars[i];
        if (is_high_surrogate(chars[i]) && i + 1 < length && is_low_surrogate(chars[i + 1])) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            code = 0x10000u + ((code - 0xD800u) << 10) + (chars[i + 1] - 0xDC00u);
            ++i;
        }
        size_t n;
        if (sizeof(wchar_t) == 2 && code > 0xFFFF) {
            // A 16-bit wchar_t holds the pair only as two units.
            wchar_t pair[2] = {static_cast<wchar_t>(chars[i - 1]), static_cast<wchar_t>(chars[i])};
            n = std::wcrtomb(buf, pair[0], &state);
            if (n != static_cast<size_t>(-1)) {
                size_t m = std::wcrtomb(buf + n, pair[1], &state);
                n = m == static_cast<size_t>(-1) ? m : n + m;
            }
        } else if (sizeof(wchar_t) == 2 && code >= 0xD800 && code <= 0xDFFF) {
            n = static_cast<size_t>(-1);  // a lone surrogate has no character
        } else {
            n = std::wcrtomb(buf, static_cast<wchar_t>(code), &state);
        }
        // Starts again from the first character, so the result never mixes converted bytes with
        // '?' substitutes.
        if (n == static_cast<size_t>(-1)) return fallback_bytes(chars, length, limit);
        // Stops before a character that would not fit whole: with a limit of 4 and three-byte
        // characters, one is kept.
        if (out.size() + n > limit) break;
        out.append(buf, n);
    }
    return out;
}

std::string json_quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        const uint8_t byte = static_cast<uint8_t>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}
