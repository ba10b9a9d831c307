#pragma once
// Whole utterances from a loaded PocketTTS pack: a text and a voice become a
// stream of 80 ms frames generated on their own thread, chunk by chunk, or
// one collected result with its WAV file.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/cancellation.hpp"
#include "speech/tts/pockettts/session.hpp"
#include "speech/tts/pockettts/types.hpp"
#include "speech/tts/pockettts/voice_data.hpp"

namespace zov::speech {

class PocketTtsModelStore;

namespace PocketTtsSynthesizer {

// What a caller binds for one call: the store to use (absent means none is
// bound) and the call's cancellation.
struct Context {
    PocketTtsModelStore* modelStore = nullptr;
    CancellationToken cancel;
};

struct SynthesisResult {
    std::vector<std::uint8_t> audio;  // 24 kHz mono 16-bit WAV, peak-normalised
    std::vector<float> samples;      // not normalised; de-essed when asked
    std::int64_t frameCount = 0;
    std::optional<std::int64_t> eosStep;
};

FrameStream synthesizeStreaming(const Context& context, std::string_view text, const PocketTtsVoiceData& voiceData,
                                std::optional<float> temperature, std::optional<std::uint64_t> seed,
                                std::int64_t maxTokensPerChunk, PocketTtsLanguage language);
FrameStream synthesizeStreaming(const Context& context, std::string_view text, const std::string& voice,
                                std::optional<float> temperature, std::optional<std::uint64_t> seed,
                                std::int64_t maxTokensPerChunk, PocketTtsLanguage language);

// Throws zov::Cancelled when the context's cancellation ends the call early:
// a shortened utterance is never returned as a whole one.
SynthesisResult synthesize(const Context& context, std::string_view text, const PocketTtsVoiceData& voiceData,
                           std::optional<float> temperature, std::optional<std::uint64_t> seed, bool deEss,
                           std::int64_t maxTokensPerChunk, PocketTtsLanguage language);
SynthesisResult synthesize(const Context& context, std::string_view text, const std::string& voice,
                           std::optional<float> temperature, std::optional<std::uint64_t> seed, bool deEss,
                           std::int64_t maxTokensPerChunk, PocketTtsLanguage language);

// The store's sessions, failing like the calls above when no store is bound.
std::unique_ptr<PocketTtsSession> makeSession(const Context& context, const PocketTtsVoiceData& voiceData,
                                              std::optional<float> temperature, std::optional<std::uint64_t> seed,
                                              PocketTtsLanguage language);

}  // namespace PocketTtsSynthesizer
}  // namespace zov::speech
