#pragma once
// The one interface every streaming recogniser is driven through, and the
// per-token and end-of-utterance read-outs that only some recognisers offer.
//
// Every recogniser runs one operation at a time. Callbacks receive the whole
// transcript since the last finish or reset and may call back into the
// recogniser from inside the callback (it holds no lock a re-entrant call on
// the same thread would wait for).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/dispatch/cancellation.hpp"
#include "platform/media/audio.hpp"

namespace zov::speech {

using TranscriptCallback = std::function<void(const std::string& text)>;

class StreamingAsrManager {
public:
    virtual ~StreamingAsrManager() = default;

    // Human-readable name of the engine with its chunk duration.
    virtual std::string displayName() const = 0;
    // Fetches the variant's files when missing and loads them.
    virtual void loadModels() = 0;
    // Converts to 16 kHz mono float and appends; decodes nothing.
    virtual void appendAudio(const platform::media::PCMBuffer& buffer) = 0;
    // Decodes what can be decoded of the pending audio now.
    virtual void processBufferedAudio(const CancellationToken& cancel = CancellationToken()) = 0;
    // Decodes what is still pending and returns the final transcript.
    virtual std::string finish(const CancellationToken& cancel = CancellationToken()) = 0;
    // Forgets audio, tokens and streaming state; loaded models stay.
    virtual void reset() = 0;
    // Resets and releases the models.
    virtual void cleanup() = 0;
    virtual void setPartialTranscriptCallback(TranscriptCallback callback) = 0;
    virtual std::string getPartialTranscript() const = 0;
};

class StreamingAsrTokenTimestampProvider {
public:
    virtual ~StreamingAsrTokenTimestampProvider() = default;
    // Milliseconds of the encoder frame of every token since the last finish or reset.
    virtual std::vector<std::int64_t> getTokenTimestampsMs() const = 0;
};

class StreamingAsrRawTokenProvider {
public:
    virtual ~StreamingAsrRawTokenProvider() = default;
    // The vocabulary piece of every token since the last finish or reset.
    virtual std::vector<std::string> getRawTokenStrings() const = 0;
};

class StreamingAsrEouProvider {
public:
    virtual ~StreamingAsrEouProvider() = default;
    // Stream time in milliseconds of every confirmed end of utterance since then.
    virtual std::vector<std::int64_t> getEouTimestampsMs() const = 0;
};

}  // namespace zov::speech
