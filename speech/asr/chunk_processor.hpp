#pragma once
// The entry of the long-audio chunked transcription as the batch recogniser
// uses it: audio longer than one 15 s window is decoded in overlapping
// windows on the recogniser and its worker clones, and merged.
//
// `process` runs the installed implementation; the chunked transcription
// installs its own with `setImplementation`, and tests install stand-ins.
// With none installed, `process` fails with ASRError.processingFailed.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/dispatch/cancellation.hpp"
#include "speech/asr/asr_result.hpp"
#include "speech/asr/language.hpp"
#include "speech/audio/sample_source.hpp"
#include "speech/runtime/logger.hpp"

namespace zov::speech {

class AsrManager;

struct ChunkProcessor {
    std::shared_ptr<const AudioSampleSource> sampleSource;
    std::int64_t totalSamples = 0;
    AppLogger logger;
    double overlapSeconds = 2.0;
    int melContextSamples = 1280;
    int noMelWarmupPrefixFrames = 0;

    using Clock = std::chrono::steady_clock;
    // Receives fractions of the work done; may be called from any thread.
    using ProgressHandler = std::function<void(double)>;

    ASRResult process(AsrManager& manager, Clock::time_point startTime, const ProgressHandler& progressHandler,
                      std::optional<Language> language, const CancellationToken& cancel = CancellationToken()) const;

    using Implementation = std::function<ASRResult(const ChunkProcessor&, AsrManager&, Clock::time_point,
                                                   const ProgressHandler&, std::optional<Language>,
                                                   const CancellationToken&)>;
    // Replaces the implementation for the process (an empty one removes it).
    static void setImplementation(Implementation implementation);
};

}  // namespace zov::speech
