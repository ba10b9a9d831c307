#pragma once
// Stand-ins for the Sortformer models, over log-mel frames of the test voices
// (two steady tones each): a voice is heard in a mel frame when both its
// tones' mel bands rise above a floor, and in an 80 ms model frame when it is
// heard in at least half of its mel frames.
//   "Sortformer_v2.1" (streaming): inputs "chunk" [1, M, 128], "chunk_lengths",
//     "spkcache" [1, K, 512], "spkcache_lengths", "fifo" [1, F, 512],
//     "fifo_lengths". Each chunk frame is embedded as the sum of its voices'
//     signatures (32 dims of 1.0 per voice). Every valid cache row, FIFO row
//     and chunk row is predicted from its embedding, with slots numbered by
//     first appearance over cache, FIFO and chunk in that order, so the state
//     the diarizer carries decides the slots. Rows are packed after the valid
//     ones; the rest is zero. Each core frame's embedding row also carries a
//     link (value kLinkDim): the previous row's link folded with its own
//     voices, chained from the last FIFO row (or cache row) past the chunk's
//     left context ("chunk_left_context" frames, 1 when not declared, none
//     at a stream's start; a frame taken for left context has link 0).
//     The rows a stream carries link up from 0: the
//     speaker cache's rows until it is first compressed (while it holds
//     fewer rows than it has room for), then the FIFO's rows after them;
//     when they do not, a cache or FIFO row was dropped, doubled or left
//     stale, and every prediction is kUnsure. A frame in which no voice is
//     heard carries the silence mark (1.0 at kSilenceDim), so a compressed
//     cache's rows without a voice, copies of the learned silence profile,
//     carry it too; one without it (a profile never learned) also makes
//     every prediction kUnsure. Rows seen for the first time, the chunk's,
//     are predicted with inactive slots at kFirstInactive, which a
//     diarizer's silence profile does not count as silence; the cache and
//     FIFO rows, predicted again, at kInactive, which it does: only
//     predictions refreshed for the FIFO ever teach it silence. Outputs
//     under whichever of the known names the bundle declares (types as
//     declared).
//   "SortformerOffline_v2.1": "mel" [1, 128, 3072] bin-major and "mel_length"
//     -> "speaker_preds" [1, 384, 4], slots numbered afresh in every window.
// Real weights cannot run here; these are what the tests run.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/coreml/executor.hpp"
#include "speech/audio/mel_spectrogram.hpp"
#include "tests/plugins/declared_features.hpp"
#include "tests/plugins/tone_voices.hpp"

