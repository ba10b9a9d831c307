#include "speech/runtime/asr_error.hpp"

#include "speech/runtime/download_types.hpp"

namespace zov::speech {

std::string errorDescription(std::exception_ptr error) {
    if (!error) return "unknown error";
    return describeError(error);
}

ASRError ASRError::processingFailed(const std::string& text) {
    ASRError e(Case::processingFailed, "ASR processing failed: " + text);
    e.payload_ = text;
    return e;
}

ASRError ASRError::unsupportedPlatform(const std::string& text) {
    ASRError e(Case::unsupportedPlatform, text);
    e.payload_ = text;
    return e;
}

ASRError ASRError::streamingConversionFailed(std::exception_ptr underlying) {
    ASRError e(Case::streamingConversionFailed, "Streaming audio conversion failed: " + errorDescription(underlying));
    e.underlying_ = underlying;
    return e;
}

ASRError ASRError::fileAccessFailed(const std::filesystem::path& path, std::exception_ptr underlying) {
    ASRError e(Case::fileAccessFailed,
               "Failed to access audio file at " + path.string() + ": " + errorDescription(underlying));
    e.underlying_ = underlying;
    e.path_ = path;
    return e;
}

ASRError ASRError::encoderInstantiationFailed(const std::string& text) {
    ASRError e(Case::encoderInstantiationFailed, "Encoder ANE program failed to instantiate: " + text);
    e.payload_ = text;
    return e;
}

ASRError ASRError::notInitialized() {
    return ASRError(Case::notInitialized, "AsrManager not initialized. Call initialize() first.");
}

ASRError ASRError::invalidAudioData() {
    return ASRError(Case::invalidAudioData, "Invalid audio data provided. Must be at least 300ms of 16kHz audio.");
}

ASRError ASRError::modelLoadFailed() { return ASRError(Case::modelLoadFailed, "Failed to load Parakeet CoreML models."); }

ASRError ASRError::modelCompilationFailed() {
    return ASRError(Case::modelCompilationFailed, "CoreML model compilation failed after recovery attempts.");
}

}  // namespace zov::speech
