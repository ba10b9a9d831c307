#include <unistd.h>

#include <fstream>
#include <gtest/gtest.h>

#include "platform/coreml/coreml.hpp"
#include "speech/tts/chatterbox/constants.hpp"
#include "speech/tts/chatterbox/ml_support.hpp"

namespace zov::speech {
namespace {

using namespace platform::coreml;

std::string failureOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const ChatterboxError& e) {
        return e.what();
    }
    return "no ChatterboxError";
}

TEST(ChatterboxMLSupportTest, FloatBufferReadsPaddedHalfRows) {
    MLMultiArray padded({1, 80, 1000}, MLMultiArrayDataType::float16, {96000, 1200, 1});
    // The storage ends with the last row's last frame: only the rows before
    // it carry padding.
    for (std::int64_t b = 0; b < 80; ++b)
        for (std::int64_t f = 0; f < (b < 79 ? 1200 : 1000); ++f)
            padded.data<Float16>()[b * 1200 + f] = Float16(f < 1000 ? float(b) + float(f % 8) * 0.125f : -99.0f);
    const auto v = ChatterboxMLSupport::floatBuffer(padded);
    ASSERT_EQ(v.size(), 80000u);
    EXPECT_EQ(v[0], 0.0f);
    EXPECT_EQ(v[999], 0.875f);
    EXPECT_EQ(v[79 * 1000 + 9], 79.125f);
    // Transposed outer dimensions read in logical order.
    MLMultiArray t({2, 3, 2}, MLMultiArrayDataType::float32, {2, 4, 1});
    for (int i = 0; i < 12; ++i) t.data<float>()[i] = float(i);
    EXPECT_EQ(ChatterboxMLSupport::floatBuffer(t),
              (std::vector<float>{0, 1, 4, 5, 8, 9, 2, 3, 6, 7, 10, 11}));
}

TEST(ChatterboxMLSupportTest, FloatBufferRefusesLayoutsAndTypes) {
    const std::string P = "Chatterbox synthesis failed: ";
    EXPECT_EQ(failureOf([] { ChatterboxMLSupport::floatBuffer(MLMultiArray({4}, MLMultiArrayDataType::int32)); }),
              P + "unexpected MLMultiArray dataType 131104");
    EXPECT_EQ(failureOf([] { ChatterboxMLSupport::floatBuffer(MLMultiArray({4}, MLMultiArrayDataType::float64)); }),
              P + "unexpected MLMultiArray dataType 65600");
    EXPECT_EQ(failureOf([] {
                  ChatterboxMLSupport::floatBuffer(MLMultiArray({2, 1000}, MLMultiArrayDataType::float32, {2000, 2}));
              }),
              P + "innermost stride [2000, 2] unsupported");
    EXPECT_EQ(failureOf([] { ChatterboxMLSupport::floatBuffer(MLMultiArray(Shape{}, MLMultiArrayDataType::float32)); }),
              P + "innermost stride [] unsupported");
}

// A model with one state buffer pair per layer, declared by the test.
MLModel stateModel(const std::filesystem::path& dir, const std::string& dataType, std::int64_t elements) {
    const auto folder = dir / "seed.mlmodelc";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "coremldata.bin") << "x";
    std::string states;
    for (int l = 0; l < 2; ++l)
        for (const char* k : {"kv_k_", "kv_v_"})
            states += std::string(states.empty() ? "" : ",") + R"({"name":")" + k + std::to_string(l) +
                      R"(","dataType":")" + dataType + R"(","shape":[)" + std::to_string(elements) + "]}";
    std::ofstream(folder / "metadata.json")
        << R"({"executor":"chatterbox-seed-test","inputs":[{"name":"x","type":"multiArray","dataType":"float32","shape":[1]}],)"
        << R"("outputs":[{"name":"y","type":"multiArray","dataType":"float32","shape":[1]}],"states":[)" << states << "]}";
    registerExecutor("chatterbox-seed-test", "*", makeFunctionExecutor([](const auto&, const MLState*) {
                         return std::map<std::string, MLFeatureValue>{};
                     }));
    return MLModel::load(folder);
}

TEST(ChatterboxMLSupportTest, SeedStateNarrowsStridedCachesLayerByLayer) {
    const auto dir = std::filesystem::temp_directory_path() / ("zov-chatterbox-seed-" + std::to_string(::getpid()));
    const auto model = stateModel(dir, "float16", 6);
    const auto state = model.makeState();
    // Caches [2 layers, 2, 3] with padded rows (stride 4) in float32, and a dense half cache.
    MLMultiArray k({2, 2, 3}, MLMultiArrayDataType::float32, {8, 4, 1});
    for (int i = 0; i < 16; ++i) k.data<float>()[i] = float(i) + 0.25f;
    MLMultiArray v({12}, MLMultiArrayDataType::float16);
    for (int i = 0; i < 12; ++i) v.data<Float16>()[i] = Float16(-float(i));
    ChatterboxMLSupport::seedState(state, k, v, 2, 6);
    const auto read = [&](const std::string& name) {
        return state.withMultiArray(name, [](const MLMultiArray& b) {
            std::vector<float> out;
            for (int i = 0; i < 6; ++i) out.push_back(float(b.data<Float16>()[i]));
            return out;
        });
    };
    EXPECT_EQ(read("kv_k_0"), (std::vector<float>{0.25f, 1.25f, 2.25f, 4.25f, 5.25f, 6.25f}));
    EXPECT_EQ(read("kv_k_1"), (std::vector<float>{8.25f, 9.25f, 10.25f, 12.25f, 13.25f, 14.25f}));
    EXPECT_EQ(read("kv_v_1"), (std::vector<float>{-6, -7, -8, -9, -10, -11}));

    const std::string P = "Chatterbox synthesis failed: ";
    // A cache too short for the layers, and state buffers it cannot fill: refused, never a silent zero state.
    EXPECT_EQ(failureOf([&] { ChatterboxMLSupport::seedState(state, MLMultiArray({11}, MLMultiArrayDataType::float32), v, 2, 6); }),
              P + "cache holds 11 values, expected 12");
    EXPECT_EQ(failureOf([&] { ChatterboxMLSupport::seedState(state, k, v, 2, 7); }).rfind(P + "cache holds", 0), 0u);
    const auto small = stateModel(dir / "small", "float16", 5).makeState();
    EXPECT_EQ(failureOf([&] { ChatterboxMLSupport::seedState(small, k, v, 2, 6); }),
              P + "state buffer kv_k_0 cannot take 6 half floats");
    const auto wide = stateModel(dir / "wide", "float32", 6).makeState();
    EXPECT_EQ(failureOf([&] { ChatterboxMLSupport::seedState(wide, k, v, 2, 6); }),
              P + "state buffer kv_k_0 cannot take 6 half floats");
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zov::speech
