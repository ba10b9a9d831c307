// Supertonic-3 values: "tts.json", builds and variants, voices, voice-style
// files and the family's error messages.
#include "speech/tts/supertonic3/types.hpp"

#include <gtest/gtest.h>

#include "speech/tts/supertonic3/constants.hpp"
#include "tests/speech/tts/supertonic3/fixtures.hpp"

namespace zov::speech {
namespace {

namespace s3 = zov::testing::supertonic3;
using Kind = Supertonic3Error::Kind;
using Q = Supertonic3Quantization;
using VE = Supertonic3VectorEstimator;

TEST(Supertonic3Config, DecodesWholeNumbersInRangeAndEncodesInOrder) {
    const std::string good =
        R"({"ttl":{"latent_dim":24.0,"chunk_compress_factor":6},"ae":{"base_chunk_size":512,"sample_rate":44100.0},"extra":[1]})";
    EXPECT_EQ(Supertonic3Config::decode(good), Supertonic3Config::defaults());
    const Supertonic3Config custom{{22050, 256}, {4, 32}};
    EXPECT_EQ(custom.encode(),
              R"({"ae":{"sample_rate":22050,"base_chunk_size":256},"ttl":{"chunk_compress_factor":4,"latent_dim":32}})");
    EXPECT_EQ(Supertonic3Config::decode(custom.encode()), custom);

    const std::vector<std::string> bad = {
        R"({"ae":{"sample_rate":44100}})",
        R"({"ae":{"sample_rate":44100.5,"base_chunk_size":512},"ttl":{"chunk_compress_factor":6,"latent_dim":24}})",
        R"({"ae":{"sample_rate":null,"base_chunk_size":512},"ttl":{"chunk_compress_factor":6,"latent_dim":24}})",
        R"({"ae":{"sample_rate":"44100","base_chunk_size":512},"ttl":{"chunk_compress_factor":6,"latent_dim":24}})",
        R"({"ae":{"sample_rate":44100,"base_chunk_size":0},"ttl":{"chunk_compress_factor":6,"latent_dim":24}})",
        R"({"ae":{"sample_rate":44100,"base_chunk_size":512},"ttl":{"chunk_compress_factor":-6,"latent_dim":24}})",
        R"({"ae":{"sample_rate":1e15,"base_chunk_size":512},"ttl":{"chunk_compress_factor":6,"latent_dim":24}})",
        R"({"ae":{"sample_rate":44100,"base_chunk_size":512},"ttl":{"chunk_compress_factor":6,"latent_dim":99999999}})",
        R"(not json)",
    };
    for (const auto& text : bad) EXPECT_THROW(Supertonic3Config::decode(text), std::runtime_error) << text;
}

TEST(Supertonic3Values, BuildsQuantisationsAndVoices) {
    EXPECT_EQ(VE::dynamic(Q::int6).downloadVariant(), "dyn-int6");
    EXPECT_EQ(VE::aneBucketed(Q::int8).downloadVariant(), "ane-int8");
    EXPECT_EQ(VE::fp16Dynamic().downloadVariant(), std::nullopt);
    EXPECT_EQ(VE::defaultValue().downloadVariant(), "ane-int4");
    EXPECT_EQ(VE::dynamic(Q::int8), VE::dynamic(Q::int8));
    EXPECT_FALSE(VE::dynamic(Q::int8) == VE::dynamic(Q::int4));
    EXPECT_FALSE(VE::dynamic(Q::int8) == VE::aneBucketed(Q::int8));
    EXPECT_EQ(supertonic3Quantization("int4"), Q::int4);
    EXPECT_EQ(supertonic3Quantization("INT8"), std::nullopt);

    std::string raw;
    for (auto v : Supertonic3Voice::allCases()) raw += v.rawValue();
    EXPECT_EQ(raw, "F1F2F3F4F5M1M2M3M4M5");
    EXPECT_EQ(Supertonic3Voice(Supertonic3Voice::m5).fileName(), "voice_styles/M5.json");
    EXPECT_EQ(Supertonic3Voice::defaultVoice(), Supertonic3Voice::m1);
    EXPECT_EQ(Supertonic3Voice::fromName("f2"), Supertonic3Voice::f2);
    EXPECT_EQ(Supertonic3Voice::fromName("F2"), Supertonic3Voice::f2);
    EXPECT_EQ(Supertonic3Voice::fromRawValue("f2"), std::nullopt);
    EXPECT_EQ(Supertonic3Voice::fromName("F6"), std::nullopt);
    EXPECT_EQ(Supertonic3Voice::fromName(""), std::nullopt);
}

TEST(Supertonic3VoiceStyle, LoadsFlattenedOrReportsTheFirstFault) {
    test::TempDir dir;
    test::supertonic3::writeText(dir / "calm.voice.json", s3::voiceStyleJson(0.25f, 1.5f));
    const auto style = Supertonic3VoiceStyle::load(dir / "calm.voice.json");
    EXPECT_EQ(style.name, "calm.voice");
    EXPECT_EQ(style.ttlValues, std::vector<float>(12800, 0.25f));
    EXPECT_EQ(style.ttlDims, (std::vector<std::int64_t>{1, 50, 256}));
    EXPECT_EQ(style.dpValues, std::vector<float>(128, 1.5f));
    EXPECT_EQ(style.dpDims, (std::vector<std::int64_t>{1, 8, 16}));

    // Data short of its dims loads here (the synthesizer refuses it).
    auto shortData = nlohmann::json::parse(s3::voiceStyleJson(0.25f, 1.5f));
    shortData["style_dp"]["data"][0].erase(0);
    auto noType = nlohmann::json::parse(s3::voiceStyleJson(0.25f, 1.5f));
    noType["style_ttl"].erase("type");
    test::supertonic3::writeText(dir / "short.json", shortData.dump());
    EXPECT_EQ(Supertonic3VoiceStyle::load(dir / "short.json").dpValues.size(), 112u);

    struct Case {
        std::string file, content;
        Kind kind;
        std::string message;
    };
    const std::string path = (dir / "x.json").string();
    const std::vector<Case> cases = {
        {"", "", Kind::voiceStyleLoadFailed, "Supertonic3 voice style load failed at " + path + ": cannot read " + path},
        {"x.json", noType.dump(), Kind::voiceStyleLoadFailed,
         "Supertonic3 voice style load failed at " + path + ": decode: key 'type' not found at 'style_ttl'"},
        {"x.json", s3::voiceStyleJson(0.2f, 1.0f, {1, 50, 256}, {1, 16, 8}), Kind::voiceStyleShapeMismatch,
         "Supertonic3 voice style style_dp shape mismatch: expected [1, 8, 16], got [1, 16, 8]"},
        {"x.json", s3::voiceStyleJson(0.2f, 1.0f, {1, 40, 256}, {1, 16, 8}), Kind::voiceStyleShapeMismatch,
         "Supertonic3 voice style style_ttl shape mismatch: expected [1, 50, 256], got [1, 40, 256]"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(dir / "x.json");
        if (!c.file.empty()) test::supertonic3::writeText(dir / c.file, c.content);
        std::string message;
        EXPECT_EQ(test::supertonic3::errorOf([&] { Supertonic3VoiceStyle::load(dir / "x.json"); }, &message), c.kind);
        EXPECT_EQ(message, c.message);
    }
    // Encoding keeps the key order.
    const auto data = Supertonic3VoiceStyleData::decode(R"({"style_dp":{"type":"f","dims":[1],"data":[[[1.5]]]},
        "style_ttl":{"dims":[1],"data":[[[2]]],"type":"f","more":0}})");
    EXPECT_EQ(data.encode(), R"({"style_ttl":{"data":[[[2.0]]],"dims":[1],"type":"f"},)"
                             R"("style_dp":{"data":[[[1.5]]],"dims":[1],"type":"f"}})");
}

TEST(Supertonic3Error, FixedMessages) {
    EXPECT_STREQ(Supertonic3Error::notInitialized().what(),
                 "Supertonic3 manager has not been initialized. Call initialize() first.");
    EXPECT_STREQ(Supertonic3Error::emptyText().what(), "Supertonic3 received empty text after normalization.");
    EXPECT_STREQ(Supertonic3Error::textTooLong(80, 70).what(), "Supertonic3 input chunk has 80 chars; max chunk length is 70.");
    EXPECT_STREQ(Supertonic3Error::corruptedModel("Vocoder.mlmodelc", "bad").what(),
                 "Supertonic3 model appears corrupted: Vocoder.mlmodelc (bad)");
}

}  // namespace
}  // namespace zov::speech
