// Loading a multilingual model set into one recogniser, the bundle lookup
// that compiles a package once, compute-unit overrides, output backings, the
// warm-up, and the preload that several recognisers attach to.
#include <filesystem>

#include "platform/coreml/capabilities.hpp"
#include "platform/coreml/described_memory.hpp"
#include "speech/asr/config.hpp"
#include "speech/asr/streaming/json_numbers.hpp"
#include "speech/runtime/environment.hpp"
#include "speech/asr/multilingual/streaming_manager.hpp"
#include "speech/asr/streaming/model_outputs.hpp"
#include "speech/runtime/model_configuration.hpp"

namespace zov::speech {

namespace cm = platform::coreml;
namespace fs = std::filesystem;
using ModelLoadingLock = std::lock_guard<std::recursive_mutex>;
using Manager = StreamingNemotronMultilingualAsrManager;

namespace {

bool modelLoadingPresent(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// The second dimension of the batched joint's "encoder_proj" input, when it has one.
std::optional<std::int64_t> batchedWindow(const cm::MLModel& model) {
    const auto* input = model.modelDescription().input("encoder_proj");
    if (!input || !input->multiArrayConstraint) return std::nullopt;
    const auto& shape = input->multiArrayConstraint->shape;
    if (shape.size() < 2 || shape[1] < 1) return std::nullopt;
    return shape[1];
}

cm::MLMultiArray tryArray(const cm::Shape& shape, cm::MLMultiArrayDataType type) {
    try {
        return cm::MLMultiArray(shape, type);
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

const std::set<std::string>& Manager::loopbackOutputNames() {
    static const std::set<std::string> names{"h_out",          "c_out",        "cache_channel_out",
                                             "cache_time_out", "cache_len_out", "mel_cache_out"};
    return names;
}

fs::path Manager::locateModelBundle(const fs::path& directory, const std::string& compiled,
                                    const std::string& uncompiled) {
    ModelLoadingLock lock(mutex_);
    const fs::path compiledURL = directory / compiled;
    if (modelLoadingPresent(compiledURL)) return compiledURL;
    const fs::path packageURL = directory / uncompiled;
    if (!modelLoadingPresent(packageURL))
        throw ASRError::processingFailed("Could not find " + compiled + " or " + uncompiled + " in " + directory.string());
    const fs::path cacheURL = directory / (fs::path(compiled).stem().string() + ".mlmodelc");
    if (modelLoadingPresent(cacheURL)) return cacheURL;
    logger_.info("Compiling " + uncompiled + " to .mlmodelc (first run only)...");
    const cm::MLCompiledModel temporary = cm::MLModel::compileModel(packageURL);
    std::error_code ec;
    if (modelLoadingPresent(cacheURL)) fs::remove_all(cacheURL, ec);
    if (!ec) fs::rename(temporary.path(), cacheURL, ec);
    if (!ec) return cacheURL;
    logger_.warning("Could not cache compiled model next to .mlpackage (" + ec.message() + "); using temp path.");
    return packageURL;  // loading it compiles a copy that goes with the model
}

cm::MLModelConfiguration Manager::computeUnitOverride(const std::string& name, const cm::MLModelConfiguration& base,
                                                      const AppLogger& logger) {
    const auto value = AsrEnvironment::value(name);
    if (!value) return base;
    std::string upper = *value;
    for (auto& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    static const std::vector<std::pair<std::string, cm::MLComputeUnits>> accepted{
        {"CPU", cm::MLComputeUnits::cpuOnly},
        {"CPU_ONLY", cm::MLComputeUnits::cpuOnly},
        {"CPU_AND_NE", cm::MLComputeUnits::cpuAndNeuralEngine},
        {"CPU_AND_GPU", cm::MLComputeUnits::cpuAndGPU},
        {"ALL", cm::MLComputeUnits::all}};
    for (const auto& [text, units] : accepted) {
        if (upper != text) continue;
        cm::MLModelConfiguration configuration;
        configuration.computeUnits = units;
        logger.info(name + "=" + upper + " \xE2\x86\x92 MLComputeUnits." +
                    std::to_string(static_cast<std::int32_t>(units)));
        return configuration;
    }
    logger.warning("Unknown value for " + name + ": " + upper + "; ignoring");
    return base;
}

namespace {
// The encoder's states held at once: the stream's, the fresh ones a blank
// rescue decodes with, and the copy a chunk keeps aside to put back.
constexpr std::int64_t kEncoderStateCopies = 3;
}  // namespace

std::optional<cm::MLPredictionOptions> Manager::makePredictionOptions(const std::optional<cm::MLModel>& model,
                                                                      cm::DescribedMemory& memory) {
    if (!model || !*model) return std::nullopt;
    cm::MLPredictionOptions options;
    memory.chargeTo((model->bundlePath() / "metadata.json").string());
    for (const auto& output : model->modelDescription().outputs) {
        if (loopbackOutputNames().count(output.name) || !output.multiArrayConstraint) continue;
        const auto& constraint = *output.multiArrayConstraint;
        // A flexible output may come back in any accepted shape: no backing fits it.
        if (constraint.shapeConstraint.type != cm::MLMultiArrayShapeConstraintType::unspecified) continue;
        if (constraint.shape.empty() ||
            std::any_of(constraint.shape.begin(), constraint.shape.end(), [](auto d) { return d < 1; }))
            continue;
        memory.add("output backing \"" + output.name + "\"", constraint.shape, constraint.dataType);
        auto array = tryArray(constraint.shape, constraint.dataType);
        if (array) options.outputBackings.emplace(output.name, array);
    }
    if (options.outputBackings.empty()) return std::nullopt;
    return options;
}

void Manager::clearModels() {
    encoder_.reset();
    decoder_.reset();
    joint_.reset();
    decoderJoint_.reset();
    decoderJointArgmax_.reset();
    decoderJointNoEncProj_.reset();
    jointNoEncProjBatched_.reset();
    encoderState_ = cm::MLState();
    memory_ = stateMemory_ = cm::DescribedMemory("");
    encoderPredictionOptions_.reset();
    decoderPredictionOptions_.reset();
    jointPredictionOptions_.reset();
    decoderJointPredictionOptions_.reset();
    decoderJointArgmaxPredictionOptions_.reset();
    decoderJointNoEncProjPredictionOptions_.reset();
    jointNoEncProjBatchedPredictionOptions_.reset();
    encoderStepBuf_ = encoderProjStepBuf_ = encProjBatchReusable_ = tokenInputBuf_ = tokenLenBuf_ =
        cm::MLMultiArray();
    melExtractor_.reset();
    prefetchMelExtractor_.reset();
    tokenizer_.reset();
    vocabularyBias_.reset();
    cacheChannel_ = cacheTime_ = cacheLen_ = melCache_ = hState_ = cState_ = cm::MLMultiArray();
    audioBuffer_.clear();
    audioBufferOffset_ = 0;
}

void Manager::prepareOptionsAndBuffers() {
    encoderPredictionOptions_ = makePredictionOptions(encoder_, memory_);
    decoderPredictionOptions_ = makePredictionOptions(decoder_, memory_);
    jointPredictionOptions_ = makePredictionOptions(joint_, memory_);
    decoderJointPredictionOptions_ = makePredictionOptions(decoderJoint_, memory_);
    decoderJointArgmaxPredictionOptions_ = makePredictionOptions(decoderJointArgmax_, memory_);
    decoderJointNoEncProjPredictionOptions_ = makePredictionOptions(decoderJointNoEncProj_, memory_);
    jointNoEncProjBatchedPredictionOptions_ = makePredictionOptions(jointNoEncProjBatched_, memory_);
    encoderStepBuf_ = tryArray({1, config_.encoderDim, 1}, cm::MLMultiArrayDataType::float32);
    encoderProjStepBuf_ = tryArray({1, 1, 640}, cm::MLMultiArrayDataType::float32);
    if (auto token = tryArray({1, 1}, cm::MLMultiArrayDataType::int32)) tokenInputBuf_ = token;
    if (auto length = tryArray({1}, cm::MLMultiArrayDataType::int32)) {
        length.data<std::int32_t>()[0] = 1;
        tokenLenBuf_ = length;
    }
}

void Manager::loadModels(const fs::path& folder) {
    ModelLoadingLock lock(mutex_);
    logger_.info("Loading Nemotron multilingual CoreML models from " + folder.string() + "...");
    // A reload starts clean: nothing of an earlier model set, its options,
    // buffers or encoder state mixes with the new one.
    clearModels();
    try {
        loadModelsFrom(folder);
    } catch (...) {
        // A refused load leaves no part of the model set behind.
        clearModels();
        throw;
    }
}

void Manager::loadModelsFrom(const fs::path& folder) {
    modelDirectory_ = folder;
    const fs::path metadata = folder / "metadata.json";
    if (!modelLoadingPresent(metadata))
        throw ASRError::processingFailed("metadata.json not found at " + metadata.string() +
                                         ". The multilingual variant requires it for prompt_dictionary and "
                                         "lang_tag_token_ids.");
    config_ = NemotronMultilingualStreamingConfig::fromFile(metadata);
    memory_ = cm::DescribedMemory(metadata.string());
    JsonNumbers::describeStreamingMemory(config_, memory_);
    stateMemory_ = memory_;
    lastToken_ = static_cast<std::int32_t>(config_.blankIdx);
    currentPromptId_ = static_cast<std::int32_t>(config_.defaultPromptId);
    logger_.info("Loaded multilingual config: " + std::to_string(config_.chunkMs) +
                 "ms chunks, vocab=" + std::to_string(config_.vocabSize) + ", " + std::to_string(config_.numPrompts) +
                 " prompts, default=" + std::to_string(config_.defaultPromptId));
    melExtractor_.emplace(static_cast<int>(config_.melFeatures));
    prefetchMelExtractor_.emplace(static_cast<int>(config_.melFeatures));

    encoder_ = cm::MLModel::load(locateModelBundle(folder, "encoder.mlmodelc", "encoder.mlpackage"),
                                 computeUnitOverride("PEXLAAUDIO_ENCODER_CU", mlConfiguration_, logger_));
    if (cm::isOperatingSystemAtLeast(15) && !encoder_->modelDescription().states.empty()) {
        memory_.addStates(*encoder_, kEncoderStateCopies);
        encoderState_ = encoder_->makeState();
        logger_.info("Loaded stateful encoder (MLState cache) \xE2\x80\x94 using ANE-resident cache path");
    }

    struct Optional {
        const char* name;
        std::optional<cm::MLModel>* field;
        const char* variable;  // null: the base configuration
        const char* logged;    // null: nothing
        std::function<bool()> wanted;
    };
    const std::vector<Optional> optionals{
        {"decoder", &decoder_, "PEXLAAUDIO_DECODER_CU", nullptr, [] { return true; }},
        {"joint", &joint_, "PEXLAAUDIO_JOINT_CU", nullptr, [] { return true; }},
        {"decoder_joint_argmax", &decoderJointArgmax_, "PEXLAAUDIO_DECODERJOINT_CU",
         "Loaded decoder_joint_argmax \xE2\x80\x94 using triple-fusion inner-loop path", [] { return true; }},
        {"decoder_joint_noencproj", &decoderJointNoEncProj_, nullptr,
         "Loaded decoder_joint_noencproj \xE2\x80\x94 using B3+B1 inner-loop path",
         [this] { return !decoderJointArgmax_; }},
        {"decoder_joint", &decoderJoint_, nullptr, "Loaded decoder_joint \xE2\x80\x94 using merged inner-loop path",
         [this] { return !decoderJointArgmax_ && !decoderJointNoEncProj_; }},
        {"joint_noencproj_batched", &jointNoEncProjBatched_, "PEXLAAUDIO_JOINT_BATCHED_CU",
         "Loaded joint_noencproj_batched \xE2\x80\x94 smart speculative-blank path available", [] { return true; }},
    };
    for (const auto& m : optionals) {
        const std::string compiled = std::string(m.name) + ".mlmodelc", package = std::string(m.name) + ".mlpackage";
        if (!m.wanted() || (!modelLoadingPresent(folder / compiled) && !modelLoadingPresent(folder / package))) continue;
        const auto configuration =
            m.variable ? computeUnitOverride(m.variable, mlConfiguration_, logger_) : mlConfiguration_;
        *m.field = cm::MLModel::load(locateModelBundle(folder, compiled, package), configuration);
        if (m.logged) logger_.info(m.logged);
    }

    if (jointNoEncProjBatched_)
        if (auto k = batchedWindow(*jointNoEncProjBatched_)) {
            jointNoEncProjBatchedK_ = *k;
            logger_.info("Smart-spec K = " + std::to_string(*k) +
                         " (from joint_noencproj_batched encoder_proj input shape)");
        }
    const auto speculative = AsrEnvironment::value("PEXLAAUDIO_ENABLE_SMART_SPECULATIVE");
    std::string lowered = speculative.value_or("");
    for (auto& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (speculative && (lowered == "0" || lowered == "false" || lowered == "no")) {
        logger_.info("Smart-spec: explicitly disabled via PEXLAAUDIO_ENABLE_SMART_SPECULATIVE=" + *speculative);
    } else if (!jointNoEncProjBatched_) {
        const std::string line = "Smart-spec: assets missing (joint_noencproj_batched.mlpackage); falling back to legacy inner loop";
        if (speculative) logger_.warning(line);
        else logger_.info(line);
    } else {
        logger_.info("Smart-spec: enabled (default-on; assets present; K=" + std::to_string(jointNoEncProjBatchedK_) +
                     ")");
    }

    tokenizer_ = std::make_shared<const NemotronMultilingualTokenizer>(folder / "tokenizer.json",
                                                                       config_.langTagTokenIds);
    resetStates();
    prepareOptionsAndBuffers();
    warmupModels();
    rebuildVocabularyBias();
    logger_.info("Nemotron multilingual models loaded successfully (" + std::to_string(config_.chunkMs) +
                 "ms chunks).");
}

void Manager::warmupModels() {
    if (!encoder_ || !cacheChannel_ || !cacheTime_ || !cacheLen_ || !hState_ || !cState_) return;
    using Inputs = std::map<std::string, cm::MLMultiArray>;
    auto run = [](const cm::MLModel& model, const Inputs& inputs) {
        try {
            (void)model.prediction(cm::MLDictionaryFeatureProvider(inputs));
        } catch (const std::exception&) {
            // A warm-up failure only means the first chunk pays the cost.
        }
    };
    try {
        run(*encoder_, {{"mel", cm::MLMultiArray({1, config_.melFeatures, config_.totalMelFrames},
                                                 cm::MLMultiArrayDataType::float32)},
                        {"mel_length", StreamingOutputs::int32Array({1}, static_cast<std::int32_t>(config_.totalMelFrames))},
                        {"cache_channel", cacheChannel_},
                        {"cache_time", cacheTime_},
                        {"cache_len", cacheLen_},
                        {"prompt_id", StreamingOutputs::int32Array({1}, currentPromptId_)}});
    } catch (const std::exception&) {
    }
    cm::MLMultiArray token, length, frame;
    try {
        token = StreamingOutputs::int32Array({1, 1}, static_cast<std::int32_t>(config_.blankIdx));
        length = StreamingOutputs::int32Array({1}, 1);
        frame = cm::MLMultiArray({1, config_.encoderDim, 1}, cm::MLMultiArrayDataType::float32);
    } catch (const std::exception&) {
        return;
    }
    const Inputs step{{"token", token}, {"token_length", length}, {"h_in", hState_}, {"c_in", cState_}};
    auto with = [](Inputs inputs, const std::string& name, const cm::MLMultiArray& value) {
        inputs.emplace(name, value);
        return inputs;
    };
    if (decoderJointArgmax_) {
        run(*decoderJointArgmax_, with(step, "encoder", frame));
    } else if (decoderJoint_) {
        run(*decoderJoint_, with(step, "encoder", frame));
    } else if (decoder_ && joint_) {
        run(*decoder_, step);
        try {
            run(*joint_, {{"encoder", frame}, {"decoder", cm::MLMultiArray({1, 640, 1}, cm::MLMultiArrayDataType::float32)}});
        } catch (const std::exception&) {
        }
    }
    if (jointNoEncProjBatched_) {
        try {
            const cm::MLDictionaryFeatureProvider inputs(Inputs{
                {"encoder_proj", cm::MLMultiArray({1, jointNoEncProjBatchedK_, 640}, cm::MLMultiArrayDataType::float32)},
                {"decoder", cm::MLMultiArray({1, 640, 1}, cm::MLMultiArrayDataType::float32)}});
            (void)jointNoEncProjBatched_->prediction(inputs, jointNoEncProjBatchedPredictionOptions_.value_or(
                                                                 cm::MLPredictionOptions{}));
        } catch (const std::exception&) {
        }
    }
    logger_.info("Model warm-up complete");
}

// ---- Shared preload ----

SharedNemotronMultilingualModels Manager::preloadShared(const fs::path& directory,
                                                        const std::optional<cm::MLModelConfiguration>& configuration) {
    const AppLogger logger("NemotronMultilingualStreaming");
    const cm::MLModelConfiguration base = configuration.value_or(MLModelConfigurationUtils::defaultConfiguration());
    logger.info("Preloading shared Nemotron multilingual models from " + directory.string() + "...");
    const fs::path metadata = directory / "metadata.json";
    if (!modelLoadingPresent(metadata)) throw ASRError::processingFailed("metadata.json not found at " + metadata.string() + ".");
    SharedNemotronMultilingualModels shared;
    shared.config_ = NemotronMultilingualStreamingConfig::fromFile(metadata);
    shared.metadataFile_ = metadata;
    const auto& config = shared.config_;
    logger.info("Loaded multilingual config: " + std::to_string(config.chunkMs) + "ms chunks, vocab=" +
                std::to_string(config.vocabSize) + ", " + std::to_string(config.numPrompts) + " prompts");

    // A package is compiled to a temporary bundle each time; nothing is kept beside it.
    if (modelLoadingPresent(directory / "encoder.mlmodelc")) shared.encoder_ = cm::MLModel::load(directory / "encoder.mlmodelc", base);
    else if (modelLoadingPresent(directory / "encoder.mlpackage"))
        shared.encoder_ = cm::MLModel::load(directory / "encoder.mlpackage", base);
    else
        throw ASRError::processingFailed("Neither encoder.mlmodelc nor encoder.mlpackage found in " + directory.string());
    if (cm::isOperatingSystemAtLeast(15) && !shared.encoder_.modelDescription().states.empty()) {
        shared.encoderIsStateful_ = true;
        logger.info("Encoder has MLState \xE2\x80\x94 per-stream state will be allocated on consumer init");
    }

    auto optional = [&](const std::string& name, const cm::MLModelConfiguration& c) -> std::optional<cm::MLModel> {
        if (modelLoadingPresent(directory / (name + ".mlmodelc"))) {
            auto model = cm::MLModel::load(directory / (name + ".mlmodelc"), c);
            logger.info("Loaded shared " + name + ".mlmodelc");
            return model;
        }
        if (modelLoadingPresent(directory / (name + ".mlpackage"))) {
            auto model = cm::MLModel::load(directory / (name + ".mlpackage"), c);
            logger.info("Compiled + loaded shared " + name + ".mlpackage");
            return model;
        }
        return std::nullopt;
    };
    shared.decoder_ = optional("decoder", base);
    shared.joint_ = optional("joint", base);
    // One fused decoder: the first file found wins.
    for (auto [name, field] : {std::pair{"decoder_joint_argmax", &shared.decoderJointArgmax_},
                               std::pair{"decoder_joint_noencproj", &shared.decoderJointNoEncProj_},
                               std::pair{"decoder_joint", &shared.decoderJoint_}}) {
        if ((*field = optional(name, base))) break;
    }
    shared.jointNoEncProjBatched_ =
        optional("joint_noencproj_batched", computeUnitOverride("PEXLAAUDIO_JOINT_BATCHED_CU", base, logger));

    const bool fused = shared.decoderJoint_ || shared.decoderJointArgmax_ || shared.decoderJointNoEncProj_;
    const bool bare = shared.decoder_ && shared.joint_;
    if (!fused && !bare)
        throw ASRError::processingFailed("No decode path in " + directory.string() +
                                         ": provide a fused decoder_joint (B1/B3) or both bare decoder.mlmodelc + "
                                         "joint.mlmodelc.");
    if (shared.jointNoEncProjBatched_ && !bare)
        throw ASRError::processingFailed(
            "Smart-spec asset joint_noencproj_batched present but bare decoder/joint missing \xE2\x80\x94 K=4 needs "
            "both. Either add them or remove the smart-spec asset.");
    if (!shared.jointNoEncProjBatched_ && !shared.decoder_ && !shared.joint_)
        logger.info("Lean B1 ship: bare decoder/joint omitted; using fused decode path only.");

    shared.tokenizer_ =
        std::make_shared<const NemotronMultilingualTokenizer>(directory / "tokenizer.json", config.langTagTokenIds);
    logger.info("Shared models preload complete \xE2\x80\x94 ready for N consumers");
    shared.mlConfiguration_ = base;
    return shared;
}

void Manager::loadFromShared(const SharedNemotronMultilingualModels& shared) {
    ModelLoadingLock lock(mutex_);
    clearModels();
    try {
        loadFrom(shared);
    } catch (...) {
        clearModels();
        throw;
    }
}

void Manager::loadFrom(const SharedNemotronMultilingualModels& shared) {
    mlConfiguration_ = shared.mlConfiguration_;
    config_ = shared.config_;
    memory_ = cm::DescribedMemory(shared.metadataFile_.string());
    JsonNumbers::describeStreamingMemory(config_, memory_);
    stateMemory_ = memory_;
    lastToken_ = static_cast<std::int32_t>(config_.blankIdx);
    currentPromptId_ = static_cast<std::int32_t>(config_.defaultPromptId);
    melExtractor_.emplace(static_cast<int>(config_.melFeatures));
    prefetchMelExtractor_.emplace(static_cast<int>(config_.melFeatures));
    encoder_ = shared.encoder_;
    decoder_ = shared.decoder_;
    joint_ = shared.joint_;
    decoderJoint_ = shared.decoderJoint_;
    decoderJointArgmax_ = shared.decoderJointArgmax_;
    decoderJointNoEncProj_ = shared.decoderJointNoEncProj_;
    jointNoEncProjBatched_ = shared.jointNoEncProjBatched_;
    tokenizer_ = shared.tokenizer_;
    if (jointNoEncProjBatched_)
        if (auto k = batchedWindow(*jointNoEncProjBatched_)) jointNoEncProjBatchedK_ = *k;
    if (cm::isOperatingSystemAtLeast(15) && shared.encoderIsStateful_) {
        memory_.addStates(*encoder_, kEncoderStateCopies);
        encoderState_ = encoder_->makeState();
    }
    resetStates();
    prepareOptionsAndBuffers();
    rebuildVocabularyBias();
    logger_.info("Nemotron multilingual manager initialized from shared models (" + std::to_string(config_.chunkMs) +
                 "ms chunks).");
}

}  // namespace zov::speech
