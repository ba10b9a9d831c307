#pragma once
// The token sequence the NeuTTS-2E language model is prefilled with (text
// markers around the reference transcript and the text, then the reference
// recording as speech tokens), generated ids back to codec codes, and the
// speaker samples that carry a voice.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.hpp"
#include "speech/tts/neutts/tokenizer.hpp"

namespace zov::speech {

// A voice: a reference recording as codec codes, with its transcript.
struct SpeakerReference {
    std::vector<std::int64_t> codes;
    std::string text;

    // A JSON object with "codes" (integers) and "text"; other keys ignored.
    // Read and parse errors pass up; a missing key, a value of another kind
    // or a code outside 0 to 65,535 throws SpeakerSampleError.
    static SpeakerReference read(const std::filesystem::path& file);
    std::string json() const;
};

class SpeakerSampleError : public zov::Error {
public:
    using zov::Error::Error;
};

class PromptError : public zov::Error {
public:
    enum class Kind { unknownSpeaker, unknownEmotion, missingSpecialToken, promptTooLong };

    static PromptError unknownSpeaker(std::string name);
    static PromptError unknownEmotion(std::string name);
    static PromptError missingSpecialToken(std::string token);
    static PromptError promptTooLong(std::int64_t length, std::int64_t limit);

    Kind kind() const { return kind_; }
    // The speaker, emotion or token text; empty for promptTooLong.
    const std::string& name() const { return name_; }
    std::int64_t length() const { return length_; }
    std::int64_t limit() const { return limit_; }

private:
    PromptError(Kind kind, std::string message, std::string name, std::int64_t length, std::int64_t limit);
    Kind kind_;
    std::string name_;
    std::int64_t length_, limit_;
};

namespace NeuTtsPrompt {

// Curly quotes to plain ones, then compatibility composition.
std::string normalize(std::string_view text);

// Added tokens, then the vocabulary; missingSpecialToken when in neither.
std::int64_t specialToken(const NeuTtsBpeTokenizer& tokenizer, const std::string& token);

// At most 768 ids: start marker, text ids, end marker, generation start, one
// speech token a reference code.
std::vector<std::int64_t> buildIds(const NeuTtsBpeTokenizer& tokenizer, std::string_view text,
                                   const SpeakerReference& reference, const std::string& emotion);

// The codec codes among `ids`; every other id is dropped.
std::vector<std::int64_t> extractCodes(const NeuTtsBpeTokenizer& tokenizer, const std::vector<std::int64_t>& ids);

}  // namespace NeuTtsPrompt
}  // namespace zov::speech
