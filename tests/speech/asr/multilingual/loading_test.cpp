// Loading a variant folder into one recogniser (bundle lookup, compute-unit
// overrides, output backings, warm-up, reloads) and the preload that several
// recognisers share.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "platform/base/outside_input.hpp"
#include "platform/base/util.hpp"
#include "platform/coreml/capabilities.hpp"
#include "platform/log/log.hpp"
#include "speech/asr/config.hpp"
#include "speech/runtime/environment.hpp"
#include "tests/peak_memory.hpp"
#include "tests/speech/asr/multilingual/fixtures.hpp"

namespace zov::speech {
namespace {

using namespace testing;
namespace cm = platform::coreml;
using Manager = StreamingNemotronMultilingualAsrManager;
using std::nullopt;

std::string loadingErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

bool logged(const platform::log::RecordingSink& sink, const std::string& text,
            std::optional<platform::log::LogType> type = std::nullopt) {
    for (const auto& e : sink.entries())
        if (e.message == text && (!type || e.type == *type)) return true;
    return false;
}

// A batched joint whose "encoder_proj" input has the given shape (run only by the warm-up).
void writeBatchedJoint(const fs::path& folder, std::vector<long long> shape) {
    using nlohmann::json;
    tone::writeBundle(folder / "joint_noencproj_batched.mlmodelc",
                      {{"executor", "multilingual-tone-joint-batched"},
                       {"inputs", json::array({tone::arrayFeature("encoder_proj", "float32", shape),
                                               tone::arrayFeature("decoder", "float32", {1, 640, 1})})},
                       {"outputs", json::array({tone::arrayFeature("logits", "float32", {1, 1, 1, 257})})}});
}

TEST(MultilingualLoading, FoldersLoadWhatTheyHoldAndReportIt) {
    auto sink = std::make_shared<platform::log::RecordingSink>();
    platform::log::ScopedSink scoped(sink);
    const auto info = platform::log::LogType::info;
    {
        // Only what is required: the speculative assets are reported missing.
        MultilingualFixture f([](tone::MultilingualBundleSet& s) { s.models = {"decoder_joint"}; });
        f.load();
        EXPECT_EQ(f.manager.modelDirectory(), f.dir.path());
        EXPECT_TRUE(logged(*sink, "Loaded multilingual config: 1120ms chunks, vocab=256, 4 prompts, default=101", info));
        EXPECT_TRUE(logged(*sink, "Smart-spec: assets missing (joint_noencproj_batched.mlpackage); falling back to legacy inner loop", info));
        EXPECT_TRUE(logged(*sink, "Model warm-up complete"));
        EXPECT_EQ(f.manager.jointNoEncProjBatchedK(), 8);
        sink->clear();
        AsrEnvironment::ScopedOverride on("PEXLAAUDIO_ENABLE_SMART_SPECULATIVE", "1");
        f.load();
        EXPECT_TRUE(logged(*sink, "Smart-spec: assets missing (joint_noencproj_batched.mlpackage); falling back to legacy inner loop",
                           platform::log::LogType::error));
        sink->clear();
        AsrEnvironment::ScopedOverride off("PEXLAAUDIO_ENABLE_SMART_SPECULATIVE", "FALSE");
        f.load();
        EXPECT_TRUE(logged(*sink, "Smart-spec: explicitly disabled via PEXLAAUDIO_ENABLE_SMART_SPECULATIVE=FALSE", info));
    }
    sink->clear();
    {
        // The first fused model present wins; a package is compiled once and kept beside it.
        MultilingualFixture f([](tone::MultilingualBundleSet& s) {
            s.models = {"decoder", "joint", "decoder_joint_argmax", "decoder_joint", "joint_noencproj_batched"};
            s.batchedK = 4;
        });
        f.load();
        EXPECT_TRUE(logged(*sink, "Loaded decoder_joint_argmax \xE2\x80\x94 using triple-fusion inner-loop path"));
        EXPECT_TRUE(sink->matching("using merged inner-loop path").empty());
        EXPECT_EQ(f.manager.jointNoEncProjBatchedK(), 4);
        EXPECT_TRUE(logged(*sink, "Smart-spec K = 4 (from joint_noencproj_batched encoder_proj input shape)"));
        EXPECT_TRUE(logged(*sink, "Smart-spec: enabled (default-on; assets present; K=4)"));
        const Script script = defaultScript();
        f.manager.process(tone::synthesize(script.frames));
        EXPECT_EQ(f.manager.finish(), wordsIn('w', script.tones));
    }
    sink->clear();
    {
        MultilingualFixture f([](tone::MultilingualBundleSet& s) { s.models = {"decoder_joint"}; });
        tone::MultilingualBundleSet packaged;
        packaged.models = {"decoder_joint_noencproj"};
        packaged.packages = true;
        TempDir other;
        tone::writeMultilingualVariant(other.path(), packaged);
        fs::rename(other.path() / "decoder_joint_noencproj.mlpackage", f.dir.path() / "decoder_joint_noencproj.mlpackage");
        writeBatchedJoint(f.dir.path(), {640});
        f.load();
        EXPECT_TRUE(logged(*sink, "Compiling decoder_joint_noencproj.mlpackage to .mlmodelc (first run only)..."));
        EXPECT_TRUE(logged(*sink, "Loaded decoder_joint_noencproj \xE2\x80\x94 using B3+B1 inner-loop path"));
        EXPECT_TRUE(sink->matching("using merged inner-loop path").empty());
        EXPECT_TRUE(fs::exists(f.dir.path() / "decoder_joint_noencproj.mlmodelc" / "coremldata.bin"));
        EXPECT_EQ(f.manager.jointNoEncProjBatchedK(), 8);  // a one-dimensional window says nothing
        sink->clear();
        f.load();
        EXPECT_TRUE(sink->matching("Compiling").empty());
        EXPECT_EQ(loadingErrorOf([&] { f.manager.locateModelBundle(f.dir.path(), "a.mlmodelc", "a.mlpackage"); }),
                  "ASR processing failed: Could not find a.mlmodelc or a.mlpackage in " + f.dir.path().string());
    }
}

TEST(MultilingualLoading, BrokenFoldersFailWithTheirReason) {
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> damage;
        std::string message;  // empty: any error
    };
    for (const auto& c : std::vector<Case>{
             {"no metadata", [](const fs::path& d) { fs::remove(d / "metadata.json"); }, "ASR processing failed: metadata.json not found at "},
             {"metadata []", [](const fs::path& d) { std::ofstream(d / "metadata.json") << "[]"; },
              "ASR processing failed: Invalid multilingual metadata.json format"},
             {"no encoder", [](const fs::path& d) { fs::remove_all(d / "encoder.mlmodelc"); },
              "ASR processing failed: Could not find encoder.mlmodelc or encoder.mlpackage in "},
             {"a number in tokenizer.json", [](const fs::path& d) { std::ofstream(d / "tokenizer.json") << R"({"1": 5})"; },
              "Vocabulary "},
             {"no tokenizer", [](const fs::path& d) { fs::remove(d / "tokenizer.json"); }, ""}}) {
        SCOPED_TRACE(c.name);
        MultilingualFixture f;
        c.damage(f.dir.path());
        const std::string error = loadingErrorOf([&] { f.load(); });
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
        EXPECT_EQ(f.manager.modelDirectory(), f.dir.path());
    }
}

TEST(MultilingualLoading, ComputeUnitsFollowTheVariablesAtEveryLoad) {
    auto sink = std::make_shared<platform::log::RecordingSink>();
    platform::log::ScopedSink scoped(sink);
    const AppLogger logger("NemotronMultilingualStreaming");
    cm::MLModelConfiguration base;
    base.computeUnits = cm::MLComputeUnits::cpuAndNeuralEngine;
    base.allowLowPrecisionAccumulationOnGPU = true;
    struct Case {
        std::optional<std::string> value;
        cm::MLComputeUnits units;
        bool overridden;
        std::string line;
    };
    for (const auto& c : std::vector<Case>{
             {nullopt, cm::MLComputeUnits::cpuAndNeuralEngine, false, ""},
             {"all", cm::MLComputeUnits::all, true, "PEXLAAUDIO_JOINT_CU=ALL \xE2\x86\x92 MLComputeUnits.2"},
             {"cpu", cm::MLComputeUnits::cpuOnly, true, "PEXLAAUDIO_JOINT_CU=CPU \xE2\x86\x92 MLComputeUnits.0"},
             {"Cpu_Only", cm::MLComputeUnits::cpuOnly, true, "PEXLAAUDIO_JOINT_CU=CPU_ONLY \xE2\x86\x92 MLComputeUnits.0"},
             {"cpu_and_gpu", cm::MLComputeUnits::cpuAndGPU, true, "PEXLAAUDIO_JOINT_CU=CPU_AND_GPU \xE2\x86\x92 MLComputeUnits.1"},
             {"gpu", cm::MLComputeUnits::cpuAndNeuralEngine, false, "Unknown value for PEXLAAUDIO_JOINT_CU: GPU; ignoring"},
             {"", cm::MLComputeUnits::cpuAndNeuralEngine, false, "Unknown value for PEXLAAUDIO_JOINT_CU: ; ignoring"}}) {
        SCOPED_TRACE(c.value.value_or("unset"));
        sink->clear();
        AsrEnvironment::ScopedOverride env("PEXLAAUDIO_JOINT_CU", c.value);
        const auto got = Manager::computeUnitOverride("PEXLAAUDIO_JOINT_CU", base, logger);
        EXPECT_EQ(got.computeUnits, c.units);
        // An override starts from the platform's defaults.
        EXPECT_EQ(got.allowLowPrecisionAccumulationOnGPU, !c.overridden);
        if (!c.line.empty()) EXPECT_EQ(sink->matching(c.line).size(), 1u);
        else EXPECT_TRUE(sink->entries().empty());
    }
    // A load reads the encoder's variable when it runs.
    MultilingualFixture f;
    sink->clear();
    AsrEnvironment::ScopedOverride env("PEXLAAUDIO_ENCODER_CU", "cpu_and_ne");
    f.load();
    EXPECT_TRUE(logged(*sink, "PEXLAAUDIO_ENCODER_CU=CPU_AND_NE \xE2\x86\x92 MLComputeUnits.3"));
}

// Gives the output `name` of the bundle described by `description` a new shape.
void reshapeOutput(const fs::path& description, const std::string& name, const std::vector<long long>& shape) {
    auto json = nlohmann::json::parse(readFile(description));
    const std::function<void(nlohmann::json&)> reshape = [&](nlohmann::json& j) {
        if (j.is_object() && j.value("name", "") == name) j["shape"] = shape;
        if (j.is_structured())
            for (auto& child : j) reshape(child);
    };
    reshape(json);
    std::ofstream(description) << json.dump();
}

TEST(MultilingualLoading, OutputBackingsSkipLoopBackAndFlexibleOutputs) {
    TempDir dir;
    tone::MultilingualBundleSet set;
    tone::writeMultilingualVariant(dir.path(), set);
    cm::DescribedMemory memory("");
    const auto decoder = cm::MLModel::load(dir.path() / "decoder.mlmodelc");
    const auto options = Manager::makePredictionOptions(decoder, memory);
    ASSERT_TRUE(options);
    ASSERT_EQ(options->outputBackings.size(), 1u);
    EXPECT_EQ(options->outputBackings.begin()->first, "decoder_out");
    EXPECT_EQ(options->outputBackings.begin()->second.shape(), (cm::Shape{1, 640, 1}));
    const auto encoder = cm::MLModel::load(dir.path() / "encoder.mlmodelc");
    EXPECT_EQ(Manager::makePredictionOptions(encoder, memory)->outputBackings.size(), 2u);  // encoded, encoder_proj
    EXPECT_FALSE(Manager::makePredictionOptions(std::nullopt, memory));

    TempDir strided;
    set.knobs["decoder"]["strided"] = "1";
    tone::writeMultilingualVariant(strided.path(), set);
    EXPECT_FALSE(Manager::makePredictionOptions(cm::MLModel::load(strided.path() / "decoder.mlmodelc"), memory));

    // An output of 640 x 2^20 floats (2.5 GiB) is refused naming the file, not backed.
    const fs::path description = dir.path() / "decoder.mlmodelc" / "metadata.json";
    reshapeOutput(description, "decoder_out", {1, 640, 1 << 20});
    const auto refusal = test_support::refusalOf(
        [&] { Manager::makePredictionOptions(cm::MLModel::load(description.parent_path()), memory); });
    EXPECT_EQ(refusal.message, "model description " + description.string() +
                                   " asks for 2684354560 bytes for output backing \"decoder_out\", beyond the 512 MiB "
                                   "one model may hold");
    EXPECT_LT(refusal.peakGrowth, kMaxDescribedBytes);
}

TEST(MultilingualLoading, TheModelsFilesShareOneBound) {
    // metadata.json's caches (2 x 64 MiB) and the decoder's 400 MiB output
    // each fit; together they do not, and the decoder crossed the bound.
    MultilingualFixture f([](tone::MultilingualBundleSet& s) { s.cacheChannelShape = {1, 16, 1024, 1024}; });
    const fs::path description = f.dir.path() / "decoder.mlmodelc" / "metadata.json";
    reshapeOutput(description, "decoder_out", {1, 640, 163840});
    const auto refusal = test_support::refusalOf([&] { f.load(); });
    EXPECT_EQ(refusal.message, "model description " + description.string() +
                                   " asks for 419430400 bytes for output backing \"decoder_out\", beyond the 512 MiB "
                                   "one model may hold");
    EXPECT_LT(refusal.peakGrowth, kMaxDescribedBytes);
    // The models loaded before the refusal are not kept: the manager is not
    // ready to stream, and the same refusal comes again on the next load.
    EXPECT_EQ(test_support::refusalOf([&] { f.manager.finishWithTokenTimings(); }).message,
              "AsrManager not initialized. Call initialize() first.");
    EXPECT_FALSE(f.manager.hState());
    EXPECT_FALSE(f.manager.cacheChannel());
    EXPECT_EQ(test_support::refusalOf([&] { f.load(); }).message, refusal.message);
}

TEST(MultilingualLoading, WarmUpFailuresAreIgnoredAndReloadsStartClean) {
    const Script script = defaultScript();
    // The encoder's first prediction (the warm-up) fails; the first chunk is its second.
    MultilingualFixture f([](tone::MultilingualBundleSet& s) {
        s.statefulEncoder = true;
        s.knobs["encoder"] = {{"fail_at", "1"}};
        s.models = {"decoder", "joint", "decoder_joint_argmax"};
    });
    f.load();
    EXPECT_TRUE(f.manager.hasEncoderState());
    EXPECT_EQ(f.manager.promptId(), 101);
    EXPECT_EQ(f.manager.chunkCount(), 0);
    EXPECT_EQ(f.manager.getPartialTranscript(), "");
    // A reload with a folder that lacks the arg-max model and the stateful encoder keeps neither.
    MultilingualFixture g([](tone::MultilingualBundleSet& s) { s.knobs["joint"] = {{"fail_at", "1"}}; });
    f.manager.loadModels(g.dir.path());
    EXPECT_FALSE(f.manager.hasEncoderState());
    f.manager.process(tone::synthesize(script.frames));
    EXPECT_EQ(f.manager.finish(), wordsIn('w', script.tones));
}

TEST(MultilingualPreload, TwoRecognisersOnOnePreloadDecodeTheirOwnScripts) {
    MultilingualFixture folder([](tone::MultilingualBundleSet& s) { s.models = {"decoder_joint"}; });
    const auto shared = Manager::preloadShared(folder.dir.path());
    EXPECT_EQ(shared.mlConfiguration().computeUnits, cm::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(shared.mlConfiguration().allowLowPrecisionAccumulationOnGPU);
    const Script script = defaultScript();
    const auto samples = tone::synthesize(script.frames);
    Manager english, french;
    french.setPromptId(7);
    english.loadFromShared(shared);
    french.loadFromShared(shared);
    EXPECT_EQ(french.promptId(), 101);  // the metadata's default replaces the earlier choice
    EXPECT_FALSE(french.modelDirectory());
    french.setLanguage("fr");
    std::string englishText, frenchText;
    auto run = [&](Manager& m, std::string& text) {
        for (size_t at = 0; at < samples.size(); at += 160)
            m.process(std::span<const float>(samples).subspan(at, std::min<size_t>(160, samples.size() - at)));
        text = m.finish();
    };
    std::thread a(run, std::ref(english), std::ref(englishText));
    std::thread b(run, std::ref(french), std::ref(frenchText));
    a.join();
    b.join();
    EXPECT_EQ(englishText, wordsIn('w', script.tones));
    EXPECT_EQ(frenchText, wordsIn('m', script.tones));
    EXPECT_EQ(french.detectedLanguage(), "fr");
}

TEST(MultilingualPreload, TheFolderMustOfferADecodePath) {
    auto sink = std::make_shared<platform::log::RecordingSink>();
    platform::log::ScopedSink scoped(sink);
    struct Case {
        std::string name;
        std::set<std::string> models;
        bool batched;
        std::string error;  // empty: loads
        bool lean;
    };
    for (const auto& c : std::vector<Case>{
             {"arg-max only", {"decoder_joint_argmax"}, false, "", true},
             {"arg-max beats decoder_joint", {"decoder_joint_argmax", "decoder_joint", "decoder"}, false, "", false},
             {"bare decoder only", {"decoder"}, false, "No decode path in ", false},
             {"batched without joint", {"decoder_joint", "decoder"}, true,
              "Smart-spec asset joint_noencproj_batched present but bare decoder/joint missing \xE2\x80\x94 K=4 needs both. "
              "Either add them or remove the smart-spec asset.",
              false}}) {
        SCOPED_TRACE(c.name);
        sink->clear();
        MultilingualFixture f([&](tone::MultilingualBundleSet& s) { s.models = c.models; });
        if (c.batched) writeBatchedJoint(f.dir.path(), {1, 4, 640});
        const std::string error = loadingErrorOf([&] {
            const auto shared = Manager::preloadShared(f.dir.path());
            EXPECT_TRUE(shared.decoderJointArgmax());
            EXPECT_FALSE(shared.decoderJoint());
        });
        if (c.error.empty()) EXPECT_EQ(error, "");
        else EXPECT_EQ(error.find(c.error), std::string("ASR processing failed: ").size()) << error;
        EXPECT_EQ(logged(*sink, "Lean B1 ship: bare decoder/joint omitted; using fused decode path only."), c.lean);
    }
    // A package is compiled for the preload only; nothing is kept beside it.
    MultilingualFixture packaged([](tone::MultilingualBundleSet& s) {
        s.packages = true;
        s.statefulEncoder = true;
    });
    const auto shared = Manager::preloadShared(packaged.dir.path());
    EXPECT_TRUE(shared.encoderIsStateful());
    EXPECT_FALSE(fs::exists(packaged.dir.path() / "encoder.mlmodelc"));
    {
        cm::ScopedCapabilities os14(cm::OperatingSystemVersion{14, 0, 0}, nullopt);
        EXPECT_FALSE(Manager::preloadShared(packaged.dir.path()).encoderIsStateful());
    }
    Manager m;
    m.loadFromShared(shared);
    EXPECT_TRUE(m.hasEncoderState());
    const Script script = defaultScript();
    m.process(tone::synthesize(script.frames));
    EXPECT_EQ(m.finish(), wordsIn('w', script.tones));
    fs::remove(packaged.dir.path() / "metadata.json");
    EXPECT_EQ(loadingErrorOf([&] { Manager::preloadShared(packaged.dir.path()); }),
              "ASR processing failed: metadata.json not found at " + (packaged.dir.path() / "metadata.json").string() + ".");
}

}  // namespace
}  // namespace zov::speech
