// Code pages and code lists of the sheet programs.
#include <gtest/gtest.h>

#include "tools/codepage.h"
#include "tools/sheet.h"

namespace {

TEST(Sheets, CodePages) {
    using codepage::Codepage;
    struct Case { Codepage cp; uint8_t code; uint32_t unicode; };
    const Case cases[] = {{Codepage::Cp437, 0x41, 0x41},   {Codepage::Cp437, 0x7F, 0x7F},
                          {Codepage::Cp437, 0x80, 0xC7},   {Codepage::Cp437, 0x9E, 0x20A7},
                          {Codepage::Cp437, 0xB3, 0x2502}, {Codepage::Cp437, 0xE1, 0xDF},
                          {Codepage::Cp437, 0xFF, 0xA0},   {Codepage::Latin1, 0x80, 0x80},
                          {Codepage::Latin1, 0xE9, 0xE9}};
    for (const Case& c : cases) EXPECT_EQ(codepage::unicode(c.cp, c.code), c.unicode) << int(c.code);
    Codepage cp = Codepage::Latin1;
    EXPECT_TRUE(codepage::parse("cp437", &cp));
    EXPECT_EQ(cp, Codepage::Cp437);
    EXPECT_FALSE(codepage::parse("CP437", &cp));
    EXPECT_FALSE(codepage::parse("cp850", &cp));
}

TEST(Sheets, CodeLists) {
    EXPECT_EQ(sheet::code_list({}), "");
    EXPECT_EQ(sheet::code_list({5}), "5");
    EXPECT_EQ(sheet::code_list({32, 33, 34, 40, 90, 91}), "32-34, 40, 90-91");
}

}  // namespace
