// Code lists of the programs' messages.
#include <gtest/gtest.h>

#include "tools/common/cli.h"

namespace {

TEST(Sheets, CodeLists) {
    EXPECT_EQ(cli::code_list({}), "");
    EXPECT_EQ(cli::code_list({5}), "5");
    EXPECT_EQ(cli::code_list({32, 33, 34, 40, 90, 91}), "32-34, 40, 90-91");
}

}  // namespace
