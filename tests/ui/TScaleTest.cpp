// From layout pixels to screen pixels.

#include "TScale.h"

#include <gtest/gtest.h>

namespace {

using ui::TScale;

struct ScaleCase {
    const char* name;
    int screenDpi;
    int designDpi;
    int value;
    int scaled;
};

class Scaled : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(Scaled, RoundsHalfAwayFromZero)
{
    const ScaleCase& c = GetParam();
    EXPECT_EQ(TScale(c.screenDpi, c.designDpi).scaled(c.value), c.scaled);
}

// At 144 to 96 the factor is 1.5: 11 gives 16.5 and becomes 17, and -11 becomes -17, not -16.
// Other fractions go to the nearest: 13 * 120 / 96 = 16.25 gives 16, and 13 * 72 / 96 = 9.75 gives
// 10.
INSTANTIATE_TEST_SUITE_P(
    Values, Scaled,
    ::testing::Values(ScaleCase{"Identity", 96, 96, 885, 885}, ScaleCase{"OneAndAHalf", 144, 96, 344, 516},
                      ScaleCase{"HalfUp", 144, 96, 11, 17}, ScaleCase{"HalfUpOdd", 144, 96, 33, 50},
                      ScaleCase{"NegativeHalfAway", 144, 96, -11, -17}, ScaleCase{"Down", 120, 96, 13, 16},
                      ScaleCase{"Smaller", 72, 96, 13, 10}, ScaleCase{"Zero", 144, 96, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Scale, UnscaledIsTheInverseForMeasuredSizes)
{
    const TScale s(144, 96);
    EXPECT_EQ(s.unscaled(516), 344);
    // 11 was rounded up from 16.5 to 17, and 17 / 1.5 = 11.33 still rounds back to 11.
    EXPECT_EQ(s.unscaled(17), 11);
    EXPECT_EQ(s.unscaled(s.scaled(922)), 922);
    EXPECT_DOUBLE_EQ(s.factor(), 1.5);
}

TEST(Scale, IsPixelExactOnlyWithoutAnyScaling)
{
    EXPECT_TRUE(TScale(96, 96, 1.0).isPixelExact());
    EXPECT_FALSE(TScale(144, 96, 1.0).isPixelExact());
    // The third argument does not count for isIdentity(), which compares the resolutions, but
    // isPixelExact() also needs it to be 1.
    EXPECT_TRUE(TScale(96, 96, 1.5).isIdentity());
    EXPECT_FALSE(TScale(96, 96, 1.5).isPixelExact());
    EXPECT_TRUE(TScale(144, 144).isPixelExact());
}

TEST(Scale, WithoutAScreenIsTheIdentity)
{
    const TScale s = TScale::forScreen(nullptr, 96);
    EXPECT_TRUE(s.isPixelExact());
    EXPECT_EQ(s.scaled(930), 930);
}

TEST(Scale, IgnoresResolutionsThatAreNone)
{
    EXPECT_EQ(TScale(0, 0).scaled(100), 100);
    // The unusable design resolution gives way to 96, hence 100 * 144 / 96 = 150.
    EXPECT_EQ(TScale(144, -1).scaled(100), 150);
}

} // namespace
