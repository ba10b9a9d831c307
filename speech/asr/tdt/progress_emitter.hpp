#pragma once
// Publishes the progress of one long transcription as a stream of fractions
// from 0 to 1 that can end with an error. One session at a time; each session
// has its own stream, which starts with 0.0.
#include <exception>
#include <memory>
#include <mutex>

#include "platform/dispatch/channel.hpp"

namespace zov::speech {

using ProgressStream = std::shared_ptr<platform::dispatch::Channel<double>>;

class ProgressEmitter {
public:
    ProgressEmitter() = default;

    // The open session's stream, or a new session's stream.
    ProgressStream ensureSession();
    // Emits the fraction clamped to 0...1 while a session is open.
    void report(double progress);
    // Emits 1.0 and ends the open session normally.
    void finishSession();
    // Ends the session (if any) with the error.
    void failSession(std::exception_ptr error);

    bool isActive() const;

private:
    ProgressStream startSessionLocked();

    mutable std::mutex mutex_;
    ProgressStream continuation_;  // the writing end; the same channel is the reading end
    bool isActive_ = false;
};

}  // namespace zov::speech
