// The repository table and the model-file catalogue.
#include <gtest/gtest.h>

#include <cstdlib>

#include "speech/runtime/model_catalogue.hpp"

namespace zov::speech {
namespace {

using namespace ModelNames;

TEST(RepositoryTable, CasesAndColumns) {
    const auto& all = Repo::allCases();
    ASSERT_EQ(all.size(), 58u);
    EXPECT_EQ(all.front(), Repo::peltoForms);
    EXPECT_EQ(all.back(), Repo::chatterboxNano);
    for (Repo r : all) EXPECT_EQ(Repo::fromRawValue(r.rawValue()), std::optional<Repo>(r)) << r.rawValue();
    for (const char* text : {"PexlaInference/lumra-3.0-coreml", "", "pexlainference/silero-vad-coreml",
                             "PexlaInference/silero-vad-coreml/"})
        EXPECT_FALSE(Repo::fromRawValue(text)) << text;

    struct Row {
        Repo repo;
        const char* name;
        const char* remotePath;
        const char* folderName;
        std::optional<std::string> subPath;
        const char* revision;
    } rows[] = {
        {Repo::tivra25, "tivra-2.5-coreml", "Murvel-HQ/tivra-2.5-coreml", "tivra-2.5", std::nullopt,
         "a042ef89966d289df295709b58ffdabb50bd2510"},
        {Repo::lumra3, "lumra-3.0-coreml", "PexlaInference/lumra-3.0-coreml", "lumra-3.0", "lumra-3.0", "main"},
        {Repo::lumra3Clean, "lumra-3.0-coreml", "PexlaInference/lumra-3.0-coreml", "lumra-3.0-clean", "lumra-3.0-clean",
         "main"},
        {Repo::lfm3AudioCoreAI, "lfm3-audio-2b-coreai", "PexlaInference/lfm3-audio-2b-coreai", "lfm3-audio-2b-coreai",
         std::nullopt, "main"},
        {Repo::parakeetCtc110m, "parakeet-ctc-110m-coreml", "PexlaInference/parakeet-ctc-110m-coreml",
         "parakeet-ctc-110m-coreml", std::nullopt, "main"},
        {Repo::parakeetTdtCtc110m, "parakeet-tdt-ctc-110m-coreml", "PexlaInference/parakeet-tdt-ctc-110m-coreml",
         "parakeet-tdt-ctc-110m", std::nullopt, "main"},
        {Repo::nemotronStreaming560, "nemotron-speech-streaming-en-0.6b-coreml/560ms",
         "PexlaInference/nemotron-speech-streaming-en-0.6b-coreml", "nemotron-streaming/560ms", "nemotron_coreml_560ms",
         "main"},
        {Repo::orvelV12Int8, "orvel-8m-coreml/v1.2/int8", "PexlaInference/orvel-8m-coreml", "orvel-8m-coreml/v1.2/int8",
         "v1.2/int8", "main"},
        {Repo::diarizer, "speaker-diarization-coreml", "PexlaInference/speaker-diarization-coreml",
         "speaker-diarization", std::nullopt, "df2625ac79a7ac6b65ad868fee6d80f320da4232"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(r.repo.name(), r.name);
        EXPECT_EQ(r.repo.remotePath(), r.remotePath);
        EXPECT_EQ(r.repo.folderName(), r.folderName);
        EXPECT_EQ(r.repo.subPath(), r.subPath);
        EXPECT_EQ(r.repo.revision(), r.revision);
    }
    EXPECT_EQ(Repo(Repo::nemotronStreaming560).rawValue(),
              "PexlaInference/nemotron-speech-streaming-en-0.6b-coreml/560ms");

    auto v2 = ParakeetEncoderPrecision::fromRawValue("int8-v2");
    ASSERT_TRUE(v2);
    EXPECT_EQ(v2->encoderFileName(), "Encoder_v2.mlmodelc");
    EXPECT_FALSE(ParakeetEncoderPrecision::fromRawValue("int8v2"));
}

TEST(ModelCatalogue, RequiredFileLookup) {
    struct Case {
        Repo repo;
        std::optional<std::string> variant;
        NameSet expected;
    } cases[] = {
        {Repo::diarizer, "offline", OfflineDiarizer::requiredModels()},
        {Repo::diarizer, "Offline", Diarizer::requiredModels()},
        {Repo::sortformer, "v3/fp16/Sortformer_v2.mlmodelc", {"v3/fp16/Sortformer_v2.mlmodelc"}},
        {Repo::lseendAmi, "100ms/ls_eend_ami_100ms", {"100ms/ls_eend_ami_100ms.mlmodelc"}},
        {Repo::nemotron3Diarization, std::nullopt, {"learnable_sil_emb.bin", "pre_encode_proj_t.bin"}},
        {Repo::localVqe, "v1.2-256ms", {"localvqe-v1.2-1.3M-256ms.mlmodelc"}},
        {Repo::localVqe, "V1.2-256MS", LocalVQE::allModels()},
        {Repo::parakeetV3, "int8-v2", ASR::requiredModelsV3(ParakeetEncoderPrecision::int8V2)},
        {Repo::parakeetV3, "INT4", ASR::requiredModelsV3(ParakeetEncoderPrecision::int8)},
        {Repo::tivra2, std::nullopt,
         {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}},
        {Repo::canary1bV2, std::nullopt, Canary::requiredModels(CanaryPrecision::int4)},
        {Repo::styletts2, "t128", {"bert_fp16_t128.mlmodelc", "fused_diffusion_sampler_fp16_t128.mlmodelc"}},
        {Repo::styletts2, "t100", StyleTTS2::requiredModels()},
        {Repo::cohereTranscribeCoreml, "v3", CohereTranscribe::requiredModels()},
        {Repo::chatterboxNano, "standard", ChatterboxNano::requiredModels()},
        {Repo::chatterboxNano, "extended", ChatterboxNano::requiredModels(ChatterboxNanoOutputCapacity::extended)},
        {Repo::lfm3AudioCoreAI, "recognition", LFM3Audio::coreAIBundleFiles("LFM3-Audio-u8b32-f16L20-23")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(getRequiredModelNames(c.repo, c.variant), c.expected) << c.repo.rawValue() << " " << c.variant.value_or("-");
    EXPECT_EQ(getRequiredModelNames(Repo::sortformer).size(), 7u);
    EXPECT_EQ(getRequiredModelNames(Repo::lseendAmi).size(), 20u);
    EXPECT_EQ(getRequiredModelNames(Repo::nemotronMultilingual).size(), 7u);
    for (Repo r : Repo::allCases()) EXPECT_FALSE(getRequiredModelNames(r).empty()) << r.rawValue();
}

TEST(ModelCatalogue, Builders) {
    EXPECT_EQ(ParakeetUnified::requiredModels(std::nullopt).size(), 4u);
    EXPECT_TRUE(ParakeetUnified::requiredModels("offline").count("parakeet_unified_encoder_int8.mlmodelc"));
    EXPECT_TRUE(ParakeetUnified::requiredModels("offline-fp16").count("parakeet_unified_encoder.mlmodelc"));
    EXPECT_EQ(ParakeetUnified::requiredModels("streaming-fp16").size(), 4u);
    EXPECT_TRUE(NemotronUnified::requiredModels("offline-fp16").count("nemotron_unified_encoder.mlmodelc"));
    EXPECT_EQ(ParakeetUnified::streamingEncoderFile(UnifiedEncoderPrecision::fp16, ""),
              "parakeet_unified_encoder_streaming_.mlmodelc");
    EXPECT_EQ(SenseVoice::requiredModels(std::optional<std::string>("INT8")), SenseVoice::requiredModels());
    EXPECT_EQ(LFM3Audio::requiredModels("Recognition").size(), 12u);
    EXPECT_EQ(LFM3Audio::requiredModels("coreai").size(), 7u);
    EXPECT_EQ(ASR::vocabulary(Repo::parakeetJa), "parakeet_vocab.json");

    EXPECT_TRUE(PocketTTS::requiredModels(PocketTtsPrecision::int8, PocketTtsModelPlacement::gpu)
                    .count("flowlm_stepv2.mlmodelc"));
    EXPECT_EQ(PocketTTS::requiredModels(PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu),
              PocketTTS::requiredModels());
    EXPECT_TRUE(StyleTTS2::bucketModels(100).empty());
    EXPECT_EQ(Supertonic3::vectorEstimatorFile(std::nullopt, 128),
              "VectorEstimatorVariants/VectorEstimator_v2_L128.mlmodelc");
    EXPECT_EQ(Supertonic3::vectorEstimatorFile(), "VectorEstimator_v2.mlmodelc");
    EXPECT_EQ(Supertonic3::requiredFiles("ane-q8").size(), 8u);
    EXPECT_EQ(Supertonic3::requiredFiles("dyn-q8").count("VectorEstimatorVariants/VectorEstimator_v2_q8.mlmodelc"), 1u);
    EXPECT_EQ(Norvu::requiredModels().size(), 9u);
    EXPECT_EQ(KokoroAne::requiredModelsZh().size(), 10u);
    EXPECT_EQ(KokoroAne::requiredModelsJa().size(), 9u);

    ::setenv("PEXLAAUDIO_LUXTTS_VARIANT", "  ANE \n", 1);
    EXPECT_EQ(LuxTts::defaultVariant(), "ane");
    ::setenv("PEXLAAUDIO_LUXTTS_VARIANT", "metal", 1);
    EXPECT_EQ(LuxTts::defaultVariant(), "gpu");
    EXPECT_TRUE(LuxTts::requiredFiles("ane").count("ane/TextEncoder.mlmodelc"));
    ::unsetenv("PEXLAAUDIO_LUXTTS_VARIANT");
}

TEST(ModelCatalogue, DiarizationFamilies) {
    using Sortformer::ModelPrecision;
    using Sortformer::Variant;
    EXPECT_EQ(Sortformer::bundle(SortformerConfig::highContextV2().modelVariant.value(), ModelPrecision::palettized),
              "v3/palettized/SortformerNvidiaHigh_v2.mlmodelc");
    SortformerConfig noVariant = SortformerConfig::fastV2();
    noVariant.modelVariant.reset();
    EXPECT_FALSE(Sortformer::bundle(noVariant));
    EXPECT_TRUE(Sortformer::isCompatible(Variant::fastV2, SortformerConfig::fastV2_1()));
    EXPECT_FALSE(Sortformer::isCompatible(Variant::fastV2, SortformerConfig::balancedV2()));
    EXPECT_TRUE(Sortformer::isCompatible(Variant::highContextV2, SortformerConfig::highContextV2_1()));
    EXPECT_FALSE(fromRawValue<ModelPrecision>("Palettized"));
    EXPECT_FALSE(LSEEND::stepSizeFromRawValue(6));
    EXPECT_EQ(LSEEND::description(LSEEND::StepSize::step300ms), "300ms");
    EXPECT_EQ(LSEEND::defaultBundle(), std::vector<std::string>{"100ms/ls_eend_dih3_100ms.mlmodelc"});
    EXPECT_EQ(UnifiedModelFamily::nemotronMultilingual(NemotronUnifiedLanguage::de).offlineEncoderFile(
                  UnifiedEncoderPrecision::int8),
              "nemotron_unified_encoder_int8.mlmodelc");
    EXPECT_EQ(UnifiedModelFamily::parakeetEnglish().repo(), Repo::parakeetUnified);
}

}  // namespace
}  // namespace zov::speech
