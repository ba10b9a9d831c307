#include "speech/asr/streaming/sliding/config.hpp"

#include <cmath>
#include <limits>

#include "platform/base/util.hpp"
#include "speech/asr/streaming/sliding/errors.hpp"

namespace zov::speech {

SlidingWindowAsrConfig::SlidingWindowAsrConfig(double chunkSeconds, double hypothesisChunkSeconds,
                                               double leftContextSeconds, double rightContextSeconds,
                                               double minContextForConfirmation, double confirmationThreshold,
                                               std::optional<TdtConfig> tdtConfig, std::optional<Language> language)
    : chunkSeconds(chunkSeconds),
      hypothesisChunkSeconds(hypothesisChunkSeconds),
      leftContextSeconds(leftContextSeconds),
      rightContextSeconds(rightContextSeconds),
      minContextForConfirmation(minContextForConfirmation),
      confirmationThreshold(confirmationThreshold),
      tdtConfig(std::move(tdtConfig)),
      language(language) {}

SlidingWindowAsrConfig::SlidingWindowAsrConfig(double confirmationThreshold, double chunkDuration)
    : SlidingWindowAsrConfig(chunkDuration, std::min(chunkDuration * 0.5, 1.0), 2.0, 2.0, 10.0, confirmationThreshold,
                             std::nullopt, std::nullopt) {}

SlidingWindowAsrConfig SlidingWindowAsrConfig::custom(double chunkDuration, double confirmationThreshold) {
    return SlidingWindowAsrConfig(confirmationThreshold, chunkDuration);
}

const SlidingWindowAsrConfig& SlidingWindowAsrConfig::defaultConfig() {
    static const SlidingWindowAsrConfig c(11.0, 2.0, 2.0, 2.0, 10.0, 0.85, std::nullopt, std::nullopt);
    return c;
}

const SlidingWindowAsrConfig& SlidingWindowAsrConfig::streaming() {
    static const SlidingWindowAsrConfig c(11.0, 1.0, 2.0, 2.0, 10.0, 0.8, std::nullopt, std::nullopt);
    return c;
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::applying(const TdtConfig& config) const {
    SlidingWindowAsrConfig copy = *this;
    copy.tdtConfig = config;
    return copy;
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::applying(std::optional<Language> language) const {
    SlidingWindowAsrConfig copy = *this;
    copy.language = language;
    return copy;
}

std::optional<std::int64_t> SlidingWindowAsrConfig::sampleCount(double seconds) {
    const double product = seconds * 16000.0;
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    if (!std::isfinite(product) || product >= 9223372036854775808.0 || product <= -9223372036854775808.0)
        return std::nullopt;
    return static_cast<std::int64_t>(product);
}

namespace {

struct Counts {
    std::int64_t left = 0, centre = 0, right = 0, window = 0;
};

// The counts, or the reason they cannot serve a window plan.
std::optional<Counts> counts(const SlidingWindowAsrConfig& c, std::string* reason) {
    const std::pair<const char*, double> fields[] = {
        {"leftContextSeconds", c.leftContextSeconds}, {"chunkSeconds", c.chunkSeconds},
        {"rightContextSeconds", c.rightContextSeconds}};
    std::int64_t values[3];
    for (int i = 0; i < 3; ++i) {
        const auto [name, seconds] = fields[i];
        auto n = SlidingWindowAsrConfig::sampleCount(seconds);
        if (!std::isfinite(seconds) || seconds < 0 || !n) {
            if (reason) *reason = std::string(name) + " = " + floatText(seconds) + "s is not a usable duration";
            return std::nullopt;
        }
        values[i] = *n;
    }
    Counts out{values[0], values[1], values[2], 0};
    if (out.centre < 1) {
        if (reason)
            *reason = "chunkSeconds = " + floatText(c.chunkSeconds) + "s gives a centre of " +
                      std::to_string(out.centre) + " samples; each window must advance by at least one sample";
        return std::nullopt;
    }
    if (__builtin_add_overflow(out.left, out.centre, &out.window) ||
        __builtin_add_overflow(out.window, out.right, &out.window)) {
        if (reason) *reason = "leftContextSeconds + chunkSeconds + rightContextSeconds does not fit a sample count";
        return std::nullopt;
    }
    return out;
}

}  // namespace

std::int64_t SlidingWindowAsrConfig::windowSamples() const {
    auto c = counts(*this, nullptr);
    return c ? c->window : std::numeric_limits<std::int64_t>::max();
}

ASRConfig SlidingWindowAsrConfig::asrConfig() const {
    return ASRConfig::defaultConfig().withTdtConfig(tdtConfig.value_or(TdtConfig::defaultConfig()));
}

void SlidingWindowAsrConfig::validate() const {
    std::string reason;
    auto c = counts(*this, &reason);
    if (!c) throw SlidingWindowAsrError::invalidConfiguration(reason);
    if (c->window > 240000)
        throw SlidingWindowAsrError::invalidConfiguration(
            "leftContextSeconds + chunkSeconds + rightContextSeconds = " +
            floatText(leftContextSeconds + chunkSeconds + rightContextSeconds) + "s (" + std::to_string(c->window) +
            " samples) exceeds the model's maximum input of " + floatText(15.0) + "s (240000 samples at 16 kHz)");
}

std::vector<std::string> SlidingWindowTranscriptionUpdate::tokens() const {
    std::vector<std::string> out;
    out.reserve(tokenTimings.size());
    for (const auto& t : tokenTimings) out.push_back(t.token);
    return out;
}

}  // namespace zov::speech
