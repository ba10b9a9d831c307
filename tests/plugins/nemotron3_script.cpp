// "nemotron3-script": a Nemotron 3 diarization model whose speaker
// probabilities follow a script of turns in the bundle's metadata
// (userDefined "script": JSON [[slot, startSeconds, endSeconds], ...],
// "chunk_len" and "left_context" in encoder frames). It counts its calls to
// know where each chunk lies, packs the chunk's rows after the valid cache and
// FIFO rows like the real model, and reports nothing past the chunk's valid
// length, so the rows depend on the audio that actually arrived.
#include <atomic>
#include <cmath>
#include <memory>

#include <nlohmann/json.hpp>

#include "platform/coreml/executor.hpp"

using namespace zov::platform::coreml;

namespace {

struct Turn {
    std::int64_t slot, startFrame, endFrame;  // 10 ms frames, end exclusive
};

class ScriptExecutor : public MLExecutor {
public:
    explicit ScriptExecutor(const MLExecutorBundle& bundle) {
        const auto& meta = bundle.description.metadata.creatorDefined;
        auto number = [&](const char* key, std::int64_t fallback) {
            auto it = meta.find(key);
            return it == meta.end() ? fallback : std::stoll(it->second);
        };
        chunkLen_ = number("chunk_len", 340);
        leftContext_ = number("left_context", 0);
        if (auto it = meta.find("script"); it != meta.end())
            for (const auto& t : nlohmann::json::parse(it->second))
                turns_.push_back({t.at(0).get<std::int64_t>(), std::llround(t.at(1).get<double>() * 100),
                                  std::llround(t.at(2).get<double>() * 100)});
        if (const auto* out = bundle.description.output("speaker_preds"); out && out->multiArrayConstraint) {
            const auto& shape = out->multiArrayConstraint->shape;
            if (shape.empty() || shape.back() < 1)
                throw MLModelDescriptionError("model description " + (bundle.folder / "metadata.json").string() +
                                              ": \"speaker_preds\" declares no speaker dimension");
            speakers_ = shape.back();
        }
    }

    std::map<std::string, MLFeatureValue> predict(const std::map<std::string, MLFeatureValue>& inputs,
                                                  const MLState*) override {
        const MLMultiArray chunk = *inputs.at("chunk").multiArrayValue();
        const MLMultiArray cache = *inputs.at("spkcache").multiArrayValue();
        const MLMultiArray fifo = *inputs.at("fifo").multiArrayValue();
        // Shapes this script cannot read are refused, never indexed.
        if (chunk.shape().size() != 3 || cache.shape().size() != 3 || fifo.shape().size() < 2)
            throw CoreMLError("nemotron3-script: chunk, spkcache and fifo must be [1, frames, width]");
        for (const char* name : {"chunk_lengths", "spkcache_lengths", "fifo_lengths"})
            if (inputs.at(name).multiArrayValue()->count() < 1)
                throw CoreMLError(std::string("nemotron3-script: ") + name + " is empty");
        const std::int64_t chunkMel = chunk.shape()[1], mels = chunk.shape()[2];
        const std::int64_t E = chunkMel / 8, S = cache.shape()[1], F = fifo.shape()[1], D = cache.shape()[2];
        const std::int64_t P = S + F + E, N = speakers_;
        const auto length = static_cast<std::int64_t>(inputs.at("chunk_lengths").multiArrayValue()->operator[](0));
        const auto c = static_cast<std::int64_t>(inputs.at("spkcache_lengths").multiArrayValue()->operator[](0));
        const auto f = static_cast<std::int64_t>(inputs.at("fifo_lengths").multiArrayValue()->operator[](0));
        const std::int64_t call = calls_.fetch_add(1);
        const std::int64_t coreMel = call * chunkLen_ * 8;
        const std::int64_t firstMel = coreMel - std::min(coreMel, leftContext_ * 8);
        const std::int64_t validEnc = (length + 7) / 8;

        MLMultiArray preds({1, P, N}, MLMultiArrayDataType::float32);
        MLMultiArray hires({1, P * 8, N}, MLMultiArrayDataType::float32);
        MLMultiArray embs({1, E, D}, MLMultiArrayDataType::float32);
        float* p = preds.data<float>();
        float* h = hires.data<float>();
        float* e = embs.data<float>();
        const float* x = chunk.data<float>();
        for (std::int64_t j = 0; j < E; ++j) {
            const std::int64_t row = c + f + j;
            if (row >= P) break;
            for (std::int64_t m = 0; m < std::min(mels, D); ++m) {
                float sum = 0;
                for (std::int64_t k = 0; k < 8; ++k) sum += x[(j * 8 + k) * mels + m];
                e[j * D + m] = sum / 8;
            }
            if (j >= validEnc) continue;
            for (std::int64_t u = 0; u < 8; ++u) {
                const std::int64_t frame = firstMel + j * 8 + u;
                for (std::int64_t s = 0; s < N; ++s) {
                    const float v = active(s, frame) ? 0.9f : 0.05f;
                    h[(row * 8 + u) * N + s] = v;
                    p[row * N + s] = std::max(p[row * N + s], v);
                }
            }
        }
        return {{"speaker_preds", MLFeatureValue(preds)},
                {"speaker_preds_10ms", MLFeatureValue(hires)},
                {"chunk_pre_encode_embs", MLFeatureValue(embs)}};
    }

private:
    bool active(std::int64_t slot, std::int64_t frame) const {
        for (const auto& t : turns_)
            if (t.slot == slot && frame >= t.startFrame && frame < t.endFrame) return true;
        return false;
    }

    std::vector<Turn> turns_;
    std::int64_t chunkLen_ = 340, leftContext_ = 0, speakers_ = 8;
    std::atomic<std::int64_t> calls_{0};
};

}  // namespace

ZOV_COREML_PLUGIN_ENTRY {
    registrar.add("nemotron3-script", "*",
                  [](const MLExecutorBundle& bundle) { return std::make_shared<ScriptExecutor>(bundle); });
}
