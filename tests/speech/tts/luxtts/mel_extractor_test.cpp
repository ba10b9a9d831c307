#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "speech/tts/luxtts/mel_extractor.hpp"

namespace zov::speech {
namespace {

std::vector<float> tone(double hz, std::size_t n) {
    std::vector<float> s(n);
    for (std::size_t i = 0; i < n; ++i) s[i] = 0.5f * float(std::sin(2 * M_PI * hz * double(i) / 24000.0));
    return s;
}

int loudestBand(const std::vector<float>& frame) {
    return int(std::max_element(frame.begin(), frame.end()) - frame.begin());
}

TEST(LuxTtsMelExtractorTest, FramesCountHopsAndSilenceSitsOnTheFloor) {
    const LuxTtsMelExtractor mel;
    const std::pair<std::size_t, std::size_t> counts[] = {{0, 0}, {127, 0}, {128, 1}, {383, 1}, {384, 2}, {120000, 469}};
    for (const auto& [n, frames] : counts) {
        EXPECT_EQ(mel.extract(std::vector<float>(n, 0.0f)).size(), frames) << n;
        if (n >= 128) {
            EXPECT_EQ(std::size_t(LuxTtsMelExtractor::frameCount(std::int64_t(n))), frames);
        }
    }
    for (const auto& frame : mel.extract(std::vector<float>(1000, 0.0f))) {
        ASSERT_EQ(frame.size(), 100u);
        for (float v : frame) EXPECT_FLOAT_EQ(v, std::log(1e-7f));
    }
}

TEST(LuxTtsMelExtractorTest, ToneLandsInTheBandOfItsFrequency) {
    const LuxTtsMelExtractor mel;
    const auto& bank = LuxTtsMelExtractor::sharedTables().melFilterbankFlat;
    ASSERT_EQ(bank.size(), 100u * 513);
    EXPECT_FLOAT_EQ(LuxTtsMelExtractor::sharedTables().hannWindow[512], 1.0f);
    int previous = -1;
    for (double hz : {300.0, 1000.0, 3000.0, 8000.0}) {
        const auto frames = mel.extract(tone(hz, 4800));
        ASSERT_EQ(frames.size(), 19u);
        const int band = loudestBand(frames[9]);
        // The loudest band is the one whose filter weighs this frequency's bin most.
        const int bin = int(std::lround(hz * 1024 / 24000));
        int expected = 0;
        for (int b = 1; b < 100; ++b)
            if (bank[std::size_t(b) * 513 + bin] > bank[std::size_t(expected) * 513 + bin]) expected = b;
        EXPECT_NEAR(band, expected, 1) << hz;
        EXPECT_GT(band, previous) << hz;
        previous = band;
    }
    // Reflection padding keeps the edge frames voiced like the middle ones.
    const auto frames = mel.extract(tone(1000.0, 4800));
    EXPECT_NEAR(frames.front()[std::size_t(loudestBand(frames[9]))], frames[9][std::size_t(loudestBand(frames[9]))], 1.0);
}

}  // namespace
}  // namespace zov::speech
