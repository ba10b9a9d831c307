#include "speech/asr/streaming/punctuation_commit_layer.hpp"

#include <cmath>
#include <mutex>

#include "platform/dispatch/queues.hpp"
#include "platform/dispatch/timer.hpp"
#include "platform/text/text.hpp"

namespace zov::speech {

struct PunctuationCommitLayer::State {
    double debounceTimeout = 0;
    std::set<std::string> punctuationMarks;
    bool commitOnTimeout = false;
    std::string committedText;
    std::string ghostText;
    std::chrono::system_clock::time_point lastUpdateTime = std::chrono::system_clock::now();
    std::unique_ptr<platform::dispatch::Timer> debounceTask;
    std::uint64_t debounceGeneration = 0;
    UpdateCallback updateCallback;
    // Recursive: the callback runs inside an operation and may call back in.
    mutable std::recursive_mutex mutex;

    CommitLayerUpdate makeUpdate(std::optional<CommitReason> reason) const {
        return {committedText, ghostText, committedText + ghostText, std::move(reason),
                std::chrono::system_clock::now()};
    }

    void deliver(const CommitLayerUpdate& update) const {
        if (updateCallback) updateCallback(update);
    }

    void invalidateDebounce() {
        if (debounceTask) {
            debounceTask->cancel();
            debounceTask.reset();
        }
        ++debounceGeneration;
    }

    bool endsWithWhitespace(const std::string& text) const {
        const auto clusters = text::graphemes(text);
        if (clusters.empty()) return false;
        auto first = text::firstCodePoint(clusters.back());
        return first && text::isWhitespace(*first);
    }

    void appendGhostToCommitted() {
        if (!committedText.empty() && !endsWithWhitespace(committedText)) committedText += ' ';
        committedText += ghostText;
        ghostText.clear();
    }

    void commitGhostText(const CommitReason& reason) {
        if (ghostText.empty()) return;
        appendGhostToCommitted();
        deliver(makeUpdate(reason));
    }

    // End of utterance and manual commit: an update even when nothing was committed.
    CommitLayerUpdate commitOnRequest(const CommitReason& reason) {
        std::lock_guard lock(mutex);
        invalidateDebounce();
        lastUpdateTime = std::chrono::system_clock::now();
        if (!ghostText.empty()) appendGhostToCommitted();
        auto update = makeUpdate(reason);
        deliver(update);
        return update;
    }

    // A pause longer than any use stays a pause; what cannot be a duration is none.
    std::chrono::steady_clock::duration delay() const {
        double seconds = debounceTimeout;
        if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
        seconds = std::min(seconds, 1e9);
        return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    }

    void startDebounce(const std::shared_ptr<State>& self) {
        invalidateDebounce();
        const std::uint64_t generation = debounceGeneration;
        std::weak_ptr<State> weak = self;
        debounceTask = platform::dispatch::after(
            platform::dispatch::ThreadPool::shared().executor(), delay(), [weak, generation] {
                auto layer = weak.lock();
                if (!layer || !layer->commitOnTimeout) return;
                std::lock_guard lock(layer->mutex);
                if (layer->debounceGeneration != generation) return;
                layer->commitGhostText(CommitReason::debounceTimeout());
            });
    }
};

PunctuationCommitLayer::PunctuationCommitLayer(double debounceTimeout, std::set<std::string> punctuationMarks,
                                               bool commitOnTimeout)
    : state_(std::make_shared<State>()) {
    state_->debounceTimeout = debounceTimeout;
    state_->punctuationMarks = std::move(punctuationMarks);
    state_->commitOnTimeout = commitOnTimeout;
}

PunctuationCommitLayer::~PunctuationCommitLayer() {
    std::lock_guard lock(state_->mutex);
    state_->invalidateDebounce();
}

void PunctuationCommitLayer::setUpdateCallback(UpdateCallback callback) {
    std::lock_guard lock(state_->mutex);
    state_->updateCallback = std::move(callback);
}

CommitLayerUpdate PunctuationCommitLayer::processPartialText(const std::string& text) {
    auto& s = *state_;
    std::lock_guard lock(s.mutex);
    s.invalidateDebounce();
    s.lastUpdateTime = std::chrono::system_clock::now();
    const auto ranges = text::graphemeRanges(text);
    for (size_t i = ranges.size(); i-- > 0;) {
        const auto [begin, end] = ranges[i];
        std::string mark = text.substr(begin, end - begin);
        if (!s.punctuationMarks.count(mark)) continue;
        size_t runEnd = end;
        for (size_t j = i + 1; j < ranges.size(); ++j) {
            auto cp = text::firstCodePoint(std::string_view(text).substr(ranges[j].first));
            if (!cp || !text::isWhitespace(*cp)) break;
            runEnd = ranges[j].second;
        }
        s.committedText += text.substr(0, end);
        if (runEnd == end) s.committedText += ' ';
        else s.committedText += text.substr(end, runEnd - end);
        s.ghostText = text.substr(runEnd);
        auto update = s.makeUpdate(CommitReason::punctuation(std::move(mark)));
        s.deliver(update);
        return update;
    }
    s.ghostText = text;
    s.startDebounce(state_);
    auto update = s.makeUpdate(std::nullopt);
    s.deliver(update);
    return update;
}

CommitLayerUpdate PunctuationCommitLayer::processEOU() { return state_->commitOnRequest(CommitReason::endOfUtterance()); }

CommitLayerUpdate PunctuationCommitLayer::manualCommit() { return state_->commitOnRequest(CommitReason::manualCommit()); }

void PunctuationCommitLayer::reset() {
    auto& s = *state_;
    std::lock_guard lock(s.mutex);
    s.invalidateDebounce();
    s.committedText.clear();
    s.ghostText.clear();
    s.lastUpdateTime = std::chrono::system_clock::now();
    s.deliver(s.makeUpdate(std::nullopt));
}

double PunctuationCommitLayer::debounceTimeout() const { return state_->debounceTimeout; }
const std::set<std::string>& PunctuationCommitLayer::punctuationMarks() const { return state_->punctuationMarks; }
bool PunctuationCommitLayer::commitOnTimeout() const { return state_->commitOnTimeout; }

std::string PunctuationCommitLayer::committedText() const {
    std::lock_guard lock(state_->mutex);
    return state_->committedText;
}

std::string PunctuationCommitLayer::ghostText() const {
    std::lock_guard lock(state_->mutex);
    return state_->ghostText;
}

std::chrono::system_clock::time_point PunctuationCommitLayer::lastUpdateTime() const {
    std::lock_guard lock(state_->mutex);
    return state_->lastUpdateTime;
}

std::uint64_t PunctuationCommitLayer::debounceGeneration() const {
    std::lock_guard lock(state_->mutex);
    return state_->debounceGeneration;
}

}  // namespace zov::speech
