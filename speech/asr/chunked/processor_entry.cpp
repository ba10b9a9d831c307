#include <mutex>

#include "speech/asr/config.hpp"
#include "speech/asr/chunked/processor.hpp"

namespace zov::speech {

namespace {
std::mutex& implementationMutex() {
    static std::mutex m;
    return m;
}
ChunkProcessor::Implementation& implementation() {
    static ChunkProcessor::Implementation f;
    return f;
}
}  // namespace

void ChunkProcessor::setImplementation(Implementation f) {
    std::lock_guard lock(implementationMutex());
    implementation() = std::move(f);
}

ASRResult ChunkProcessor::process(AsrManager& manager, Clock::time_point startTime,
                                  const ProgressHandler& progressHandler, std::optional<Language> language,
                                  const CancellationToken& cancel) const {
    Implementation f;
    {
        std::lock_guard lock(implementationMutex());
        f = implementation();
    }
    if (!f) return processChunked(manager, startTime, progressHandler, language, cancel);
    return f(*this, manager, startTime, progressHandler, language, cancel);
}

}  // namespace zov::speech
