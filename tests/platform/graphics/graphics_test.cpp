#include "platform/graphics/graphics.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

using namespace zov::platform::graphics;

TEST(Graphics, RgbxBytesRoundTripThroughPng) {
    std::vector<std::uint8_t> bytes = {17, 18, 20, 0, 255, 255, 255, 7, 122, 200, 240, 255, 180, 156, 248, 1};
    Image img = Image::fromRgbx(2, 2, bytes.data());
    auto path = std::filesystem::temp_directory_path() / "zov-graphics-test.png";
    ASSERT_TRUE(img.writePng(path));
    auto back = Image::readPng(path);
    std::filesystem::remove(path);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->width(), 2);
    for (int i = 0; i < 4; ++i) {
        auto p = back->pixel(i % 2, i / 2);
        EXPECT_EQ(p[0], bytes[4 * i]);
        EXPECT_EQ(p[1], bytes[4 * i + 1]);
        EXPECT_EQ(p[2], bytes[4 * i + 2]);
        EXPECT_EQ(p[3], 255);  // the fourth byte is ignored
    }
    EXPECT_EQ(back->pixel(5, 0)[3], 0);
    EXPECT_FALSE(Image::readPng("/nonexistent/x.png"));
}

TEST(Graphics, ScaledSamplesTheSourceRectangle) {
    Image img(20, 10);
    {
        Canvas c(img);
        c.setColor(Color::bytes(255, 0, 0));
        cairo_rectangle(c.cr(), 0, 0, 10, 10);
        cairo_fill(c.cr());
        c.setColor(Color::bytes(0, 0, 255));
        cairo_rectangle(c.cr(), 10, 0, 10, 10);
        cairo_fill(c.cr());
    }
    Image right = img.scaled(10, 0, 10, 10, 4, 4);
    EXPECT_EQ(right.pixel(1, 1)[2], 255);
    EXPECT_EQ(right.pixel(1, 1)[0], 0);
    Image copy = img.clone();
    EXPECT_EQ(copy.pixel(2, 2)[0], 255);
}

TEST(Graphics, FontsMeasureAndFallBack) {
    EXPECT_TRUE(fontInstalled("DejaVu Sans"));
    EXPECT_FALSE(fontInstalled("No Such Font Family 42"));
    EXPECT_FALSE(fontInstalled(""));
    const double w = textWidth("hello", "DejaVu Sans", 13);
    EXPECT_GT(w, 20);
    EXPECT_NEAR(textWidth("hello", "DejaVu Sans", 26), 2 * w, 1.5);
    // A missing family measures with the default face.
    EXPECT_DOUBLE_EQ(textWidth("hello", "No Such Font Family 42", 13), w);
    EXPECT_GT(textWidth("hello", "DejaVu Sans", 13, Weight::bold), w);
}

TEST(Graphics, BlurSpreadsAlpha) {
    Image img(21, 21);
    {
        Canvas c(img);
        c.setColor({0, 0, 0, 1});
        cairo_rectangle(c.cr(), 8, 8, 5, 5);
        cairo_fill(c.cr());
    }
    EXPECT_EQ(img.pixel(4, 10)[3], 0);
    blur(img, 6);
    EXPECT_GT(img.pixel(5, 10)[3], 0);
    EXPECT_LT(img.pixel(10, 10)[3], 255);
}
