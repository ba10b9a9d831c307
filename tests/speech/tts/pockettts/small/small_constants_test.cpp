// A small pack's folder read into its constants: pack names, the two JSON
// descriptions and their checks, float tables, voices of both kinds, the
// fade ramp and the Mimi phase cycle.
#include <gtest/gtest.h>

#include "speech/tts/pockettts/constants_loader.hpp"
#include "speech/tts/pockettts/small/small_constants.hpp"
#include "platform/base/outside_input.hpp"
#include "tests/peak_memory.hpp"
#include "tests/speech/tts/pockettts/small/small_fixtures.hpp"

namespace zov::speech {
namespace {

using namespace small_test;
using LoadError = PocketTtsConstantsLoader::LoadError;

class PocketSmallConstantsTest : public ::testing::Test {
protected:
    void SetUp() override { writeSmallPack(pack_); }
    PocketTtsSmallConstants load() { return PocketTtsSmallConstants::load(pack_); }
    void edit(const std::string& file, const std::function<void(bundles::Json&)>& change) {
        auto j = bundles::Json::parse(readFile(pack_ / file));
        change(j);
        bundles::writeFile(pack_ / file, j.dump());
    }
    test::TempDir dir_;
    fs::path pack_ = dir_.path() / "pack";
};

TEST(PocketSmallModel, NamesAliasesAndFolders) {
    const std::vector<std::pair<std::string, std::optional<PocketTtsSmallModel>>> names = {
        {"English_7M_Refl", PocketTtsSmallModel::english7mRefl}, {"tivra_31m", PocketTtsSmallModel::tivra31m},
        {"english-3m", std::nullopt},                            {"2M", PocketTtsSmallModel::english2m},
        {"english_2m_2026-10", PocketTtsSmallModel::english2m},  {"TIVRA-31M-EN", PocketTtsSmallModel::tivra31m},
        {"18m-refl", PocketTtsSmallModel::english18mRefl},       {"", std::nullopt},
    };
    for (const auto& [name, model] : names) EXPECT_EQ(smallModelFromName(name), model) << name;
    EXPECT_EQ(allSmallModels().size(), 7u);
    EXPECT_EQ(repoSubdirectory(PocketTtsSmallModel::english2m), "v4/english_2m_2026-10");
    EXPECT_EQ(repoSubdirectory(PocketTtsSmallModel::tivra31m), "tivra/tivra-31m-en");
    EXPECT_EQ(defaultVoice(PocketTtsSmallModel::tivra31m), "default");
    EXPECT_EQ(defaultVoice(PocketTtsSmallModel::english18m), "alba");
    EXPECT_EQ(smallMimiPrecisionFromRawValue("fp16-fused"), PocketTtsSmallMimiPrecision::fp16Fused);
    EXPECT_EQ(smallMimiPrecisionFromRawValue("fp16"), std::nullopt);
}

TEST_F(PocketSmallConstantsTest, LoadsTheFolderAndWritesTheArchitectureBack) {
    const auto c = load();
    const SmallGeometry g;
    EXPECT_EQ(c.arch().dModel, g.dModel);
    EXPECT_EQ(c.arch().framesAfterEosExtra(), 2);
    EXPECT_TRUE(c.bosBeforeVoice().empty());
    EXPECT_TRUE(c.speakerProjWeight().empty());
    EXPECT_TRUE(c.state().hasFusedGenerateDecode());
    EXPECT_EQ(PocketTtsSmallArch::decode(c.arch().encode()), c.arch());
    EXPECT_EQ(bundles::Json::parse(c.arch().encode()).count("text_rank"), 0u);  // absent stays absent

    // Ids outside the table are clamped to its ends.
    const auto rows = c.embed({-5, kTextVocab + 10});
    ASSERT_EQ(rows.size(), std::size_t(2 * g.dModel));
    EXPECT_EQ(rows[0], 1000.0f);
    EXPECT_EQ(rows[std::size_t(g.dModel)], 1000.0f + float(kTextVocab - 1));
    EXPECT_TRUE(c.embed({}).empty());

    // With capacity 12 and 4 tokens a frame the cycle is 3.
    std::vector<std::int64_t> phases;
    for (int f = 0; f < 7; ++f) phases.push_back(c.state().mimiPhase(f));
    EXPECT_EQ(phases, (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 3}));

