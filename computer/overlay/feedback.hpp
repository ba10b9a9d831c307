#pragma once
// Typing feedback: key clicks synthesised in memory (decaying sine partials
// and a burst of noise in a 44.1 kHz mono 16-bit WAVE), six detuned voices per
// kind played in turn, and haptic taps limited to one per 30 ms. Main thread.
#include <cstdint>
#include <string>
#include <vector>

namespace zov::computer {

struct DictationFeedback {
    enum class Kind { letter, del, modifier, swoosh };
    static constexpr double pitchFactors[6] = {0.97, 1.0, 1.03, 0.985, 1.015, 1.0};

    static void key();
    static void space();
    static void del();
    static void swoosh();
    // Up to eight key() clicks, one per word, 0.045 s apart.
    static void typed(const std::string& text);

    // One voice of a kind (no voice for swoosh: empty) as WAVE bytes.
    static std::vector<std::uint8_t> synthesise(Kind kind, double pitch);
    // How many voices a kind has made so far (0 before its first play).
    static std::size_t voiceCount(Kind kind);
    // Forgets voices, turns and the last haptic time (tests).
    static void reset();
};

}  // namespace zov::computer
