#include "speech/audio/audio_stream.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace zov::speech {
namespace {

using Chunks = std::vector<std::pair<std::vector<float>, double>>;

std::vector<float> counting(int n, float from = 1) {
    std::vector<float> v(n);
    std::iota(v.begin(), v.end(), from);
    return v;
}

TEST(AudioStream, FixedSkipWaitsForFullChunks) {
    AudioStream s(1.0, std::nullopt, 10.0);
    EXPECT_EQ(s.chunkSize(), 16000);
    EXPECT_EQ(s.skipSize(), 16000);
    Chunks got;
    s.bind([&](const std::vector<float>& c, double t) { got.emplace_back(c, t); });
    s.write(counting(24000));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].second, 10.0);
    EXPECT_EQ(got[0].first.front(), 1.0f);
    s.write(counting(8000, 24001));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_DOUBLE_EQ(got[1].second, 11.0);
    EXPECT_EQ(got[1].first.front(), 16001.0f);
    EXPECT_EQ(got[1].first.back(), 32000.0f);

    // Overflowing the 32,000-sample ring keeps only the newest samples.
    AudioStream big(1.0);
    Chunks more;
    big.bind([&](const std::vector<float>& c, double t) { more.emplace_back(c, t); });
    big.write(counting(40000));
    ASSERT_EQ(more.size(), 2u);
    EXPECT_DOUBLE_EQ(more[0].second, 0.5);
    EXPECT_EQ(more[0].first.front(), 8001.0f);
    EXPECT_DOUBLE_EQ(more[1].second, 1.5);
}

TEST(AudioStream, StartupStrategies) {
    AudioStream silent(1.0, 0.25, 5.0, AudioStreamChunkingStrategy::useFixedSkip,
                       AudioStreamStartupStrategy::startSilent);
    EXPECT_FALSE(silent.hasNewChunk());
    silent.write(counting(3999));
    EXPECT_FALSE(silent.hasNewChunk());
    silent.write(counting(1, 4000));
    auto first = silent.readChunkIfAvailable();
    ASSERT_TRUE(first);
    EXPECT_DOUBLE_EQ(first->second, 4.25);
    EXPECT_EQ(first->first[11999], 0.0f);
    EXPECT_EQ(first->first[12000], 1.0f);
    EXPECT_FALSE(silent.readChunkIfAvailable());

    AudioStream ramp(1.0, 0.25, 0.0, AudioStreamChunkingStrategy::useFixedSkip,
                     AudioStreamStartupStrategy::rampUpChunkSize);
    std::vector<std::size_t> sizes;
    std::vector<double> starts;
    ramp.bind([&](const std::vector<float>& c, double t) {
        sizes.push_back(c.size());
        starts.push_back(t);
    });
    for (int i = 0; i < 6; ++i) ramp.write(counting(4000));
    EXPECT_EQ(sizes, (std::vector<std::size_t>{4000, 8000, 12000, 16000, 16000, 16000}));
    EXPECT_EQ(starts[3], 0.0);
    EXPECT_DOUBLE_EQ(starts[4], 0.25);
    EXPECT_DOUBLE_EQ(starts[5], 0.5);
}

TEST(AudioStream, TimeAlignmentAndMostRecent) {
    AudioStream s(1.0, std::nullopt, 0.0);
    s.write(counting(8000), 0.5);
    s.write(counting(4000, 50000), 1.25);  // 0.5 s missed: 8,000 zeros first
    auto c = s.readChunkIfAvailable();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->first[7999], 8000.0f);
    EXPECT_EQ(c->first[8000], 0.0f);
    EXPECT_EQ(c->first[15999], 0.0f);
    // Late audio overwrites the newest held samples.
    AudioStream late(1.0, std::nullopt, 0.0);
    late.write(counting(12000));
    late.write(std::vector<float>(4000, -1.0f), 0.5);
    late.write(counting(8000, 100000));
    auto l = late.readChunkIfAvailable();
    ASSERT_TRUE(l);
    EXPECT_EQ(l->first[3999], 4000.0f);
    EXPECT_EQ(l->first[4000], -1.0f);
    EXPECT_EQ(l->first[8000], 100000.0f);
    // An empty write ignores its time.
    late.write(std::vector<float>{}, 100.0);

    AudioStream recent(1.0, 0.5, 0.0, AudioStreamChunkingStrategy::useMostRecent);
    recent.write(counting(20000));
    auto r = recent.readChunkIfAvailable();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first.size(), 16000u);
    EXPECT_EQ(r->first.front(), 4001.0f);
    EXPECT_DOUBLE_EQ(r->second, 0.25);
    EXPECT_FALSE(recent.readChunkIfAvailable());
    recent.write(counting(8000, 20001));
    r = recent.readChunkIfAvailable();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first.front(), 12001.0f);
}

TEST(AudioStream, ErrorsAndThrowingCallbacks) {
    using C = AudioStreamError::Case;
    auto kindOf = [](auto make) {
        try {
            make();
        } catch (const AudioStreamError& e) {
            return e.kind();
        }
        return C::bufferTooSmall;
    };
    EXPECT_EQ(kindOf([] { AudioStream a(1.0, 2.0); }), C::invalidChunkSkip);
    EXPECT_EQ(kindOf([] { AudioStream a(0.00001); }), C::invalidChunkDuration);
    EXPECT_EQ(kindOf([] { AudioStream a(1.0, std::nullopt, 0, AudioStreamChunkingStrategy::useFixedSkip,
                                      AudioStreamStartupStrategy::waitForFullChunk, 16000, 0.5); }),
              C::bufferTooSmall);
    EXPECT_EQ(kindOf([] { AudioStream a(NAN); }), C::invalidChunkDuration);

    AudioStream s(0.5);
    int calls = 0;
    s.bind([&](const std::vector<float>& c, double) {
        if (++calls == 1) throw std::runtime_error("consumer failed");
        EXPECT_EQ(c.front(), 8001.0f);
    });
    EXPECT_THROW(s.write(counting(16000)), std::runtime_error);
    s.write(counting(1, 16001));
    EXPECT_EQ(calls, 2);

    // Buffers are converted to the stream's rate.
    AudioStream b(0.5);
    auto buffer = platform::media::PCMBuffer::make(*platform::media::AudioFormat::standard(32000, 2), 16000);
    buffer->setFrameLength(16000);
    b.write(*buffer);
    EXPECT_TRUE(b.hasNewChunk());
    auto got = b.withChunkIfAvailable<std::vector<double>>([](std::vector<double> v, double) { return v.size(); });
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, 8000u);
}

}  // namespace
}  // namespace zov::speech
