// The camera's picture from a clip whose width is 8 modulo 16: every line in
// place, each frame of the clip's size.
#include "platform/camera/camera.hpp"
#include "platform/desktop/scenario.hpp"
#include "tests/media_probe.hpp"
#include "tests/temp_folder.hpp"

#include <gtest/gtest.h>

namespace zov::platform {
namespace {

TEST(CameraPicture, NarrowPortraitClipComesOutWholeFrameAfterFrame) {
    zov::test_support::TempFolder dir;
    const auto clip = dir.path() / "camera.mp4";
    // Red left, blue right, 360 x 640.
    zov::test_support::run("ffmpeg -y -f lavfi -i color=c=red:size=360x640:rate=10:duration=0.5 -vf "
                           "drawbox=x=180:y=0:w=180:h=640:color=blue:t=fill -c:v libx264 -preset ultrafast "
                           "-pix_fmt yuv420p " + zov::test_support::q(clip));
    auto desktop = desktop::ScenarioDesktop::fromText(
        nlohmann::json{{"camera_clip", clip.string()}}.dump(), "test");
    auto session = camera::CaptureSession::openDefault(*desktop);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->width(), 360);
    EXPECT_EQ(session->height(), 640);
    session->startRunning();
    for (int i = 0; i < 8; ++i) {  // past the clip's end and round again
        auto image = session->nextFrame();
        ASSERT_TRUE(image) << i;
        ASSERT_EQ(image->width(), 360);
        ASSERT_EQ(image->height(), 640);
        for (int y : {0, 1, 333, 639}) {
            auto left = image->pixel(20, y), right = image->pixel(340, y);
            EXPECT_GT(left[0], 200) << y;
            EXPECT_LT(left[2], 60) << y;
            EXPECT_GT(right[2], 200) << y;
            EXPECT_LT(right[0], 60) << y;
        }
    }
}

}  // namespace
}  // namespace zov::platform
