#pragma once
// The one error type of the LuxTTS family; every case describes itself.
#include <cstdint>
#include <string>

#include "platform/base/error.hpp"

namespace zov::speech {

class LuxTtsError : public zov::Error {
public:
    enum class Kind {
        downloadFailed,
        modelFileNotFound,
        corruptedModel,
        tokenizerFailed,
        invalidPromptAudio,
        inputTooLong,
        degenerateDuration,
        inferenceFailed,
        notInitialized,
    };

    static LuxTtsError downloadFailed(const std::string& text);
    static LuxTtsError modelFileNotFound(const std::string& text);
    static LuxTtsError corruptedModel(const std::string& name, const std::string& underlying);
    static LuxTtsError tokenizerFailed(const std::string& text);
    static LuxTtsError invalidPromptAudio(const std::string& text);
    static LuxTtsError inputTooLong(const std::string& text);
    static LuxTtsError degenerateDuration(std::int64_t featuresLength, std::int64_t tokensCount);
    static LuxTtsError inferenceFailed(const std::string& stage, const std::string& underlying);
    static LuxTtsError notInitialized();

    Kind kind() const { return kind_; }
    const std::string& errorDescription() const { return description_; }

private:
    LuxTtsError(Kind kind, std::string description);
    Kind kind_;
    std::string description_;
};

}  // namespace zov::speech
