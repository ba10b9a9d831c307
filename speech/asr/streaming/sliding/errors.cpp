#include "speech/asr/streaming/sliding/errors.hpp"

namespace zov::speech {

std::string audioSourceName(AudioSource source) {
    return source == AudioSource::microphone ? "microphone" : "system";
}

namespace {
const char* tokenStreamCaseName(SlidingWindowTokenStreamError::Case c) {
    switch (c) {
        case SlidingWindowTokenStreamError::multipleSubscribers: return "multipleSubscribers";
        case SlidingWindowTokenStreamError::unavailableJob: return "unavailableJob";
        case SlidingWindowTokenStreamError::invalidNativeUpdate: return "invalidNativeUpdate";
        case SlidingWindowTokenStreamError::invalidLineage: return "invalidLineage";
    }
    return "invalidLineage";
}
}  // namespace

SlidingWindowTokenStreamError::SlidingWindowTokenStreamError(Case c) : zov::Error(tokenStreamCaseName(c)), case_(c) {}

SlidingWindowAsrError SlidingWindowAsrError::streamAlreadyExists(AudioSource source) {
    return {Case::streamAlreadyExists, "A stream already exists for source: " + audioSourceName(source), nullptr,
            audioSourceName(source)};
}
SlidingWindowAsrError SlidingWindowAsrError::audioBufferProcessingFailed(std::exception_ptr underlying) {
    const std::string text = describeError(underlying);
    return {Case::audioBufferProcessingFailed, "Audio buffer processing failed: " + text, underlying, text};
}
SlidingWindowAsrError SlidingWindowAsrError::audioConversionFailed(std::exception_ptr underlying) {
    const std::string text = describeError(underlying);
    return {Case::audioConversionFailed, "Audio conversion failed: " + text, underlying, text};
}
SlidingWindowAsrError SlidingWindowAsrError::modelProcessingFailed(std::exception_ptr underlying) {
    const std::string text = describeError(underlying);
    return {Case::modelProcessingFailed, "Model processing failed: " + text, underlying, text};
}
SlidingWindowAsrError SlidingWindowAsrError::invalidConfiguration(const std::string& message) {
    return {Case::invalidConfiguration, "Invalid configuration: " + message, nullptr, message};
}
SlidingWindowAsrError SlidingWindowAsrError::modelsNotLoaded() {
    return {Case::modelsNotLoaded, "ASR models have not been loaded"};
}
SlidingWindowAsrError SlidingWindowAsrError::bufferOverflow() {
    return {Case::bufferOverflow, "Audio buffer overflow occurred"};
}

std::string SlidingWindowAsrError::caseDescription() const {
    switch (kind_) {
        case Case::streamAlreadyExists: return "streamAlreadyExists(" + payload_ + ")";
        case Case::audioBufferProcessingFailed: return "audioBufferProcessingFailed(" + payload_ + ")";
        case Case::audioConversionFailed: return "audioConversionFailed(" + payload_ + ")";
        case Case::modelProcessingFailed: return "modelProcessingFailed(" + payload_ + ")";
        case Case::invalidConfiguration: return "invalidConfiguration(\"" + payload_ + "\")";
        case Case::modelsNotLoaded: return "modelsNotLoaded";
        case Case::bufferOverflow: return "bufferOverflow";
    }
    return what();
}

}  // namespace zov::speech
