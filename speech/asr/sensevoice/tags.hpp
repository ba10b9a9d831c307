#pragma once
// SenseVoice's rich tags: the language, emotion and event names the model
// writes between "<|" and "|>", their candidates in the vocabulary, and the
// probabilities of each group in the query rows.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "speech/asr/config.hpp"

namespace zov::speech {

struct SenseVoiceTagScore {
    std::string tag;
    float probability = 0;
    bool operator==(const SenseVoiceTagScore&) const = default;
};

struct SenseVoiceTagScores {
    std::vector<SenseVoiceTagScore> language;
    std::vector<SenseVoiceTagScore> emotion;
    std::vector<SenseVoiceTagScore> event;
    static SenseVoiceTagScores empty() { return {}; }
    bool operator==(const SenseVoiceTagScores&) const = default;
};

struct SenseVoiceTranscription {
    std::string text;  // without tags
    std::optional<std::string> language;
    std::vector<std::string> tags;  // every tag name of the raw output, in order
    SenseVoiceTagScores scores;

    std::optional<SenseVoiceTagScore> emotion() const {
        if (scores.emotion.empty()) return std::nullopt;
        return scores.emotion.front();
    }
    std::optional<SenseVoiceTagScore> event() const {
        if (scores.event.empty()) return std::nullopt;
        return scores.event.front();
    }
};

namespace SenseVoiceTagScoring {

using Candidate = std::pair<int, std::string>;  // id, tag name

struct Candidates {
    std::vector<Candidate> language;
    std::vector<Candidate> emotion;
    std::vector<Candidate> event;

    Candidates() = default;
    // A tag name held by several ids keeps the lowest.
    explicit Candidates(const Vocabulary& vocabulary);
};

// Softmax over the group's candidates with finite logits inside the row,
// most probable first (equal ones in candidate order).
std::vector<SenseVoiceTagScore> score(const std::vector<float>& row, const std::vector<Candidate>& candidates);

// Tags, text and language of a raw decode ("<|en|><|NEUTRAL|>... words").
SenseVoiceTranscription parseRawText(const std::string& raw);

}  // namespace SenseVoiceTagScoring

}  // namespace zov::speech
