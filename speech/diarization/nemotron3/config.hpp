#pragma once
// Settings of the Nemotron 3 streaming diarizer: model sizes, chunking, the
// speaker-cache and FIFO memories, cache-compression tuning and which
// compiled bundle to load. Also the one error type of the family.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/base/error.hpp"

namespace zov::speech {

class Nemotron3Error : public zov::Error {
public:
    enum class Case { modelLoadFailed, inferenceFailed, invalidState };

    static Nemotron3Error modelLoadFailed(const std::string& message) { return {Case::modelLoadFailed, message}; }
    static Nemotron3Error inferenceFailed(const std::string& message) { return {Case::inferenceFailed, message}; }
    static Nemotron3Error invalidState(const std::string& message) { return {Case::invalidState, message}; }

    Case kind() const { return kind_; }
    const std::string& message() const { return message_; }
    // The localized description: prefix and message.
    std::string errorDescription() const { return what(); }

    static const char* prefix(Case kind);

private:
    Nemotron3Error(Case kind, const std::string& message)
        : zov::Error(prefix(kind) + message), kind_(kind), message_(message) {}
    Case kind_;
    std::string message_;
};

struct Nemotron3Config {
    // Throws zov::Error for sizes the diarizer cannot work with (negative
    // chunk, context, FIFO or cache lengths, or an update period below 1).
    Nemotron3Config(std::int64_t chunkLen, std::int64_t chunkLeftContext, std::int64_t chunkRightContext,
                    std::int64_t fifoLen, std::int64_t spkcacheLen, std::int64_t spkcacheUpdatePeriod,
                    std::string modelFileName, bool splitGraph);

    // Fixed dimensions of the shipped model.
    std::int64_t numSpeakers = 8;
    std::int64_t preEncoderDims = 512;
    std::int64_t subsamplingFactor = 8;
    std::int64_t melFeatures = 128;
    std::int64_t sampleRate = 16000;
    std::int64_t upsampleFactor = 8;

    std::int64_t chunkLen;
    std::int64_t chunkLeftContext;
    std::int64_t chunkRightContext;
    std::int64_t fifoLen;
    std::int64_t spkcacheLen;
    std::int64_t spkcacheUpdatePeriod;

    float silenceThreshold = 0.2f;
    float predScoreThreshold = 0.25f;
    float scoresBoostLatest = 0.05f;
    float strongBoostRate = 0.75f;
    float weakBoostRate = 1.5f;
    float minPosScoresRate = 0.5f;
    std::int64_t spkcacheSilFramesPerSpk = 1;
    std::int64_t maxIndex = 99999;
    bool debugMode = false;

    std::string modelFileName;
    bool splitGraph;

    std::int64_t chunkEncFrames() const { return chunkLen + chunkLeftContext + chunkRightContext; }
    std::int64_t chunkMelFrames() const { return chunkEncFrames() * subsamplingFactor; }
    std::int64_t packedFrames() const { return fifoLen + spkcacheLen + chunkEncFrames(); }
    std::string hubSubdirectory() const { return splitGraph ? "split" : "monolithic/v2"; }
    float outputFrameSeconds() const { return 0.01f; }
    double chunkSeconds() const { return static_cast<double>(chunkLen * subsamplingFactor) * 0.01; }
    double latencySeconds() const { return static_cast<double>((chunkLen + chunkRightContext) * subsamplingFactor) * 0.01; }

    static Nemotron3Config offline();
    static Nemotron3Config low();
    static Nemotron3Config veryLow();
    static Nemotron3Config ultraLow();
    static Nemotron3Config fast();
    static Nemotron3Config efficient();
    static Nemotron3Config fast24();
    static Nemotron3Config fast32();
    static Nemotron3Config fast128();

    // A preset or split-graph variant by name; an "-int8" suffix selects the
    // int8 bundle of the named base.
    static std::optional<Nemotron3Config> preset(const std::string& name);

    bool operator==(const Nemotron3Config&) const = default;
};

}  // namespace zov::speech
