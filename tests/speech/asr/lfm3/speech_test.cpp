#include <gtest/gtest.h>

#include <fftw3.h>

#include <cmath>
#include <fstream>
#include <future>
#include <numeric>

#include "speech/asr/lfm3/codec.hpp"
#include "speech/asr/lfm3/depth.hpp"
#include "speech/asr/lfm3/models.hpp"
#include "speech/asr/lfm3/speech_runtime.hpp"
#include "tests/plugins/lfm3_standins.hpp"
#include "tests/speech/audio/fixtures.hpp"

namespace zov::speech {
namespace {

namespace cm = platform::coreml;
namespace standin = testing::lfm3;
using E = LFM3AudioError;

template <typename F>
void expectSpeechError(F&& fn, const std::string& text) {
    try {
        fn();
        ADD_FAILURE() << "no error, expected " << text;
    } catch (const E& e) {
        EXPECT_EQ(std::string(e.what()), text);
    }
}

TEST(LFM3AudioCodecHeadTest, BasisAndFileChecks) {
    test::TempDir dir;
    const auto file = dir.path() / "codec_head.f32.bin";
    auto values = standin::codecHeadValues();
    standin::writeFloats(file, values);
    const LFM3AudioCodecHead head(file);
    const auto& w = head.window;
    for (int j = 0; j < 1280; ++j) {
        EXPECT_EQ(head.basis[641 * 1280 + j], 0.0f);
        EXPECT_EQ(head.basis[1281 * 1280 + j], 0.0f);
        EXPECT_FLOAT_EQ(head.basis[j], w[j] / 1280);
        EXPECT_NEAR(head.basis[640 * 1280 + j], w[j] / 1280 * (j % 2 ? -1 : 1), 1e-9);
    }
    EXPECT_EQ(head.linearBias[0], -30.0f);
    EXPECT_EQ(head.linearWeight[4 * 512 + 1], 1.0f);

    // Wrong sizes, non-finite values, and a window that leaves output samples
    // with no weight to divide by are all refused.
    struct Case {
        std::string name;
        std::function<void(std::vector<float>&)> change;
        std::string error;
    };
    const std::string bytes = std::to_string(LFM3AudioCodecHead::fileFloats * 4);
    const std::vector<Case> cases{
        {"short", [](auto& v) { v.pop_back(); },
         "Invalid LFM3-Audio model: codec_head.f32.bin is 2635780 bytes, expected " + bytes},
        {"long", [](auto& v) { v.push_back(0); },
         "Invalid LFM3-Audio model: codec_head.f32.bin is 2635788 bytes, expected " + bytes},
        {"nan weight", [](auto& v) { v[17] = std::nanf(""); }, "Invalid LFM3-Audio model: codec head holds a non-finite value"},
        {"inf window", [](auto& v) { v.back() = INFINITY; }, "Invalid LFM3-Audio model: codec head holds a non-finite value"},
        {"zero window", [](auto& v) { std::fill(v.end() - 1280, v.end(), 0.0f); },
         "Invalid LFM3-Audio model: codec head window leaves output sample 480 without weight"},
        // Zero on one hop phase: every overlapped square there is zero.
        {"gapped window",
         [](auto& v) {
             for (int r = 0; r < 4; ++r) *(v.end() - 1280 + 320 * r + 100) = 0.0f;
         },
         "Invalid LFM3-Audio model: codec head window leaves output sample 740 without weight"},
    };
    for (const auto& c : cases) {
        auto changed = values;
        c.change(changed);
        standin::writeFloats(file, changed);
        expectSpeechError([&] { LFM3AudioCodecHead{file}; }, c.error);
    }
}

TEST(LFM3AudioSpeechTypesTest, VoicesAndSynthesisFigures) {
    EXPECT_EQ(allLFM3AudioVoices(), (std::vector{LFM3AudioVoice::female, LFM3AudioVoice::male}));
    EXPECT_EQ(lfm3AudioVoiceFromRaw("male"), LFM3AudioVoice::male);
    EXPECT_EQ(lfm3AudioVoiceFromRaw("female"), LFM3AudioVoice::female);
    EXPECT_EQ(lfm3AudioVoiceFromRaw("Female"), std::nullopt);
    EXPECT_EQ(rawValue(LFM3AudioVoice::female), "female");
    LFM3AudioSynthesis s;
    s.samples.resize(48000);
    s.processingTime = 0.5;
    EXPECT_EQ(s.duration(), 2.0);
    EXPECT_EQ(s.rtfx(), 4.0);
    s.processingTime = 0;
    EXPECT_EQ(s.rtfx(), 0);
    const LFM3AudioSpeechSampling sampling;
    EXPECT_EQ(sampling.temperature, 1.0f);
    EXPECT_EQ(sampling.topK, 128);
    EXPECT_EQ(sampling.penalty, 1.1f);
    EXPECT_EQ(sampling.window, 4096);
}

TEST(LFM3AudioDepthTest, DrawIsSeededAndWellFormed) {
    LFM3AudioRandom a{42}, b{42};
    std::vector<float> scratchA, scratchB;
    const auto fa = LFM3AudioDepthFrame::draw(a, scratchA);
    const auto fb = LFM3AudioDepthFrame::draw(b, scratchB);
    EXPECT_EQ(fa.order, fb.order);
    EXPECT_EQ(std::memcmp(fa.noise.data(), fb.noise.data(), fa.noise.size() * 2), 0);
    EXPECT_EQ(a.state, 42 + (11 + 12102) * 0x9E3779B97F4A7C15ull);
    auto sorted = fa.order;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    const auto schedule = fa.schedule();
    ASSERT_EQ(schedule.size(), 36u);
    for (int p = 0; p < 3; ++p) {
        float ones = 0;
        for (int c = 0; c < 12; ++c) ones += float(schedule[p * 12 + c]);
        EXPECT_EQ(ones, 4.0f);
        for (int q = 0; q < 4; ++q) EXPECT_EQ(float(schedule[p * 12 + fa.order[4 * p + q]]), 1.0f);
    }
    // Gumbel noise of uniforms strictly inside (0, 1): finite, within its range.
    for (float u : scratchA) {
        EXPECT_TRUE(std::isfinite(u));
        EXPECT_GT(u, -3.0f);
        EXPECT_LT(u, 17.5f);
    }
    // The first draw of a known state (SplitMix64 reference value).
    LFM3AudioRandom r{0};
    EXPECT_EQ(r.next(), 0xE220A8397B1DCDAFull);
    // A different seed, a different draw.
    LFM3AudioRandom c{43};
    EXPECT_NE(LFM3AudioDepthFrame::draw(c, scratchB).order == fa.order &&
                  std::memcmp(scratchA.data(), scratchB.data(), 64) == 0,
              true);
}

TEST(LFM3AudioDepthTest, HistoryAndCodebook) {
    auto h = LFM3AudioPresenceHistory::empty(2);
    const std::vector<std::int32_t> A(12, 1), B(12, 2), C(12, 3);
    for (const auto* f : {&A, &B, &C}) h.push(*f);
    EXPECT_EQ(h.head, 1);
    for (int c = 0; c < 12; ++c) {
        EXPECT_EQ(h.counts[c * 2017 + 1], 0);
        EXPECT_EQ(h.counts[c * 2017 + 2], 1);
        EXPECT_EQ(h.counts[c * 2017 + 3], 1);
    }
    const auto mask = h.mask();
    EXPECT_EQ(std::count_if(mask.begin(), mask.end(), [](LFM3Half v) { return float(v) == 1.0f; }), 24);
    auto none = LFM3AudioPresenceHistory::empty(0);
    none.push(A);
    EXPECT_TRUE(none.ring.empty());

    test::TempDir dir;
    standin::writeCodebook(dir.path() / "cb.bin");
    LFM3AudioCodebookEmbedding cb{LFM3AudioTables::mapped(dir.path() / "cb.bin", 99139584)};
    std::vector<std::int32_t> codes(12, 2016);
    codes[0] = 104;
    codes[1] = 2;
    const auto row = cb.embed(codes);
    ASSERT_EQ(row.size(), 2048u);
    EXPECT_EQ(float(row[0]), 12.0f);
    EXPECT_EQ(float(row[1]), 104.0f);
    EXPECT_EQ(float(row[2]), 2.0f);
    codes[5] = 2017;
    expectSpeechError([&] { cb.embed(codes); }, "LFM3-Audio processing failed: codebook code 2017");
}

// A depth_pass whose logits the test sets.
std::vector<float>& fixedLogits() {
    static std::vector<float> l(24204, 0.0f);
    return l;
}

struct DepthFixture : ::testing::Test {
    void SetUp() override {
        standin::registerExecutors();
        cm::registerExecutor("lfm3-depth-fixed", "depth_pass",
                             cm::makeFunctionExecutor([](const std::map<std::string, cm::MLFeatureValue>&, const cm::MLState*) {
                                 cm::MLMultiArray logits({1, 12, 2017}, cm::MLMultiArrayDataType::float16);
                                 for (int i = 0; i < 24204; ++i) logits.data<LFM3Half>()[i] = LFM3Half(fixedLogits()[i]);
                                 return std::map<std::string, cm::MLFeatureValue>{{"logits", logits}};
                             }));
        cm::registerExecutor("lfm3-depth-fixed", "depth_in", cm::makeFunctionExecutor(
            [](const std::map<std::string, cm::MLFeatureValue>&, const cm::MLState*) {
                return std::map<std::string, cm::MLFeatureValue>{
                    {"din", cm::MLMultiArray({1, 12, 1024}, cm::MLMultiArrayDataType::float16)}};
            }));
        standin::writeDepthTables(dir.path() / "tables.bin");
        tables = LFM3AudioTables::mapped(dir.path() / "tables.bin", 49571840);
    }
    LFM3AudioDepthDecoder decoder(const std::string& executor, LFM3AudioSpeechSampling sampling = {}) {
        auto description = standin::depthBundle();
        description["executor"] = executor;
        const auto bundle = standin::writeBundle(dir.path(), "Depth-" + executor, description);
        cm::MLModelConfiguration in, pass;
        in.functionName = "depth_in";
        pass.functionName = "depth_pass";
        return LFM3AudioDepthDecoder(cm::MLModel::load(bundle, in), cm::MLModel::load(bundle, pass), tables, sampling, memory);
    }
    test::TempDir dir;
    LFM3AudioMappedBytes tables;
    cm::DescribedMemory memory{""};
};

TEST_F(DepthFixture, ThreePassesSeeTheDecidedCodes) {
    auto d = decoder("lfm3-depth");
    std::vector<LFM3Half> hidden(2048, LFM3Half(0.0f));
    hidden[3] = LFM3Half(104.0f);
    hidden[4] = LFM3Half(2.0f);
    LFM3AudioRandom random{7};
    std::vector<float> scratch;
    auto history = LFM3AudioPresenceHistory::empty(4096);
    for (int frame = 0; frame < 3; ++frame) {
        const auto f = LFM3AudioDepthFrame::draw(random, scratch);
        const auto codes = d.frame(hidden, f, history);
        std::vector<std::int32_t> expected(12);
        for (int i = 0; i < 12; ++i) expected[f.order[i]] = 40 * (i / 4) + f.order[i];
        expected[0] = 104;
        expected[1] = 2;
        EXPECT_EQ(codes, expected) << frame;
        history.push(codes);  // the penalty does not flip a margin of 40
    }
    expectSpeechError([&] { d.frame(std::vector<LFM3Half>(2047), LFM3AudioDepthFrame::draw(random, scratch), history); },
                "LFM3-Audio processing failed: depth decoder hidden size 2047");
    // A model of other sizes is refused.
    auto description = standin::depthBundle();
    description["functions"][1]["outputs"][0]["shape"] = {1, 12, 2016};
    const auto bundle = standin::writeBundle(dir.path(), "DepthSmall", description);
    cm::MLModelConfiguration in, pass;
    in.functionName = "depth_in";
    pass.functionName = "depth_pass";
    expectSpeechError([&] {
        LFM3AudioDepthDecoder(cm::MLModel::load(bundle, in), cm::MLModel::load(bundle, pass), tables, {}, memory);
    }, "Invalid LFM3-Audio model: unexpected depth decoder shapes");
}

TEST_F(DepthFixture, PenaltyTopKAndTies) {
    LFM3AudioRandom random{11};
    std::vector<float> scratch;
    const auto f = LFM3AudioDepthFrame::draw(random, scratch);
    // Codebook 3 only; every other logit far below.
    struct Case {
        std::string name;
        float at5, at7;
        float penalty;
        bool present5;
        std::int32_t expected;
    };
    const std::vector<Case> cases{
        {"2.2 present becomes 2.0 < 2.1", 2.2f, 2.1f, 1.1f, true, 7},
        {"2.2 absent stays", 2.2f, 2.1f, 1.1f, false, 5},
        {"penalty 1 ignores counts", 2.2f, 2.1f, 1.0f, true, 5},
        {"-1 present becomes -1.1 < -1.05", -1.0f, -1.05f, 1.1f, true, 7},
        {"-1 absent stays", -1.0f, -1.05f, 1.1f, false, 5},
    };
    for (const auto& c : cases) {
        std::fill(fixedLogits().begin(), fixedLogits().end(), -60.0f);
        fixedLogits()[3 * 2017 + 5] = c.at5;
        fixedLogits()[3 * 2017 + 7] = c.at7;
        auto history = LFM3AudioPresenceHistory::empty(4096);
        if (c.present5) history.push(std::vector<std::int32_t>{9, 9, 9, 5, 9, 9, 9, 9, 9, 9, 9, 9});
        auto d = decoder("lfm3-depth-fixed", {1.0f, 1, c.penalty, 4096});
        EXPECT_EQ(d.frame(std::vector<LFM3Half>(2048), f, history)[3], c.expected) << c.name;
    }
    // topK 1 with a shared top value: the larger noise wins; Without top-k,
    // noise decides among everything, and the end code is a code like others.
    std::fill(fixedLogits().begin(), fixedLogits().end(), -60.0f);
    fixedLogits()[3 * 2017 + 5] = 2.0f;
    fixedLogits()[3 * 2017 + 2016] = 2.0f;
    auto d = decoder("lfm3-depth-fixed", {1.0f, 1, 1.0f, 4096});
    const auto history = LFM3AudioPresenceHistory::empty(4096);
    const std::int32_t louder = float(f.noise[3 * 2017 + 2016]) > float(f.noise[3 * 2017 + 5]) ? 2016 : 5;
    EXPECT_EQ(d.frame(std::vector<LFM3Half>(2048), f, history)[3], louder);

    std::vector<float> v{3, 1, 4, 1, 5, 9, 2, 6};
    EXPECT_EQ(LFM3AudioDepthDecoder::kthLargest(v.data(), 8, 3), 5.0f);
    EXPECT_EQ(LFM3AudioDepthDecoder::kthLargest(v.data(), 8, 0), 9.0f);
    EXPECT_EQ(LFM3AudioDepthDecoder::kthLargest(v.data(), 8, 99), 1.0f);
    EXPECT_EQ(LFM3AudioDepthDecoder::kthLargest(v.data(), 0, 1), -INFINITY);
}

// ---- Codec ----

struct CodecFixture : ::testing::Test {
    void SetUp() override {
        standin::registerExecutors();
        standin::speechFaults().clear();
        standin::writeCodec(dir.path());
        for (std::int64_t n : {1, 4, 25}) {
            cm::MLModelConfiguration c;
            c.functionName = "f" + std::to_string(n);
            models[n] = cm::MLModel::load(dir.path() / "CodecDecoder-fp16.mlmodelc", c);
        }
        const auto v = standin::codecHeadValues();
        head = LFM3AudioCodecHead(std::vector<float>(v.begin(), v.begin() + 1282 * 512),
                                  std::vector<float>(v.begin() + 1282 * 512, v.begin() + 1282 * 513),
                                  std::vector<float>(v.end() - 1280, v.end()));
    }
    static std::vector<LFM3AudioFrameCodes> frames(std::size_t n, std::int32_t code0 = 104) {
        std::vector<LFM3AudioFrameCodes> out(n, LFM3AudioFrameCodes(12, 7));
        for (auto& f : out) f[0] = code0;
        return out;
    }
    test::TempDir dir;
    std::map<std::int64_t, cm::MLModel> models;
    LFM3AudioCodecHead head;
    cm::DescribedMemory memory{""};
};

TEST_F(CodecFixture, BatchesAndSampleCounts) {
    LFM3AudioCodecWorker worker(models, head, memory);
    struct Case {
        std::size_t frames;
        std::vector<std::int64_t> calls;
    };
    for (const auto& c : std::vector<Case>{{30, {25, 4, 1}}, {3, {1, 1, 1}}, {4, {4}}, {7, {4, 1, 1, 1}}, {8, {4, 4}}}) {
        worker.reset();
        standin::lastCodecCall().calls.clear();
        const auto samples = worker.push(frames(c.frames), true);
        EXPECT_EQ(standin::lastCodecCall().calls, c.calls) << c.frames;
        EXPECT_EQ(samples.size(), 1920 * c.frames);
    }
    // One frame at a time: 1440, then 1920 each, then 480 at the flush.
    worker.reset();
    EXPECT_TRUE(worker.push({}, true).empty());  // nothing decoded: nothing to flush
    std::vector<std::size_t> sizes;
    for (int i = 0; i < 3; ++i) sizes.push_back(worker.push(frames(1), false).size());
    sizes.push_back(worker.push({}, true).size());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{1440, 1920, 1920, 480}));
    EXPECT_EQ(worker.decodedRows(), 18);