namespace zov::test::sortformer_voices {

using namespace platform::coreml;

inline constexpr int kMels = 128;
inline constexpr int kDims = 512;
inline constexpr int kSlots = 4;
inline constexpr int kSignatureDims = 32;
inline constexpr float kHeardFloor = -3.0f;  // natural-log mel energy
inline constexpr float kActive = 0.9f;
inline constexpr float kInactive = 0.02f;
inline constexpr float kUnsure = 0.5f;
inline constexpr float kFirstInactive = 0.06f;  // four of them pass a silence threshold of 0.2
inline constexpr int kLinkDim = 500;
inline constexpr int kSilenceDim = 501;

// The next link of a chain of embedding rows (1 to 2038: never 0, exact in half floats).
inline int nextLink(int previous, int voicesMask) { return 1 + (previous * 37 + voicesMask + 1) % 2038; }

// Model calls made by the streaming stand-in, for tests of cancellation.
inline std::atomic<long>& streamingCalls() {
    static std::atomic<long> n{0};
    return n;
}

// The mel band that weighs each voice tone most, tone by tone.
inline const std::vector<int>& toneBands() {
    static const std::vector<int> bands = [] {
        const auto bank = speech::AudioMelSpectrogram::createMelFilterbank(512, kMels, 16000, 0, 8000);
        std::vector<int> out;
        for (const auto& v : voices::all())
            for (double f : {v.tone1, v.tone2}) {
                const auto bin = static_cast<std::size_t>(std::lround(f * 512 / 16000));
                int best = 0;
                for (int m = 1; m < kMels; ++m)
                    if (bank[static_cast<std::size_t>(m)][bin] > bank[static_cast<std::size_t>(best)][bin]) best = m;
                out.push_back(best);
            }
        return out;
    }();
    return bands;
}

// Bit v set when voice v is heard in the frame (`at(band)` reads the frame).
template <class At>
int heard(At at) {
    int mask = 0;
    const auto& bands = toneBands();
    for (std::size_t v = 0; v < voices::all().size(); ++v)
        if (at(bands[2 * v]) > kHeardFloor && at(bands[2 * v + 1]) > kHeardFloor) mask |= 1 << v;
    return mask;
}

// Voices of model frames: heard in at least half of the frame's mel frames.
inline std::vector<int> modelFrameVoices(const std::vector<int>& melMasks, std::int64_t subsampling = 8) {
    std::vector<int> out;
    for (std::size_t start = 0; start < melMasks.size(); start += static_cast<std::size_t>(subsampling)) {
        const std::size_t end = std::min(melMasks.size(), start + static_cast<std::size_t>(subsampling));
        int mask = 0;
        for (std::size_t v = 0; v < voices::all().size(); ++v) {
            std::size_t count = 0;
            for (std::size_t i = start; i < end; ++i) count += (melMasks[i] >> v) & 1;
            if (2 * count >= end - start) mask |= 1 << v;
        }
        out.push_back(mask);
    }
    return out;
}

inline std::int64_t firstValue(const MLMultiArray& a) { return static_cast<std::int64_t>(a[0]); }

inline int decodeEmbedding(const MLMultiArray& a, std::int64_t row) {
    int mask = 0;
    for (std::size_t v = 0; v < voices::all().size(); ++v) {
        double sum = 0;
        for (int j = 0; j < kSignatureDims; ++j)
            sum += a[std::vector<std::int64_t>{0, row, static_cast<std::int64_t>(v) * kSignatureDims + j}];
        if (sum / kSignatureDims > 0.5) mask |= 1 << v;
    }
    return mask;
}

// Slot probabilities of rows of voice masks, slots by first appearance;
// inactive slots of rows from `firstSeen` on at kFirstInactive.
inline std::vector<float> slotPredictions(const std::vector<int>& rows, std::size_t firstSeen = SIZE_MAX) {
    std::vector<int> slotOf(voices::all().size(), -1);
    int next = 0;
    std::vector<float> out(rows.size() * kSlots, kInactive);
    for (std::size_t r = firstSeen; r < rows.size(); ++r)
        std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(r * kSlots), kSlots, kFirstInactive);
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t v = 0; v < voices::all().size(); ++v) {
            if (!((rows[r] >> v) & 1)) continue;
            if (slotOf[v] < 0 && next < kSlots) slotOf[v] = next++;
            if (slotOf[v] >= 0) out[r * kSlots + static_cast<std::size_t>(slotOf[v])] = kActive;
        }
    return out;
}

inline MLMultiArray arrayOf(const Shape& shape, MLMultiArrayDataType type, const std::vector<float>& values) {
    MLMultiArray a(shape, type);
    for (std::size_t i = 0; i < values.size() && static_cast<std::int64_t>(i) < a.count(); ++i)
        a[static_cast<std::int64_t>(i)] = values[i];
    return a;
}

class StreamingExecutor : public MLExecutor {
public:
    explicit StreamingExecutor(const MLExecutorBundle& bundle) : description_(bundle.description) {
        const auto& meta = description_.metadata.creatorDefined;
        if (const auto it = meta.find("chunk_left_context"); it != meta.end()) leftContext_ = std::stoll(it->second);
        // Every output is answered as an array of its declared type.
        for (const auto& o : description_.outputs) zov::testing::standin::arrayOutput(bundle, o.name);
    }

