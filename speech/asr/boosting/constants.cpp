#include "speech/asr/boosting/constants.hpp"

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <mutex>

#include "platform/text/text.hpp"

namespace zov::speech::ContextBiasingConstants {

namespace {

std::mutex& lookupMutex() {
    static std::mutex m;
    return m;
}

EnvironmentLookup& lookupSlot() {
    static EnvironmentLookup lookup;
    return lookup;
}

std::optional<std::string> lookupVariable(const char* name) {
    EnvironmentLookup lookup;
    {
        std::lock_guard lock(lookupMutex());
        lookup = lookupSlot();
    }
    if (lookup) return lookup(name);
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

locale_t cLocale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

}  // namespace

void setEnvironmentLookupForTesting(EnvironmentLookup lookup) {
    std::lock_guard lock(lookupMutex());
    lookupSlot() = std::move(lookup);
}

std::optional<std::int64_t> parseEnvInt(const std::string& value) {
    if (value.empty()) return std::nullopt;
    std::size_t i = 0;
    bool negative = false;
    if (value[0] == '+' || value[0] == '-') {
        negative = value[0] == '-';
        i = 1;
    }
    if (i == value.size()) return std::nullopt;
    // Accumulate as a negative number so INT64_MIN fits.
    std::int64_t acc = 0;
    for (; i < value.size(); ++i) {
        char c = value[i];
        if (c < '0' || c > '9') return std::nullopt;
        int d = c - '0';
        if (acc < (std::numeric_limits<std::int64_t>::min() + d) / 10) return std::nullopt;
        acc = acc * 10 - d;
    }
    if (negative) return acc;
    if (acc == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    return -acc;
}

std::optional<float> parseEnvFloat(const std::string& value) {
    if (value.empty()) return std::nullopt;
    switch (value[0]) {
        case ' ': case '\t': case '\n': case '\v': case '\f': case '\r': return std::nullopt;
        default: break;
    }
    if (value.find('\0') != std::string::npos) return std::nullopt;
    locale_t loc = cLocale();
    if (!loc) return std::nullopt;
    char* end = nullptr;
    float f = strtof_l(value.c_str(), &end, loc);
    if (end == value.c_str() || *end != '\0') return std::nullopt;
    return f;
}

std::optional<bool> parseEnvBool(const std::string& value) {
    std::string v = text::toLower(value);
    if (v == "1" || v == "true" || v == "yes" || v == "on") return true;
    if (v == "0" || v == "false" || v == "no" || v == "off") return false;
    return std::nullopt;
}

std::optional<std::int64_t> envInt(const char* name) {
    auto v = lookupVariable(name);
    return v ? parseEnvInt(*v) : std::nullopt;
}

std::optional<float> envFloat(const char* name) {
    auto v = lookupVariable(name);
    return v ? parseEnvFloat(*v) : std::nullopt;
}

std::optional<bool> envBool(const char* name) {
    auto v = lookupVariable(name);
    return v ? parseEnvBool(*v) : std::nullopt;
}

std::int64_t defaultShortTermCbwTaperPivot() { return envInt("PEXLA_CBW_TAPER_PIVOT").value_or(1); }
float defaultShortTermCbwTaperExponent() { return envFloat("PEXLA_CBW_TAPER_EXP").value_or(2.0f); }
float defaultSpotterRescueMinSimilarity() { return envFloat("PEXLA_SPOTTER_MIN_SIM").value_or(0.0f); }
float defaultSpotterRescueMultiWordMinSimilarity() { return envFloat("PEXLA_SPOTTER_MIN_SIM_MULTI").value_or(0.0f); }
bool defaultSpotterRescueEnabled() { return envBool("PEXLA_SPOTTER_RESCUE").value_or(true); }

VocabSizeConfig rescorerConfig(std::int64_t vocabSize) {
    if (vocabSize > extraLargeVocabThreshold) return {0.6f, 4.5f};
    if (vocabSize > largeVocabThreshold) return {0.55f, 4.5f};
    return {0.5f, 4.5f};
}

}  // namespace zov::speech::ContextBiasingConstants
