#include "computer/core/squircle.hpp"

#include <gtest/gtest.h>

namespace zov::computer {
namespace {

using platform::graphics::PathElement;
using platform::graphics::PathPoint;

TEST(Squircle, CornerCurvesFollowRadiusAndSmoothing) {
    struct Case {
        double w, h, r, s;
        double e, k;
    } cases[] = {
        {100, 40, 16, 0.6, 20, 6.4},    // e capped at half the shorter side
        {200, 200, 16, 0.6, 25.6, 6.4},
        {50, 30, 40, 0.6, 15, 6},       // radius capped at half: as radius 15
        {100, 100, 10, 0, 10, 10},      // straight cuts: controls on the ends
        {100, 100, 10, 1, 20, 0},       // controls on the corner
    };
    for (const auto& c : cases) {
        auto p = Squircle::path(c.w, c.h, c.r, c.s).elements();
        ASSERT_EQ(p.size(), 10u);
        EXPECT_EQ(p[0].kind, PathElement::Kind::move);
        EXPECT_NEAR(p[0].points[0].x, c.e, 1e-9);
        EXPECT_NEAR(p[1].points[0].x, c.w - c.e, 1e-9);
        ASSERT_EQ(p[2].kind, PathElement::Kind::curve);
        EXPECT_NEAR(p[2].points[0].x, c.w - c.k, 1e-9);
        EXPECT_NEAR(p[2].points[1].y, c.k, 1e-9);
        EXPECT_NEAR(p[2].points[2].y, c.e, 1e-9);
        EXPECT_NEAR(p[8].points[2].x, c.e, 1e-9);  // the last corner closes at the start
        EXPECT_EQ(p[9].kind, PathElement::Kind::close);
    }
    EXPECT_EQ(Squircle::path(50, 30, 40, 0.6).elements(), Squircle::path(50, 30, 15, 0.6).elements());
}

TEST(Elapsed, RunningTimeText) {
    struct Case {
        double seconds;
        const char* text;
    } cases[] = {{59.9, "0:59"}, {3599, "59:59"}, {3600, "1:00:00"}, {36000, "10:00:00"}, {307, "5:07"},
                 {-10, "0:00"},  {1e300, "2562047788015215:30:07"}, {-1e300, "0:00"}};
    for (const auto& c : cases) EXPECT_EQ(Elapsed::string(1000, 1000 + c.seconds), c.text) << c.seconds;
    EXPECT_EQ(Elapsed::string(0, std::numeric_limits<double>::quiet_NaN()), "0:00");
}

}  // namespace
}  // namespace zov::computer