    std::map<std::string, MLFeatureValue> predict(const std::map<std::string, MLFeatureValue>& in,
                                                  const MLState*) override {
        streamingCalls() += 1;
        const MLMultiArray chunk = *in.at("chunk").multiArrayValue();
        const MLMultiArray cache = *in.at("spkcache").multiArrayValue();
        const MLMultiArray fifo = *in.at("fifo").multiArrayValue();
        if (chunk.shape().size() != 3 || cache.shape().size() != 3 || fifo.shape().size() != 3)
            throw CoreMLError("Sortformer stand-in: chunk, spkcache and fifo must be [1, frames, width]");
        const std::int64_t melLength = std::min(firstValue(*in.at("chunk_lengths").multiArrayValue()), chunk.shape()[1]);
        const std::int64_t cacheLength = std::min(firstValue(*in.at("spkcache_lengths").multiArrayValue()), cache.shape()[1]);
        const std::int64_t fifoLength = std::min(firstValue(*in.at("fifo_lengths").multiArrayValue()), fifo.shape()[1]);
        const std::int64_t maxFrames = chunk.shape()[1] / 8;

        std::vector<int> melMasks;
        for (std::int64_t t = 0; t < melLength; ++t)
            melMasks.push_back(heard([&](int band) { return static_cast<float>(chunk[std::vector<std::int64_t>{0, t, band}]); }));
        const auto chunkVoices = modelFrameVoices(melMasks);
        const auto frames = static_cast<std::int64_t>(chunkVoices.size());

        std::vector<int> rows;
        for (std::int64_t r = 0; r < cacheLength; ++r) rows.push_back(decodeEmbedding(cache, r));
        for (std::int64_t r = 0; r < fifoLength; ++r) rows.push_back(decodeEmbedding(fifo, r));
        rows.insert(rows.end(), chunkVoices.begin(), chunkVoices.end());

        // The carried rows' links, checked row by row: an uncompressed cache's
        // from the stream's start, then the FIFO's (from the cache's last row
        // while it is uncompressed); the chunk's chain goes on from the last row.
        auto valueOf = [](const MLMultiArray& a, std::int64_t row, int dim) {
            return static_cast<double>(a[std::vector<std::int64_t>{0, row, dim}]);
        };
        auto linkOf = [&](const MLMultiArray& a, std::int64_t row) {
            return static_cast<int>(std::lround(valueOf(a, row, kLinkDim)));
        };
        const bool compressed = cacheLength >= cache.shape()[1];
        bool linked = true;
        std::optional<int> previous;
        if (!compressed) previous = 0;
        // A row without a link is a frame this stand-in took for left context
        // where the diarizer started a new pass over the state it kept: the
        // chain goes on past it.
        auto follow = [&](const MLMultiArray& a, std::int64_t r, std::size_t row) {
            const int link = linkOf(a, r);
            if (link == 0) return;
            if (previous) linked = linked && link == nextLink(*previous, rows[row]);
            previous = link;
        };
        for (std::int64_t r = 0; r < cacheLength; ++r) {
            const auto row = static_cast<std::size_t>(r);
            if (compressed) {
                // A row without a voice is the silence profile: learned, it carries the mark.
                if (rows[row] == 0) linked = linked && valueOf(cache, r, kSilenceDim) > 0.5;
            } else {
                follow(cache, r, row);
            }
        }
        for (std::int64_t r = 0; r < fifoLength; ++r) follow(fifo, r, static_cast<std::size_t>(cacheLength + r));
        int link = fifoLength > 0 ? linkOf(fifo, fifoLength - 1) : cacheLength > 0 ? linkOf(cache, cacheLength - 1) : 0;
        const std::int64_t left = fifoLength + cacheLength > 0 ? leftContext_ : 0;

        std::vector<float> embs(static_cast<std::size_t>(maxFrames * kDims), 0.0f);
        // A chunk of mel frames past whole model frames makes one frame more than the embeddings hold.
        for (std::int64_t f = 0; f < std::min(frames, maxFrames); ++f) {
            for (std::size_t v = 0; v < voices::all().size(); ++v)
                if ((chunkVoices[static_cast<std::size_t>(f)] >> v) & 1)
                    for (int j = 0; j < kSignatureDims; ++j)
                        embs[static_cast<std::size_t>(f * kDims) + v * kSignatureDims + static_cast<std::size_t>(j)] = 1.0f;
            if (chunkVoices[static_cast<std::size_t>(f)] == 0) embs[static_cast<std::size_t>(f * kDims + kSilenceDim)] = 1.0f;
            if (f < left) continue;  // the frames before the core are in the FIFO already
            link = nextLink(link, chunkVoices[static_cast<std::size_t>(f)]);
            embs[static_cast<std::size_t>(f * kDims + kLinkDim)] = static_cast<float>(link);
        }

        std::map<std::string, MLFeatureValue> out;
        auto preds = slotPredictions(rows, static_cast<std::size_t>(cacheLength + fifoLength));
        if (!linked) std::fill(preds.begin(), preds.end(), kUnsure);
        for (const auto& o : description_.outputs) {
            const auto& c = *o.multiArrayConstraint;
            if (o.name == "speaker_preds" || o.name == "speaker_preds_out")
                out[o.name] = arrayOf({1, cache.shape()[1] + fifo.shape()[1] + maxFrames, kSlots}, c.dataType, preds);
            else if (o.name == "chunk_pre_encoder_embs" || o.name == "chunk_pre_encoder_embs_out")
                out[o.name] = arrayOf({1, maxFrames, kDims}, c.dataType, embs);
            else if (o.name == "chunk_pre_encoder_lengths" || o.name == "chunk_pre_encoder_lengths_out")
                out[o.name] = arrayOf(c.shape, c.dataType, std::vector<float>(c.shape.empty() ? 0 : 1, static_cast<float>(frames)));
            else
                out[o.name] = MLMultiArray(c.shape, c.dataType);  // a name the diarizer does not read
        }
        return out;
    }

private:
    MLModelDescription description_;
    std::int64_t leftContext_ = 1;
};

struct StreamingGeometry {
    int chunkLen = 6, left = 1, right = 7, fifoLen = 40, spkcacheLen = 188;
};

