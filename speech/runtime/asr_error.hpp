#pragma once
// The recognition error that voice activity, recognisers and diarizers throw.
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/base/error.hpp"

namespace zov::speech {

// The recognition error every recogniser of the package throws.
class ASRError : public zov::Error {
public:
    enum class Case {
        processingFailed,
        unsupportedPlatform,
        streamingConversionFailed,
        fileAccessFailed,
        encoderInstantiationFailed,
        notInitialized,
        invalidAudioData,
        modelLoadFailed,
        modelCompilationFailed,
    };

    static ASRError processingFailed(const std::string& text);
    static ASRError unsupportedPlatform(const std::string& text);
    static ASRError streamingConversionFailed(std::exception_ptr underlying);
    static ASRError fileAccessFailed(const std::filesystem::path& path, std::exception_ptr underlying);
    static ASRError encoderInstantiationFailed(const std::string& text);
    static ASRError notInitialized();
    static ASRError invalidAudioData();
    static ASRError modelLoadFailed();
    static ASRError modelCompilationFailed();

    Case kind() const { return kind_; }
    // The text payload (processingFailed, unsupportedPlatform, encoderInstantiationFailed).
    const std::string& payload() const { return payload_; }
    std::exception_ptr underlying() const { return underlying_; }
    const std::optional<std::filesystem::path>& path() const { return path_; }

private:
    ASRError(Case kind, const std::string& message) : zov::Error(message), kind_(kind) {}
    Case kind_;
    std::string payload_;
    std::exception_ptr underlying_;
    std::optional<std::filesystem::path> path_;
};

// The localized description of any error pointer ("unknown error" for none).
std::string errorDescription(std::exception_ptr error);

}  // namespace zov::speech