    // How a stream is cut into calls does not change a byte.
    worker.reset();
    const auto whole = worker.push(frames(9), true);
    worker.reset();
    std::vector<float> pieces;
    for (std::size_t n : {1, 4, 1, 3}) {
        const auto part = worker.push(frames(n), false);
        pieces.insert(pieces.end(), part.begin(), part.end());
    }
    const auto flush = worker.push({}, true);
    pieces.insert(pieces.end(), flush.begin(), flush.end());
    ASSERT_EQ(pieces.size(), whole.size());
    EXPECT_EQ(std::memcmp(pieces.data(), whole.data(), whole.size() * 4), 0);

    // Out-of-range codes never reach the codec.
    for (std::int32_t bad : {2016, -1}) {
        worker.reset();
        expectSpeechError([&] { worker.push(frames(1, bad), false); },
                    "LFM3-Audio processing failed: codec code " + std::to_string(bad));
    }
    // A reset stream gives the same samples again, state included.
    worker.reset();
    const auto first = worker.push(frames(5), true);
    EXPECT_EQ(standin::lastCodecCall().rowsBefore, 24);
    worker.reset();
    EXPECT_EQ(worker.push(frames(5), true), first);
    EXPECT_EQ(standin::lastCodecCall().rowsBefore, 24);

