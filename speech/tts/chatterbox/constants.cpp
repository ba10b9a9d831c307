#include "speech/tts/chatterbox/constants.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace zov::speech {

bool ChatterboxConstants::isSupportedLanguage(std::string_view code) {
    return std::find(supportedLanguages.begin(), supportedLanguages.end(), code) != supportedLanguages.end();
}

namespace {
std::string describe(ChatterboxError::Kind kind, const std::string& text, std::int64_t tokens, std::int64_t max) {
    using K = ChatterboxError::Kind;
    switch (kind) {
        case K::downloadFailed: return "Chatterbox download failed: " + text;
        case K::modelNotFound: return "Chatterbox model not found: " + text;
        case K::malformedAsset: return "Chatterbox asset is malformed: " + text;
        case K::unsupportedLanguage: {
            std::vector<std::string_view> codes(ChatterboxConstants::supportedLanguages.begin(),
                                                ChatterboxConstants::supportedLanguages.end());
            std::sort(codes.begin(), codes.end());
            std::string list;
            for (auto c : codes) list += (list.empty() ? "" : ", ") + std::string(c);
            return "Chatterbox language '" + text +
                   "' is not supported by the Zov frontend yet (needs language-specific text preprocessing). "
                   "Supported: " + list;
        }
        case K::textTooLong:
            return "Text tokenizes to " + std::to_string(tokens) + " BPE tokens but the usable budget is " +
                   std::to_string(max) + " (the prefill window minus the voice's conditioning); split the text";
        case K::generationTooLong: {
            char seconds[64];
            std::snprintf(seconds, sizeof seconds, "%.1f", double(max) / 25.0);
            return "Generated " + std::to_string(tokens) + " speech tokens but the usable budget is " +
                   std::to_string(max) + " \u2248 " + seconds +
                   " s of audio (the flow bucket minus the voice's prompt tokens); split the text "
                   "or load ChatterboxNanoOutputCapacity.extended (Nano only)";
        }
        case K::processingFailed: return "Chatterbox synthesis failed: " + text;
    }
    return text;
}
}  // namespace

ChatterboxError::ChatterboxError(Kind kind, std::string text, std::int64_t tokens, std::int64_t max)
    : zov::Error(describe(kind, text, tokens, max)), kind_(kind), text_(std::move(text)), tokens_(tokens), max_(max) {}

}  // namespace zov::speech
