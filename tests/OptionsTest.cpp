/*
 * Checks that parseNumber clamps to the 32-bit limits, skips leading spaces, stops at a letter and
 * gives 0 without digits.
 */
#include <gtest/gtest.h>

#include "app/Options.h"

namespace tambrelo {
namespace {

TEST(ParseNumber, SaturatesBeyondInt32) {
    EXPECT_EQ(parseNumber("2147483648"), 2147483647);
    EXPECT_EQ(parseNumber("-99999999999"), -2147483647 - 1);
    EXPECT_EQ(parseNumber("  +12abc"), 12);
    EXPECT_EQ(parseNumber("abc"), 0);
}

}  // namespace
}  // namespace tambrelo
