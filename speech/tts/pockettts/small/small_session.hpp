#pragma once
// Texts that arrive over time become frames of one small pack in one voice.
// Every chunk restarts the engine's cache from the voice snapshot; the Mimi
// state runs on within a text and the noise generator across the session.
// Generation runs on the session's own thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "speech/tts/pockettts/flow_sampling.hpp"
#include "speech/tts/pockettts/session.hpp"
#include "speech/tts/pockettts/small/small_engine.hpp"

namespace zov::speech {

class PocketTtsSmallSession {
public:
    using TextNormalizer = std::function<std::string(const std::string&)>;

    PocketTtsSmallSession(std::unique_ptr<PocketTtsSmallEngine> engine, PocketTtsSmallConstants constants,
                          PocketTtsSmallEngine::Fp16Snapshot voiceSnapshot, std::int64_t voicePosition,
                          float temperature, SeededRNG rng, TextNormalizer textNormalizer = {});
    // Finishes the input and waits for the queued texts (it does not cancel).
    ~PocketTtsSmallSession() = default;
    PocketTtsSmallSession(const PocketTtsSmallSession&) = delete;
    PocketTtsSmallSession& operator=(const PocketTtsSmallSession&) = delete;

    // Handed out once; dropping it before its end cancels generation.
    FrameStream frames();
    void enqueue(std::string text);
    void finish();
    // Stops generation at its next check and waits until it has stopped.
    void cancel();
    void start();

private:
    struct Core;
    std::shared_ptr<Core> core_;
    PocketTtsSessionRunner runner_;
};

}  // namespace zov::speech
