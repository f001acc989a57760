// Code lists of the sheet programs.
#include <gtest/gtest.h>

#include "tools/common/sheet.h"

namespace {

TEST(Sheets, CodeLists) {
    EXPECT_EQ(sheet::code_list({}), "");
    EXPECT_EQ(sheet::code_list({5}), "5");
    EXPECT_EQ(sheet::code_list({32, 33, 34, 40, 90, 91}), "32-34, 40, 90-91");
}

}  // namespace
