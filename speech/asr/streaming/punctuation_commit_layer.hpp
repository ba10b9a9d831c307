#pragma once
// Splits a live transcript into committed text, which no longer changes, and
// a tentative ghost tail. Text is committed at the last sentence mark of a
// partial, after a pause with no new partial (when enabled), at an end of
// utterance or on request.
//
// Callers pass only the uncommitted tail of the transcript: each partial is
// handled on its own and never compared with what is already committed, so
// handing in the whole text (as the streaming recognisers give it) commits
// its punctuated part again.
//
// Operations run one at a time; the update callback runs inside them (and on
// the timer's thread for a pause commit) and may call back into the layer.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace zov::speech {

struct CommitReason {
    enum class Kind { punctuation, debounceTimeout, manualCommit, endOfUtterance };
    Kind kind = Kind::manualCommit;
    std::string character;  // the mark (one user-perceived character), punctuation only

    static CommitReason punctuation(std::string character) { return {Kind::punctuation, std::move(character)}; }
    static CommitReason debounceTimeout() { return {Kind::debounceTimeout, {}}; }
    static CommitReason manualCommit() { return {Kind::manualCommit, {}}; }
    static CommitReason endOfUtterance() { return {Kind::endOfUtterance, {}}; }
    bool operator==(const CommitReason&) const = default;
};

struct CommitLayerUpdate {
    std::string committedText;
    std::string ghostText;
    std::string totalText;  // committedText directly followed by ghostText
    std::optional<CommitReason> lastCommitReason;
    std::chrono::system_clock::time_point timestamp;
};

class PunctuationCommitLayer {
public:
    using UpdateCallback = std::function<void(const CommitLayerUpdate&)>;

    // Marks are user-perceived characters. The pause timer runs on the shared
    // thread pool.
    PunctuationCommitLayer(double debounceTimeout, std::set<std::string> punctuationMarks, bool commitOnTimeout);
    ~PunctuationCommitLayer();
    PunctuationCommitLayer(const PunctuationCommitLayer&) = delete;
    PunctuationCommitLayer& operator=(const PunctuationCommitLayer&) = delete;

    void setUpdateCallback(UpdateCallback callback);
    CommitLayerUpdate processPartialText(const std::string& text);
    CommitLayerUpdate processEOU();
    CommitLayerUpdate manualCommit();
    void reset();

    double debounceTimeout() const;
    const std::set<std::string>& punctuationMarks() const;
    bool commitOnTimeout() const;
    std::string committedText() const;
    std::string ghostText() const;
    std::chrono::system_clock::time_point lastUpdateTime() const;
    std::uint64_t debounceGeneration() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace zov::speech