    // Without a single-frame function the worker cannot start.
    auto noOne = models;
    noOne.erase(1);
    expectSpeechError([&] { LFM3AudioCodecWorker(noOne, head, memory); }, "LFM3-Audio model not found: CodecDecoder function f1");
    auto noFour = models;
    noFour.erase(4);
    LFM3AudioCodecWorker singles(noFour, head, memory);
    standin::lastCodecCall().calls.clear();
    singles.push(frames(5), true);
    EXPECT_EQ(standin::lastCodecCall().calls, (std::vector<std::int64_t>(5, 1)));
}

TEST_F(CodecFixture, AttentionMask) {
    LFM3AudioCodecWorker worker(models, head, memory);
    auto allowed = [](const std::vector<float>& mask, int row) {
        std::vector<int> cols;
        for (int k = 0; k < 35; ++k)
            if (mask[row * 35 + k] == 0.0f) cols.push_back(k);
        return cols;
    };
    auto range = [](int a, int b) {
        std::vector<int> v(b - a + 1);
        std::iota(v.begin(), v.end(), a);
        return v;
    };
    worker.push(frames(1), false);  // decodedRows 0
    auto mask = standin::lastCodecCall().mask;
    ASSERT_EQ(mask.size(), 6u * 35);
    for (int r = 0; r < 6; ++r) EXPECT_EQ(allowed(mask, r), range(29, 29 + r)) << r;
    EXPECT_EQ(mask[0], -30000.0f);
    worker.reset();
    standin::lastCodecCall().mask.clear();
    worker.push(frames(1), false);
    worker.push(frames(1), false);  // decodedRows 6: cache columns 23..28 hold the 6 rows
    mask = standin::lastCodecCall().mask;
    for (int r = 0; r < 6; ++r) {
        auto expected = range(23, 29 + r);
        EXPECT_EQ(allowed(mask, r), expected) << r;
    }
    // Past 29 rows each query sees itself and the 29 rows before it.
    for (int i = 0; i < 4; ++i) worker.push(frames(1), false);  // decodedRows 30 at the last call
    mask = standin::lastCodecCall().mask;
    for (int r = 0; r < 6; ++r) EXPECT_EQ(allowed(mask, r), range(r, 29 + r)) << r;
}

