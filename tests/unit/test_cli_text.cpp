// Command-line text with escapes, and JSON strings, of the newer programs.
#include <gtest/gtest.h>

#include <string>

#include "tools/common/cli.h"

namespace {

TEST(CliText, EscapesGiveAnyByte) {
    struct Case { const char* text; bool ok; std::string bytes; const char* bad; };
    // The third row gives its length because the first byte is zero and would end a C string. Its
    // literal is split before "A", since A is a hex digit and would otherwise join the \x7f
    // escape.
    const Case cases[] = {
        {"plain", true, "plain", ""},
        {"a\\nb\\tc\\\\d", true, "a\nb\tc\\d", ""},
        {"\\x00\\xff\\x7F\\x41", true, std::string("\0\xff\x7f" "A", 4), ""},
        {"", true, "", ""},
        {"end\\", false, "", "\\"},
        {"\\q", false, "", "\\q"},
        {"\\x4", false, "", "\\x4"},
        {"\\x4g", false, "", "\\x4g"},
        {"\\xg1", false, "", "\\xg1"},
        {"\\x", false, "", "\\x"},
    };
    for (const Case& c : cases) {
        // Fresh strings for each case keep an earlier result from passing as this one's.
        std::string out, bad;
        EXPECT_EQ(cli::unescape(c.text, &out, &bad), c.ok) << c.text;
        if (c.ok) EXPECT_EQ(out, c.bytes) << c.text;
        else EXPECT_EQ(bad, c.bad) << c.text;
    }
}

TEST(CliText, JsonQuoting) {
    EXPECT_EQ(cli::json_quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(cli::json_quote(std::string("\n\x01\x7f", 3)), "\"\\u000a\\u0001\\u007f\"");
    EXPECT_EQ(cli::json_quote("caf\xc3\xa9.bmp"), "\"caf\xc3\xa9.bmp\"");  // UTF-8 stays
}

}  // namespace