    bundles::writeFile(pack_ / "voices/alba.safetensors", promptVoice(g, 2, 1.0f));
    bundles::writeFile(pack_ / "voices/notes.txt", "x");
    EXPECT_EQ(c.voiceNames(), (std::vector<std::string>{"alba", "jean"}));
}

TEST_F(PocketSmallConstantsTest, FaultyDescriptionsAndTables) {
    const SmallGeometry g;
    const fs::path c = pack_ / "constants_bin";
    const struct Case {
        std::string name;
        std::function<void()> change;
        std::string error;
    } cases[] = {
        {"phases 5", [&] { edit("pocket_state.json", [](auto& j) { j["mimi_phases"] = 5; }); },
         "Processing failed: pocket_state.json is inconsistent: capacity 12, tokens/frame 4, phases 5, L 128"},
        {"capacity 0", [&] { edit("pocket_state.json", [](auto& j) { j["mimi_capacity"] = 0; j["mimi_phases"] = 0; }); },
         "Processing failed: pocket_state.json is inconsistent: capacity 0, tokens/frame 4, phases 0, L 128"},
        {"no arch", [&] { fs::remove(pack_ / "arch.json"); }, "Model arch.json missing in " + pack_.string() + " not found"},
        {"d_model 0", [&] { edit("arch.json", [](auto& j) { j["d_model"] = 0; }); },
         "Processing failed: arch.json: d_model is 0, expected above 0"},
        {"d_model text", [&] { edit("arch.json", [](auto& j) { j["d_model"] = "16"; }); },
         "arch.json: \"d_model\" is not an integer"},
        {"no ldim", [&] { edit("arch.json", [](auto& j) { j.erase("ldim"); }); }, "arch.json: key \"ldim\" missing"},
        {"huge table", [&] { edit("arch.json", [](auto& j) { j["text_vocab"] = 1LL << 40; }); },
         "Processing failed: arch.json and pocket_state.json describe tables too large to hold"},
        // 2^62 x 2^62 x 16 is 2^128: a product that wraps to 0 must not pass.
        {"cache product wraps",
         [&] {
             edit("arch.json", [](auto& j) { j["num_kv_heads"] = 1LL << 62; j["head_dim"] = 16; });
             edit("pocket_state.json", [](auto& j) { j["kv_cache_len"] = 1LL << 62; });
         },
         "Processing failed: arch.json and pocket_state.json describe tables too large to hold"},
        {"mimi state of a gigabyte",
         [&] { edit("pocket_state.json", [](auto& j) { j["mimi_state"]["mimi_buf0"] = {1 << 15, 1 << 14}; }); },
         "Processing failed: model description " + (pack_ / "pocket_state.json").string() +
             " asks for 1073741824 bytes for Mimi state \"mimi_buf0\", beyond the 512 MiB one model may hold"},
        {"conv shape wraps",
         [&] { edit("pocket_state.json", [](auto& j) { j["mimi_conv_io"]["conv0"] = {1LL << 62, 4, 2}; }); },
         "Processing failed: model description " + (pack_ / "pocket_state.json").string() +
             " asks for more than 2^63 bytes for carried buffer \"conv0\", beyond the 512 MiB one model may hold"},
        // The voice snapshot: K and V of both layers, cached and the session's (2 x 2 x 16 Mi x 8 halves, twice).
        {"snapshot of a gigabyte", [&] { edit("pocket_state.json", [](auto& j) { j["kv_cache_len"] = 16777216; }); },
         "Processing failed: model description " + (pack_ / "pocket_state.json").string() +
             " asks for 2147483648 bytes for the voice snapshot, beyond the 512 MiB one model may hold"},
        // A phase input of 800 MB made every frame, with a capacity to match.
        {"phases of 800 MB",
         [&] {
             edit("pocket_state.json", [](auto& j) { j["mimi_phases"] = 200000000; j["mimi_capacity"] = 400000000; });
         },
         "Processing failed: model description " + (pack_ / "pocket_state.json").string() +
             " asks for 800000000 bytes for input \"phase\" (\"mimi_phases\"), beyond the 512 MiB one model may hold"},
        // Frames of 1 GiB, faded in over all of them.
        {"frames of a gigabyte",
         [&] {
             edit("arch.json", [](auto& j) { j["frame_size"] = 1 << 28; j["fade_in"] = true; j["fade_in_ms"] = 1e9; });
         },
         "Processing failed: model description " + (pack_ / "arch.json").string() +
             " asks for 3221225472 bytes for a frame of audio (\"frame_size\"), beyond the 512 MiB one model may hold"},
        // Frames that fit, and a fade-in over all of one that does not beside them.
        {"fade-in past the bound",
         [&] {
             edit("arch.json", [](auto& j) { j["frame_size"] = (1 << 25) + (1 << 22); j["fade_in"] = true; j["fade_in_ms"] = 1e9; });
         },
         "Processing failed: model description " + (pack_ / "arch.json").string() +
             " asks for 150994944 bytes for the fade-in ramp (\"frame_size\", \"fade_in_ms\"), beyond the 512 MiB one "
             "model may hold"},
        {"deep state", [&] { bundles::writeFile(pack_ / "pocket_state.json", std::string(100000, '[') + std::string(100000, ']')); },
         "pocket_state.json nests deeper than 64 levels"},
        {"bos short", [&] { bundles::writeFile(c / "bos_emb.bin", std::string(std::size_t((g.ldim - 1) * 4), '\0')); },
         "bos_emb.bin"},
        {"projection 3 bytes", [&] { bundles::writeFile(c / "speaker_proj_weight.bin", "abc"); },
         "speaker_proj_weight.bin"},
        {"no tokenizer", [&] { fs::remove(c / "tokenizer.model"); }, "tokenizer.model"},
    };
    for (const auto& k : cases) {
        fs::remove_all(pack_);
        writeSmallPack(pack_);
        k.change();
        const auto refusal = test_support::refusalOf([&] { load(); });
        EXPECT_EQ(refusal.message, k.error) << k.name;
        EXPECT_LT(refusal.peakGrowth, kMaxDescribedBytes) << k.name;
    }
    // Sizes of the invalidSize errors, and a stray 2 bytes that are ignored.
    fs::remove_all(pack_);
    writeSmallPack(pack_);
    bundles::writeFile(c / "bos_emb.bin", std::string(std::size_t((g.ldim - 1) * 4), '\0'));
    try {
        load();
        ADD_FAILURE();
    } catch (const LoadError& e) {
        EXPECT_EQ(e.kind(), LoadError::Case::invalidSize);
        EXPECT_EQ(e.expected(), g.ldim);
        EXPECT_EQ(e.actual(), g.ldim - 1);
    }
    bundles::writeFile(c / "bos_emb.bin", std::string(std::size_t(g.ldim * 4 + 2), '\0'));
    EXPECT_EQ(load().bosEmbedding().size(), std::size_t(g.ldim));
}

TEST_F(PocketSmallConstantsTest, VoicesOfBothKinds) {
    const SmallGeometry g;
    const fs::path c = pack_ / "constants_bin";
    const auto constants = load();
    const auto alba = constants.loadVoice("alba");
    EXPECT_EQ(alba.promptLength, 3);
    ASSERT_EQ(alba.kLayers.size(), 2u);
    EXPECT_EQ(alba.vLayers.at(1).size(), std::size_t(3 * g.kvHeads * g.headDim));

    bundles::writeFile(c / "enalba.safetensors", kvVoice(g, {3, 3}, 1.0f));
    EXPECT_TRUE(constants.hasKVSnapshot("en/alba"));
    EXPECT_EQ(constants.loadVoice("en/alba").name, "enalba");

    zov::test::SafetensorsWriter badOffset;
    badOffset.addFloats("transformer.layers.0.self_attn/cache", {2, 1, 125, g.kvHeads, g.headDim},
                        std::vector<float>(std::size_t(2 * 125 * g.kvHeads * g.headDim)));
    badOffset.addInt64("transformer.layers.0.self_attn/offset", 124);
    const std::vector<std::pair<std::string, std::string>> voices = {
        {kvVoice(g, {125, 126}, 1.0f), "bad.safetensors: layers differ in length"},
        {badOffset.bytes(), "bad.safetensors: layer 0 offset 124 != cache length 125"},
        {kvVoice(g, {3}, 1.0f), "bad.safetensors: missing layer 1"},
        {zov::test::SafetensorsWriter()
             .addFloats("transformer.layers.0.self_attn/cache", {2, 1, 3, 8, 4}, std::vector<float>(192))
             .addInt64("transformer.layers.0.self_attn/offset", 3)
             .bytes(),
         "bad.safetensors: layer 0 cache shape [2, 1, 3, 8, 4] does not match [2,1,n,2,4] F32"},
    };
    for (const auto& [bytes, error] : voices) {
        bundles::writeFile(c / "bad.safetensors", bytes);
        EXPECT_EQ(errorOf<LoadError>([&] { constants.loadVoice("bad"); }), error);
    }
    EXPECT_EQ(errorOf<LoadError>([&] { constants.loadVoice("nobody"); }), "nobody.safetensors");

    // Audio-prompt voices: "emb", or a file's only tensor.
    EXPECT_EQ(constants.loadVoiceConditioning("jean").count, 4);
    bundles::writeFile(pack_ / "voices/solo.safetensors", promptVoice(g, 40, 1.0f, "speaker"));
    EXPECT_EQ(constants.loadVoiceConditioning("solo").count, 40);
    bundles::writeFile(pack_ / "voices/two.safetensors", zov::test::SafetensorsWriter()
                                                             .addFloats("a", {1, g.dModel}, std::vector<float>(16))
                                                             .addFloats("b", {1, g.dModel}, std::vector<float>(16))
                                                             .bytes());
    EXPECT_EQ(errorOf<LoadError>([&] { constants.loadVoiceConditioning("two"); }),
              "voices/two.safetensors: no emb tensor");
    bundles::writeFile(pack_ / "voices/wide.safetensors", promptVoice(SmallGeometry{2, 128, 2, 4, 8}, 2, 1.0f));
    EXPECT_EQ(errorOf<LoadError>([&] { constants.loadVoiceConditioning("wide"); }),
              "voices/wide.safetensors: emb [1, 2, 8] F32, expected [..., 16] F32");
}

TEST(PocketSmallArch, FadeInRamp) {
    auto arch = PocketTtsSmallArch::decode(archJson({}).dump());
    EXPECT_TRUE(arch.fadeInRamp().empty());
    arch.fadeIn = true;
    arch.fadeInMs = 10;
    const auto linear = arch.fadeInRamp();
    ASSERT_EQ(linear.size(), 240u);
    EXPECT_EQ(linear[0], 0.0f);
    EXPECT_EQ(linear[1], 1.0f / 240.0f);
    EXPECT_EQ(linear[239], 239.0f / 240.0f);
    arch.fadeInShape = "cosine";
    EXPECT_NEAR(arch.fadeInRamp()[120], 0.5f, 1e-6f);
    arch.fadeInMs = 100;
    EXPECT_EQ(arch.fadeInRamp().size(), 1920u);
    arch.fadeInMs = 0;
    EXPECT_TRUE(arch.fadeInRamp().empty());
}

}  // namespace
}  // namespace zov::speech
