#include <gtest/gtest.h>

#include <fstream>

#include "speech/asr/lfm3/tensors.hpp"
#include "tests/speech/audio/fixtures.hpp"

namespace zov::speech {
namespace {

namespace cm = platform::coreml;
using E = LFM3AudioError;

TEST(LFM3AudioErrorTest, TextsAndCachePreservation) {
    struct Case {
        E error;
        std::string text;
    };
    const std::vector<Case> cases{
        {E::unsupportedPlatform("needs OS 27"), "needs OS 27"},
        {E::modelNotFound("a.bin"), "LFM3-Audio model not found: a.bin"},
        {E::invalidModel("x"), "Invalid LFM3-Audio model: x"},
        {E::contextFull(4097, 4096), "LFM3-Audio context full: 4097 positions needed, 4096 available"},
        {E::processingFailed("p"), "LFM3-Audio processing failed: p"},
        {E::lowDiskSpace(29999999999, "E"),
         "LFM3-Audio failed to load with 29 GB free disk; the system likely purged Core ML's compile cache "
         "mid-load. Free at least 30 GB and retry: E"},
        {E::lowDiskSpace(1999999999, "E"),
         "LFM3-Audio failed to load with 1 GB free disk; the system likely purged Core ML's compile cache "
         "mid-load. Free at least 30 GB and retry: E"},
        {E::speechNotLoaded(), "LFM3-Audio speech models are not loaded (load with includeSpeech: true)"},
        {E::liveSessionActive(), "A LFM3-Audio live transcription session is active; finish it first"},
        {E::noLiveSession(), "No LFM3-Audio live transcription session; call startLiveTranscription() first"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.errorDescription(), c.text);
        EXPECT_EQ(c.error.preservesModelCache(), c.error.kind() == E::Case::lowDiskSpace) << c.text;
    }
    // The hub sees the flag through its own interface.
    EXPECT_TRUE(ModelHub::preservesModelCache(std::make_exception_ptr(E::lowDiskSpace(1, "x"))));
    EXPECT_FALSE(ModelHub::preservesModelCache(std::make_exception_ptr(E::invalidModel("x"))));
}

TEST(LFM3AudioBackendTest, RawValuesAreExact) {
    EXPECT_EQ(lfm3AudioBackendFromRaw("coreml"), LFM3AudioBackend::coreML);
    EXPECT_EQ(lfm3AudioBackendFromRaw("coreai"), LFM3AudioBackend::coreAI);
    for (const char* bad : {"CoreML", "coreml ", ""}) EXPECT_FALSE(lfm3AudioBackendFromRaw(bad)) << bad;
    EXPECT_EQ(allLFM3AudioBackends(), (std::vector{LFM3AudioBackend::coreML, LFM3AudioBackend::coreAI}));
}

TEST(LFM3AudioInputsTest, SharesArraysAndKeepsItsNames) {
    auto a = LFM3AudioArrays::float16({2}, 1.5f);
    auto b = LFM3AudioArrays::int32({3}, 7);
    LFM3AudioInputs inputs({{"a", a}, {"b", b}});
    EXPECT_EQ(inputs.featureNames(), (std::set<std::string>{"a", "b"}));
    EXPECT_FALSE(inputs.featureValue("zz"));
    EXPECT_TRUE(inputs.featureValue("a")->multiArrayValue()->isIdenticalTo(a));
    EXPECT_EQ((*inputs.featureValue("b")->multiArrayValue())[2].int32Value(), 7);
    // Writes after construction are what the model reads.
    a[1] = 3.0;
    EXPECT_EQ((*inputs.featureValue("a")->multiArrayValue())[1].floatValue(), 3.0f);

    inputs.set(a, "a");
    EXPECT_TRUE(inputs.featureValue("a")->multiArrayValue()->isIdenticalTo(a));
    auto c = LFM3AudioArrays::float16({2}, 0);
    inputs.set(c, "a");
    EXPECT_TRUE(inputs.featureValue("a")->multiArrayValue()->isIdenticalTo(c));
    inputs.set(c, "extra");
    EXPECT_TRUE(inputs.featureValue("extra"));
    EXPECT_EQ(inputs.featureNames(), (std::set<std::string>{"a", "b"}));
}

cm::MLFeatureDescription arrayFeature(const std::string& name, cm::MLMultiArrayDataType type, cm::Shape shape) {
    cm::MLFeatureDescription f;
    f.name = name;
    f.type = cm::MLFeatureType::multiArray;
    f.multiArrayConstraint = cm::MLMultiArrayConstraint{std::move(shape), type, {}};
    return f;
}

TEST(LFM3AudioArraysTest, ZeroInputsOutputBackingsAndRequire) {
    cm::MLModelDescription d;
    d.inputs = {arrayFeature("ids", cm::MLMultiArrayDataType::int32, {1, 4}),
                arrayFeature("x", cm::MLMultiArrayDataType::float32, {1, 2, 3})};
    cm::MLFeatureDescription image;
    image.name = "img";
    image.type = cm::MLFeatureType::image;
    d.inputs.push_back(image);
    auto zeros = LFM3AudioArrays::zeroInputs(d);
    ASSERT_EQ(zeros.size(), 2u);
    EXPECT_EQ(zeros["ids"].dataType(), cm::MLMultiArrayDataType::int32);
    EXPECT_EQ(zeros["x"].dataType(), cm::MLMultiArrayDataType::float16);
    EXPECT_EQ(zeros["x"].shape(), (cm::Shape{1, 2, 3}));
    EXPECT_EQ(zeros["x"][5].floatValue(), 0.0f);

    d.outputs = {arrayFeature("y", cm::MLMultiArrayDataType::float16, {1, 8})};
    EXPECT_EQ(LFM3AudioArrays::outputBackings(d).at("y").count(), 8);
    d.outputs.push_back(arrayFeature("h", cm::MLMultiArrayDataType::float16, {}));
    try {
        LFM3AudioArrays::outputBackings(d);
        FAIL();
    } catch (const E& e) {
        EXPECT_STREQ(e.what(), "Invalid LFM3-Audio model: output h has no static shape");
    }
    try {
        LFM3AudioArrays::require(zeros, "h");
        FAIL();
    } catch (const E& e) {
        EXPECT_STREQ(e.what(), "Invalid LFM3-Audio model: missing tensor h");
    }
    EXPECT_TRUE(LFM3AudioArrays::require(zeros, "ids").isIdenticalTo(zeros["ids"]));
}

TEST(LFM3AudioTablesTest, MapsAndChecksSizes) {
    test::TempDir dir;
    auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return dir / name;
    };
    auto expectError = [](auto&& fn, const std::string& text) {
        try {
            fn();
            ADD_FAILURE() << "no error, expected " << text;
        } catch (const E& e) {
            EXPECT_EQ(std::string(e.what()), text);
        }
    };
    expectError([&] { LFM3AudioTables::mapped(dir / "a.bin", 12); }, "LFM3-Audio model not found: a.bin");
    write("a.bin", std::string(10, 'x'));
    expectError([&] { LFM3AudioTables::mapped(dir / "a.bin", 12); },
                "Invalid LFM3-Audio model: a.bin is 10 bytes, expected 12");
    EXPECT_EQ(LFM3AudioTables::mapped(dir / "a.bin", 10).size(), 10u);

    write("e.bin", "");
    EXPECT_TRUE(LFM3AudioTables::float32(dir / "e.bin", 0).empty());
    write("one.bin", "x");
    expectError([&] { LFM3AudioTables::float32(dir / "one.bin", 0); },
                "Invalid LFM3-Audio model: one.bin is 1 bytes, expected 0");

    const float values[3] = {1.5f, -2.0f, 1e-3f};
    write("f.bin", std::string(reinterpret_cast<const char*>(values), sizeof values));
    EXPECT_EQ(LFM3AudioTables::float32(dir / "f.bin", 3), (std::vector<float>{1.5f, -2.0f, 1e-3f}));
}

}  // namespace
}  // namespace zov::speech
