#pragma once
// The two error families of the sliding-window transcriber.
#include <exception>
#include <string>

#include "platform/base/error.hpp"
#include "speech/audio/sample_source.hpp"
#include "speech/runtime/download_types.hpp"

namespace zov::speech {

// "microphone" or "system".
std::string audioSourceName(AudioSource source);

// Token stream failures. They carry no message of their own; what() is the
// case name, for diagnostics only.
class SlidingWindowTokenStreamError : public zov::Error {
public:
    enum Case { multipleSubscribers, unavailableJob, invalidNativeUpdate, invalidLineage };
    explicit SlidingWindowTokenStreamError(Case c);
    Case code() const { return case_; }
    bool operator==(const SlidingWindowTokenStreamError& o) const { return case_ == o.case_; }

private:
    Case case_;
};

class SlidingWindowAsrError : public zov::Error {
public:
    enum class Case {
        streamAlreadyExists,
        audioBufferProcessingFailed,
        audioConversionFailed,
        modelProcessingFailed,
        invalidConfiguration,
        modelsNotLoaded,
        bufferOverflow,
    };

    static SlidingWindowAsrError streamAlreadyExists(AudioSource source);
    static SlidingWindowAsrError audioBufferProcessingFailed(std::exception_ptr underlying);
    static SlidingWindowAsrError audioConversionFailed(std::exception_ptr underlying);
    static SlidingWindowAsrError modelProcessingFailed(std::exception_ptr underlying);
    static SlidingWindowAsrError invalidConfiguration(const std::string& message);
    static SlidingWindowAsrError modelsNotLoaded();
    static SlidingWindowAsrError bufferOverflow();

    Case kind() const { return kind_; }
    std::exception_ptr underlying() const { return underlying_; }
    // The textual form recovery logs: the case name and its payload.
    std::string caseDescription() const;

private:
    SlidingWindowAsrError(Case kind, const std::string& description, std::exception_ptr underlying = nullptr,
                          std::string payload = {})
        : zov::Error(description), kind_(kind), underlying_(std::move(underlying)), payload_(std::move(payload)) {}
    Case kind_;
    std::exception_ptr underlying_;
    std::string payload_;
};

}  // namespace zov::speech