// Speech through the real head and overlap-add comes back sample for sample,
// 480 samples later: the basis is the windowed inverse of an FFT analysis.
TEST(LFM3AudioOverlapAddTest, InvertsAnFftAnalysisOfSpeech) {
    if (!test::commandExists("espeak-ng") || !test::commandExists("sox")) GTEST_SKIP() << "espeak-ng or sox missing";
    test::TempDir dir;
    test::speak("Seven silver swans swam south.", dir.path() / "s.wav");
    test::run("sox " + test::q(dir.path() / "s.wav") + " -r 24000 -c 1 -e floating-point -b 32 " +
              test::q(dir.path() / "s.f32"));
    auto x = test::readRawFloats(dir.path() / "s.f32");
    ASSERT_GT(x.size(), 24000u);
    x.resize(24000 + 1280);
    const auto v = standin::codecHeadValues();
    const LFM3AudioCodecHead head(std::vector<float>(v.begin(), v.begin() + 1282 * 512),
                                  std::vector<float>(v.begin() + 1282 * 512, v.begin() + 1282 * 513),
                                  std::vector<float>(v.end() - 1280, v.end()));
    const std::int64_t rows = 75;  // 24000 samples of hops
    std::vector<float> frames(rows * 1280);
    std::vector<float> in(1280);
    std::vector<fftwf_complex> out(641);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(1280, in.data(), out.data(), FFTW_ESTIMATE);
    std::vector<double> spectrum(1282);
    for (std::int64_t r = 0; r < rows; ++r) {
        for (int j = 0; j < 1280; ++j) in[j] = x[r * 320 + j] * head.window[j];
        fftwf_execute(plan);
        for (int k = 0; k < 641; ++k) {
            spectrum[k] = out[k][0];
            spectrum[641 + k] = out[k][1];
        }
        for (int j = 0; j < 1280; ++j) {
            double s = 0;
            for (int k = 0; k < 1282; ++k) s += spectrum[k] * double(head.basis[k * 1280 + j]);
            frames[r * 1280 + j] = float(s);
        }
    }
    fftwf_destroy_plan(plan);
    LFM3AudioOverlapAdd ola(head.window, 150);
    auto y = ola.add(frames.data(), 40, false);
    const auto more = ola.add(frames.data() + 40 * 1280, 35, true);
    y.insert(y.end(), more.begin(), more.end());
    ASSERT_EQ(y.size(), std::size_t(74 * 320 + 1280 - 960));
    double worst = 0;
    for (std::size_t i = 0; i < y.size(); ++i) worst = std::max(worst, std::abs(double(y[i]) - double(x[480 + i])));
    EXPECT_LT(worst, 1e-4);
    expectSpeechError([&] { ola.add(frames.data(), 151, false); },
                "LFM3-Audio processing failed: overlap-add of 151 rows (max 150)");
}

