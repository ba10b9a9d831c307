#pragma once
// The v3 chain: Albert and the acoustic decoder in fixed-size buckets chosen
// per call; when a decoder bucket fits, the harmonic source is computed
// natively and a decoder bucket plus a source generator replace Noise,
// Vocoder and Tail. One synthesis at a time (one lock).
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/coreml/model.hpp"
#include "platform/dispatch/cancellation.hpp"
#include "speech/tts/kokoro/v3/native_source.hpp"

namespace zov::speech {

class KokoroAneV3Pipeline {
public:
    struct Result {
        std::vector<float> samples;
        int acousticFrames = 0;
        std::vector<std::int32_t> predictedDurations;
        std::map<std::string, double> timings;  // model key (or "NativeSource") -> ms
        bool usedFastVocoder = false;
    };

    KokoroAneV3Pipeline(const std::filesystem::path& baseDirectory, const std::filesystem::path& fastDirectory,
                        const std::filesystem::path& decoderDirectory);

    // `style`: the 128 timbre values then the 128 prosody values.
    Result synthesize(const std::vector<std::int32_t>& inputIds, const std::vector<float>& style, float speed,
                      const CancellationToken& cancel = {});

    // A float16 [1, T] or [1, C, T] tensor with its time axis cut or zero-padded.
    static platform::coreml::MLMultiArray resizeTime(const platform::coreml::MLMultiArray& tensor,
                                                     std::int64_t length);
    // Ascending bucket sizes of "<prefix><n>.mlmodelc" / ".mlpackage" entries.
    static std::vector<std::int64_t> buckets(const std::filesystem::path& folder, const std::string& prefix);
    // A compiled model, compiled from its package when the compiled form is missing or broken.
    static platform::coreml::MLModel open(const std::filesystem::path& folder, const std::string& name,
                                          platform::coreml::MLComputeUnits units, bool lowPrecision);

    const std::vector<std::int64_t>& albertBuckets() const { return albertBuckets_; }
    const std::vector<std::int64_t>& decoderBuckets() const { return decoderBuckets_; }

private:
    Result run(const std::vector<std::int32_t>& ids, const std::vector<float>& style, float speed,
               const CancellationToken& cancel);

    std::map<std::string, platform::coreml::MLModel> models_;
    std::vector<std::int64_t> albertBuckets_;
    std::vector<std::int64_t> decoderBuckets_;
    KokoroAneV3NativeSource source_;
    std::mutex lock_;
};

}  // namespace zov::speech
