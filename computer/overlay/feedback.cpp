#include "computer/overlay/feedback.hpp"

#include "computer/overlay/main_clock.hpp"
#include "platform/audio_output/audio_output.hpp"
#include "platform/desktop/panel.hpp"
#include "platform/text/text.hpp"

#include <cmath>
#include <map>
#include <random>

namespace zov::computer {

namespace {

struct Spec {
    std::vector<std::pair<double, double>> tones;
    double decayMs;
    double noise;
};

const Spec* spec(DictationFeedback::Kind kind) {
    static const Spec letter{{{2400, 0.42}, {3900, 0.30}, {1100, 0.22}}, 1.0, 0.38};
    static const Spec del{{{700, 0.75}, {1400, 0.22}, {2600, 0.08}}, 1.5, 0.22};
    static const Spec modifier{{{1250, 0.70}, {2500, 0.18}, {620, 0.20}}, 1.3, 0.26};
    switch (kind) {
        case DictationFeedback::Kind::letter: return &letter;
        case DictationFeedback::Kind::del: return &del;
        case DictationFeedback::Kind::modifier: return &modifier;
        default: return nullptr;
    }
}

std::map<DictationFeedback::Kind, std::vector<std::vector<std::uint8_t>>> voices;
std::map<DictationFeedback::Kind, std::size_t> next;
double lastHaptic = -1e300;

void play(DictationFeedback::Kind kind) {
    auto it = voices.find(kind);
    if (it == voices.end()) {
        std::vector<std::vector<std::uint8_t>> made;
        for (double p : DictationFeedback::pitchFactors) {
            auto wave = DictationFeedback::synthesise(kind, p);
            if (platform::audio_output::parseWave(wave)) made.push_back(std::move(wave));
        }
        it = voices.emplace(kind, std::move(made)).first;
    }
    if (it->second.empty()) return;
    const std::size_t i = next[kind] % it->second.size();
    next[kind] = i + 1;
    // The voice's last sounding, if it still sounds, stops for this one.
    platform::audio_output::shared()->play(it->second[i], static_cast<std::uint64_t>(kind) * 8 + i);
}

void haptic(int pattern) {
    const double now = MainClock::shared()->now();
    if (now - lastHaptic > 0.03) {
        lastHaptic = now;
        platform::desktop::hapticPerformer()->perform(pattern);
    }
}

}  // namespace

std::vector<std::uint8_t> DictationFeedback::synthesise(Kind kind, double pitch) {
    const Spec* s = spec(kind);
    if (!s) return {};
    constexpr double rate = 44100;
    const double tau = s->decayMs / 1000 * rate;
    const auto n = static_cast<std::size_t>(std::ceil(s->decayMs * rate * 7 / 1000));
    static std::random_device device;
    static std::mt19937 random(device());
    std::uniform_real_distribution<double> uniform(-1, 1);
    std::vector<std::uint8_t> out;
    auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back((v >> (8 * i)) & 0xFF);
    };
    auto put16 = [&](std::uint16_t v) {
        out.push_back(v & 0xFF);
        out.push_back(v >> 8);
    };
    const auto d = static_cast<std::uint32_t>(2 * n);
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    put32(36 + d);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(16), put16(1), put16(1), put32(44100), put32(88200), put16(2), put16(16);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put32(d);
    for (std::size_t j = 0; j < n; ++j) {
        const double t = j / rate;
        double envelope = std::exp(-(j / tau));
        if (j / 13.23 < 1) envelope *= j / 13.23;
        double tone = 0;
        for (auto [f, a] : s->tones) tone += a * std::sin(2 * M_PI * f * pitch * t);
        const double noise = uniform(random) * s->noise * std::exp(-(j / (0.35 * tau)));
        const double v = envelope * (tone + noise) * 0.32;
        const auto sample = static_cast<std::int16_t>(v >= 1 ? 32767 : std::max(v, -1.0) * 32767);
        put16(static_cast<std::uint16_t>(sample));
    }
    return out;
}

void DictationFeedback::key() {
    play(Kind::letter);
    haptic(1);
}
void DictationFeedback::space() {
    play(Kind::modifier);
    haptic(1);
}
void DictationFeedback::del() {
    play(Kind::del);
    haptic(0);
}
void DictationFeedback::swoosh() { haptic(2); }

void DictationFeedback::typed(const std::string& text) {
    std::size_t count = 0;
    bool inWord = false;  // words are the pieces between runs of white space
    for (char32_t c : text::toUtf32(text)) {
        const bool space = text::isWhitespace(c);
        if (!space && !inWord) ++count;
        inWord = !space;
    }
    const std::size_t k = std::min<std::size_t>(count, 8);
    for (std::size_t j = 0; j < k; ++j) MainClock::shared()->after(0.045 * j, [] { key(); });
}

std::size_t DictationFeedback::voiceCount(Kind kind) {
    auto it = voices.find(kind);
    return it == voices.end() ? 0 : it->second.size();
}

void DictationFeedback::reset() {
    voices.clear();
    next.clear();
    lastHaptic = -1e300;
}

}  // namespace zov::computer
