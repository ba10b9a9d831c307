#include "speech/asr/tdt/progress_emitter.hpp"

namespace zov::speech {

ProgressStream ProgressEmitter::ensureSession() {
    std::lock_guard lock(mutex_);
    if (continuation_) return continuation_;
    return startSessionLocked();
}

ProgressStream ProgressEmitter::startSessionLocked() {
    if (continuation_) return continuation_;
    continuation_ = std::make_shared<platform::dispatch::Channel<double>>();
    isActive_ = true;
    continuation_->send(0.0);
    return continuation_;
}

void ProgressEmitter::report(double progress) {
    std::lock_guard lock(mutex_);
    if (!isActive_ || !continuation_) return;
    double v = progress > 1 ? 1 : progress;
    if (!(v > 0)) v = 0;
    continuation_->send(v);
}

void ProgressEmitter::finishSession() {
    std::lock_guard lock(mutex_);
    if (!isActive_) return;
    if (continuation_) {
        continuation_->send(1.0);
        continuation_->finish();
    }
    continuation_.reset();
    isActive_ = false;
}

void ProgressEmitter::failSession(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    if (continuation_) continuation_->fail(error);
    continuation_.reset();
    isActive_ = false;
}

bool ProgressEmitter::isActive() const {
    std::lock_guard lock(mutex_);
    return isActive_;
}

}  // namespace zov::speech
