// The recogniser's custom vocabulary: building the bias from the terms,
// making sure a step decoder that gives logits is there, and the token
// choice that adds the bonuses.
#include <cfloat>
#include <cstdio>
#include <filesystem>

#include "platform/base/util.hpp"
#include "speech/asr/multilingual/streaming_manager.hpp"
#include "speech/asr/streaming/arg_max.hpp"
#include "speech/runtime/float_rows.hpp"

namespace zov::speech {

namespace cm = platform::coreml;
namespace fs = std::filesystem;
using Manager = StreamingNemotronMultilingualAsrManager;
using Lock = std::lock_guard<std::recursive_mutex>;

void Manager::setCustomVocabulary(std::vector<CustomVocabularyTerm> terms) {
    Lock lock(mutex_);
    vocabularyTerms_ = std::move(terms);
    rebuildVocabularyBias();
}

void Manager::rebuildVocabularyBias() {
    Lock lock(mutex_);
    if (vocabularyTerms_.empty() || !tokenizer_) {
        vocabularyBias_.reset();
        return;
    }
    if (!decoderJointNoEncProj_ && decoderJointArgmax_ && !decoderJoint_ && (!decoder_ || !joint_)) {
        loadLogitsStepDecoderForVocabulary();
        if (!decoderJoint_) {
            vocabularyBias_.reset();
            logger_.error(
                "Custom vocabulary requires a logits-producing step decoder, but only the fused-argmax "
                "(decoder_joint_argmax) asset is loaded. Vocabulary biasing is DISABLED. Ship the "
                "decoder_joint_noencproj or decoder_joint asset to enable it.");
            return;
        }
    }
    const auto heavy = std::count_if(vocabularyTerms_.begin(), vocabularyTerms_.end(), [](const auto& t) {
        return t.weight && *t.weight > NemotronVocabularyBias::kLargestWeight;
    });
    if (heavy > 0)
        logger_.warning("Custom vocabulary: " + std::to_string(heavy) + " term(s) with weight > " +
                        floatText(NemotronVocabularyBias::kLargestWeight) + " use the " +
                        floatText(NemotronVocabularyBias::kDefaultBoost) + " " +
                        "default instead (a weight that large is a CTC rescoring value, not a per-token " +
                        "logit bonus)");
    std::map<std::int64_t, std::string> pieces;
    for (std::int64_t id = 0; id < config_.vocabSize; ++id)
        if (auto piece = tokenizer_->rawToken(id)) pieces.emplace(id, *piece);
    vocabularyBias_ = NemotronVocabularyBias::make(vocabularyTerms_, pieces, NemotronVocabularyBias::kDefaultBoost);
    if (!vocabularyBias_) {
        logger_.warning("Custom vocabulary: no usable terms after length/weight guards");
    } else if (!decoderJointNoEncProj_ && decoderJointArgmax_) {
        logger_.info(
            "Custom vocabulary active: preferring the logits-producing step decoder over the fused-argmax "
            "(decoder_joint_argmax) asset so emissions can be biased");
    }
}

void Manager::loadLogitsStepDecoderForVocabulary() {
    if (decoderJoint_ || !modelDirectory_) return;
    const fs::path& directory = *modelDirectory_;
    std::error_code ec;
    if (!fs::exists(directory / "decoder_joint.mlmodelc", ec) && !fs::exists(directory / "decoder_joint.mlpackage", ec))
        return;
    try {
        decoderJoint_ = cm::MLModel::load(locateModelBundle(directory, "decoder_joint.mlmodelc", "decoder_joint.mlpackage"),
                                          mlConfiguration_);
        decoderJointPredictionOptions_ = makePredictionOptions(decoderJoint_, memory_);
        logger_.info(
            "Loaded decoder_joint for custom vocabulary \xE2\x80\x94 the fused-argmax (B2) path exposes no logits, so "
            "biased decoding uses B1");
    } catch (const std::exception& e) {
        decoderJoint_.reset();
        logger_.warning("Custom vocabulary: failed to load decoder_joint from " + directory.string() + ": " + e.what());
    }
}

std::optional<std::int64_t> Manager::selectToken(const cm::MLMultiArray& logits) {
    Lock lock(mutex_);
    const std::vector<float> values = FloatRows::all(logits);
    const auto plain = argMax(values);
    if (!plain) return std::nullopt;
    return biasedChoice(values, static_cast<std::int64_t>(*plain));
}

std::int64_t Manager::biasedChoice(std::span<const float> logits, std::int64_t plain) {
    if (!vocabularyBias_) return plain;
    const auto& candidates = vocabularyBias_->candidates();
    if (candidates.empty()) return plain;
    const auto count = static_cast<std::int64_t>(logits.size());
    // A plain choice outside the row (an unreadable row keeps the blank) competes
    // with the lowest finite score the arg-max started from.
    auto logitOf = [&](std::int64_t id) {
        return id >= 0 && id < count ? logits[static_cast<std::size_t>(id)] : -FLT_MAX;
    };
    std::int64_t picked = plain;
    float best = logitOf(plain);
    for (const auto& candidate : candidates) {
        if (candidate.tokenId < 0 || candidate.tokenId >= count) continue;
        const float score = logits[static_cast<std::size_t>(candidate.tokenId)] + candidate.boost;
        if (score > best) {
            best = score;
            picked = candidate.tokenId;
        }
    }
    if (picked != plain)
        traceBiasFlip(plain, picked, logitOf(plain), logitOf(picked));
    return picked;
}

void Manager::traceBiasFlip(std::int64_t plain, std::int64_t picked, float plainLogit, float pickedLogit) const {
    if (!nemotronBiasLogEnabled()) return;
    auto piece = [&](std::int64_t id) { return tokenizer_ ? tokenizer_->rawToken(id).value_or("?") : std::string("?"); };
    const std::string line = "bias-flip: '" + (plain == config_.blankIdx ? std::string("<blank>") : piece(plain)) + "'(" +
                             floatText(plainLogit) + ") -> '" + piece(picked) + "'(" + floatText(pickedLogit) + ")\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace zov::speech
