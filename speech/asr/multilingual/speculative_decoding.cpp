// Speculative blank-window decoding: one prediction-network call and one
// batched joint call score K frames at once, a window of blanks is passed
// over whole, and the first frame that holds a token is emitted and drained
// with single-frame steps before the next window starts after it.
#include <cfloat>

#include "speech/asr/config.hpp"
#include "speech/asr/multilingual/decoding_support.hpp"
#include "speech/asr/multilingual/streaming_manager.hpp"
#include "speech/runtime/float_rows.hpp"

namespace zov::speech {

namespace cm = platform::coreml;
namespace out = StreamingOutputs;
using Manager = StreamingNemotronMultilingualAsrManager;
using namespace multilingual;

void Manager::runSpeculativeBlankDecodeV2(const cm::MLMultiArray& encoded, const cm::MLMultiArray& encoderProj,
                                          std::int64_t numEncoderFrames, ChunkDecode& d) {
    const std::int64_t K = std::max<std::int64_t>(1, jointNoEncProjBatchedK_);
    if (!encProjBatchReusable_ || encProjBatchReusable_.shape()[1] != K)
        encProjBatchReusable_ = cm::MLMultiArray({1, K, kProjectedWidth}, cm::MLMultiArrayDataType::float32);
    const std::int64_t T = numEncoderFrames;
    const std::int64_t blank = config_.blankIdx;
    std::vector<float> row;
    std::int64_t t = 0;
    while (t < T) {
        const std::int64_t valid = std::min(T - t, K);

        // The prediction network once per window, from the last emitted token.
        const auto decoded = decoder_->prediction(
            cm::MLDictionaryFeatureProvider(std::map<std::string, cm::MLMultiArray>{
                {"token", int32Input(tokenInputBuf_, true, {1, 1}, d.token)},
                {"token_length", int32Input(tokenLenBuf_, true, {1}, 1)},
                {"h_in", d.h},
                {"c_in", d.c}}),
            decoderPredictionOptions_.value_or(cm::MLPredictionOptions{}));
        const auto decoderOut = rank3(decoded, "decoder_out");
        const auto hOut = out::array(decoded, "h_out");
        const auto cOut = out::array(decoded, "c_out");
        if (!decoderOut || !hOut || !cOut) throw ASRError::processingFailed("Speculative decoder failed");
        const std::int64_t H = decoderOut->shape()[1];
        cm::MLMultiArray slice({1, H, 1}, cm::MLMultiArrayDataType::float32);
        FloatRows::readRank3(*decoderOut, 1, 0, std::span<float>(slice.data<float>(), static_cast<std::size_t>(H)));

        // The window: K projected frames (float16 widened), zero rows past the chunk.
        float* window = encProjBatchReusable_.data<float>();
        for (std::int64_t i = 0; i < K; ++i) {
            const std::span<float> dst(window + i * kProjectedWidth, static_cast<std::size_t>(kProjectedWidth));
            if (i < valid) FloatRows::readRank3(encoderProj, 2, t + i, dst);
            else std::fill(dst.begin(), dst.end(), 0.0f);
        }
        const auto joined = jointNoEncProjBatched_->prediction(
            cm::MLDictionaryFeatureProvider(
                std::map<std::string, cm::MLMultiArray>{{"encoder_proj", encProjBatchReusable_}, {"decoder", slice}}),
            jointNoEncProjBatchedPredictionOptions_.value_or(cm::MLPredictionOptions{}));
        const auto logits = out::array(joined, "logits", 4);
        // An answer without a row for every frame of the window, or without a
        // blank column, cannot be scanned: refuse it rather than skip frames
        // or read past the vocabulary.
        if (!logits || logits->shape()[1] < K || logits->shape()[3] <= blank)
            throw ASRError::processingFailed("Speculative joint_noencproj_batched failed");
        const std::int64_t V = logits->shape()[3];
        const auto& strides = logits->strides();
        row.resize(static_cast<std::size_t>(V));

        std::optional<std::pair<std::int64_t, std::int64_t>> hit;  // row, token
        for (std::int64_t i = 0; i < valid && !hit; ++i) {
            FloatRows::read(*logits, i * strides[1], strides[3], row);
            // Strictly greater only: ties keep the lowest id, an unreadable row stays blank.
            std::int64_t plain = blank;
            float best = -FLT_MAX;
            for (std::int64_t v = 0; v < V; ++v)
                if (row[static_cast<std::size_t>(v)] > best) {
                    best = row[static_cast<std::size_t>(v)];
                    plain = v;
                }
            const std::int64_t choice = biasedChoice(row, plain);
            if (choice != blank) hit = {i, choice};
        }
        d.specWindowsTotal += 1;
        if (!hit) {
            d.specWindowsAllBlank += 1;
            t += valid;
            continue;
        }
        d.specWindowsHitNonBlank += 1;
        const std::int64_t Z = t + hit->first;
        emit(d, hit->second, Z, *hOut, *cOut);

        // Drain the hit frame with single-frame steps: ten tokens a frame at most.
        const auto [step, projStep] = frameInputs(encoded, encoderProj, Z);
        for (int drained = 0; drained < kMaxSymbolsPerFrame - 1; ++drained) {
            const auto r = singleStep(d.token, d.h, d.c, step, projStep, true, true);
            if (!r.id || *r.id == blank || *r.id > INT32_MAX) break;
            emit(d, *r.id, Z, r.h, r.c);
        }
        t = Z + 1;
    }
}

}  // namespace zov::speech