TEST(LFM3AudioFrameQueueTest, HandsFramesOverAndEnds) {
    LFM3AudioFrameQueue q;
    q.push({1});
    q.push({2});
    q.finish();
    auto got = q.next();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (std::vector<LFM3AudioFrameCodes>{{1}, {2}}));
    EXPECT_FALSE(q.next());
    EXPECT_FALSE(q.next());

    // A waiting reader gets the frame pushed after it started waiting.
    LFM3AudioFrameQueue w;
    auto reader = std::async(std::launch::async, [&] { return w.next(); });
    w.push({9});
    EXPECT_EQ(*reader.get(), (std::vector<LFM3AudioFrameCodes>{{9}}));
    auto ended = std::async(std::launch::async, [&] { return w.next(); });
    w.finish();
    EXPECT_FALSE(ended.get());
}

// ---- The speech set ----

TEST(LFM3AudioSpeechModelsTest, LoadsAndRefuses) {
    standin::registerExecutors();
    test::TempDir dir;
    const auto folder = dir.path();
    standin::writeSpeechFiles(folder);
    const auto& units = LFM3AudioComputeUnits::defaultUnits;
    auto set = LFM3AudioSpeechModels::load(folder, std::nullopt, units);
    EXPECT_EQ(set.codec.size(), 3u);
    EXPECT_EQ(set.codec.at(25).configuration().computeUnits, units.codec);
    EXPECT_TRUE(std::holds_alternative<LFM3AudioSpeechModels::CoreMLDepth>(set.depth));
    EXPECT_EQ(set.codebook.size(), 99139584u);
    cm::DescribedMemory memory("");
    LFM3AudioSpeechRuntime runtime(set, nullptr, memory);
    EXPECT_TRUE(runtime.coreMLDepth);
    EXPECT_EQ(runtime.history.window, 4096);
    EXPECT_TRUE(runtime.uniforms.empty());

    // Depth tables one byte short: refused without a Core AI bundle, never opened with one.
    std::filesystem::resize_file(folder / "assets" / "depth_tables.f16.bin", 49571839);
    expectSpeechError([&] { LFM3AudioSpeechModels::load(folder, std::nullopt, units); },
                "Invalid LFM3-Audio model: depth_tables.f16.bin is 49571839 bytes, expected 49571840");
    const auto withBundle = LFM3AudioSpeechModels::load(folder, folder / "x.aimodel", units);
    ASSERT_TRUE(std::holds_alternative<LFM3AudioSpeechModels::CoreAIDepth>(withBundle.depth));
    EXPECT_EQ(std::get<LFM3AudioSpeechModels::CoreAIDepth>(withBundle.depth).bundle, folder / "x.aimodel");
    expectSpeechError([&] { LFM3AudioSpeechRuntime(withBundle, nullptr, memory); }, "Invalid LFM3-Audio model: no depth decoder loaded");

    std::filesystem::remove_all(folder / "coreml" / "CodecDecoder-fp16.mlmodelc");
    expectSpeechError([&] { LFM3AudioSpeechModels::load(folder, folder / "x.aimodel", units); },
                "LFM3-Audio model not found: coreml/CodecDecoder-fp16.mlmodelc");
}

}  // namespace
}  // namespace zov::speech