// Every output name may be swapped for another of the known names, or dropped.
inline std::string streamingMetadata(const StreamingGeometry& g = {}, const std::string& predsName = "speaker_preds",
                                     const std::string& embsName = "chunk_pre_encoder_embs",
                                     const std::string& embsType = "float32",
                                     const std::string& lengthsName = "chunk_pre_encoder_lengths",
                                     bool embedGeometry = true) {
    const int mel = (g.chunkLen + g.left + g.right) * 8;
    const int frames = mel / 8;
    const std::string userDefined =
        embedGeometry ? R"("metadata": {"userDefined": {"chunk_len": ")" + std::to_string(g.chunkLen) +
                            R"(", "chunk_left_context": ")" + std::to_string(g.left) + R"(", "chunk_right_context": ")" +
                            std::to_string(g.right) + R"(", "fifo_len": ")" + std::to_string(g.fifoLen) +
                            R"(", "spkcache_len": ")" + std::to_string(g.spkcacheLen) + R"("}},)"
                      : "";
    std::string outputs = R"({"name": ")" + predsName + R"(", "type": "multiArray", "dataType": "float32", "shape": [1, )" +
                          std::to_string(g.spkcacheLen + g.fifoLen + frames) + R"(, 4]})";
    if (!embsName.empty())
        outputs += R"(, {"name": ")" + embsName + R"(", "type": "multiArray", "dataType": ")" + embsType +
                   R"(", "shape": [1, )" + std::to_string(frames) + R"(, 512]})";
    if (!lengthsName.empty())
        outputs += R"(, {"name": ")" + lengthsName + R"(", "type": "multiArray", "dataType": "int32", "shape": [1]})";
    return "{" + userDefined + R"( "inputs": [
  {"name": "chunk", "type": "multiArray", "dataType": "float32", "shape": [1, )" + std::to_string(mel) + R"(, 128]},
  {"name": "chunk_lengths", "type": "multiArray", "dataType": "int32", "shape": [1]},
  {"name": "spkcache", "type": "multiArray", "dataType": "float32", "shape": [1, )" + std::to_string(g.spkcacheLen) + R"(, 512]},
  {"name": "spkcache_lengths", "type": "multiArray", "dataType": "int32", "shape": [1]},
  {"name": "fifo", "type": "multiArray", "dataType": "float32", "shape": [1, )" + std::to_string(g.fifoLen) + R"(, 512]},
  {"name": "fifo_lengths", "type": "multiArray", "dataType": "int32", "shape": [1]}],
 "outputs": [)" + outputs + "]}";
}

inline std::map<std::string, MLFeatureValue> offlinePredict(const std::map<std::string, MLFeatureValue>& in,
                                                            std::int64_t outputFrames = 384) {
    const MLMultiArray mel = *in.at("mel").multiArrayValue();
    if (mel.shape().size() != 3) throw CoreMLError("Sortformer stand-in: mel must be [1, bands, frames]");
    const std::int64_t window = mel.shape()[2];
    const std::int64_t valid = std::min(firstValue(*in.at("mel_length").multiArrayValue()), window);
    std::vector<int> melMasks;
    for (std::int64_t t = 0; t < valid; ++t)
        melMasks.push_back(heard([&](int band) { return static_cast<float>(mel[std::vector<std::int64_t>{0, band, t}]); }));
    auto preds = slotPredictions(modelFrameVoices(melMasks));
    preds.resize(static_cast<std::size_t>(window / 8 * kSlots), 0.0f);
    return {{"speaker_preds", arrayOf({1, outputFrames, kSlots}, MLMultiArrayDataType::float32, preds)}};
}

inline std::string offlineMetadata(std::int64_t outputFrames = 384) {
    return R"({"inputs": [{"name": "mel", "type": "multiArray", "dataType": "float32", "shape": [1, 128, 3072]},
  {"name": "mel_length", "type": "multiArray", "dataType": "int32", "shape": [1]}],
 "outputs": [{"name": "speaker_preds", "type": "multiArray", "dataType": "float32", "shape": [1, )" +
           std::to_string(outputFrames) + R"(, 4]}]})";
}

inline void registerExecutors() {
    registerExecutor("Sortformer_v2.1", "*",
                     [](const MLExecutorBundle& b) { return std::make_shared<StreamingExecutor>(b); });
    registerExecutor("SortformerOffline_v2.1", "*", makeFunctionExecutor([](const auto& in, const MLState*) {
                         return offlinePredict(in);
                     }));
}

inline void unregisterExecutors() {
    unregisterExecutor("Sortformer_v2.1", "*");
    unregisterExecutor("SortformerOffline_v2.1", "*");
}

}  // namespace zov::test::sortformer_voices
