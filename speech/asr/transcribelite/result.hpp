#pragma once
// What transcribe-lite returns: timed words (optionally with speakers), the
// duration, wall-clock timings, and the speaker turns.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace zov::speech {

struct NemotronTranscribeLiteWord {
    std::string text;
    double start = 0;
    std::optional<int> speaker;
    bool operator==(const NemotronTranscribeLiteWord&) const = default;
};

// "speaker" is left out when empty; decoding requires "text" and "start".
void to_json(nlohmann::json& j, const NemotronTranscribeLiteWord& w);
void from_json(const nlohmann::json& j, NemotronTranscribeLiteWord& w);

struct NemotronTranscribeLiteResult {
    struct Timings {
        double encoderSeconds = 0;
        double ctcSeconds = 0;
        std::optional<double> diarizerSeconds;
        double totalSeconds = 0;
    };
    struct Turn {
        std::optional<int> speaker;
        double start = 0;
        std::vector<NemotronTranscribeLiteWord> words;
        std::string text() const;
        bool operator==(const Turn&) const = default;
    };

    std::vector<NemotronTranscribeLiteWord> words;
    double durationSeconds = 0;
    Timings timings;

    std::string text() const;
    double rtfx() const { return timings.totalSeconds > 0 ? durationSeconds / timings.totalSeconds : 0; }
    std::vector<Turn> turns() const;
};

}  // namespace zov::speech
