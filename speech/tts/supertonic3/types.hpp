#pragma once
// Plain values of the Supertonic-3 family: the model configuration
// ("tts.json"), the vector-estimator build and its quantisation, the ten stock
// voices and the voice-style files with their loaded, flattened form.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zov::speech {

struct Supertonic3Config {
    struct AEConfig {
        std::int64_t sampleRate = 44100;
        std::int64_t baseChunkSize = 512;
        bool operator==(const AEConfig&) const = default;
    };
    struct TTLConfig {
        std::int64_t chunkCompressFactor = 6;
        std::int64_t latentDim = 24;
        bool operator==(const TTLConfig&) const = default;
    };
    AEConfig ae;
    TTLConfig ttl;
    bool operator==(const Supertonic3Config&) const = default;

    static const Supertonic3Config& defaults();
    // Every key required and a whole number in range; extra keys ignored.
    // Throws std::runtime_error with the decoding fault.
    static Supertonic3Config decode(std::string_view json);
    // Objects "ae" then "ttl", each with its keys in order.
    std::string encode() const;
};

enum class Supertonic3Quantization { int8, int6, int4 };
std::string rawValue(Supertonic3Quantization q);
const std::array<Supertonic3Quantization, 3>& allSupertonic3Quantizations();
// Exact, case-sensitive.
std::optional<Supertonic3Quantization> supertonic3Quantization(std::string_view rawValue);

class Supertonic3VectorEstimator {
public:
    enum class Kind { dynamic, aneBucketed, fp16Dynamic };

    static Supertonic3VectorEstimator dynamic(Supertonic3Quantization q) { return {Kind::dynamic, q}; }
    static Supertonic3VectorEstimator aneBucketed(Supertonic3Quantization q) { return {Kind::aneBucketed, q}; }
    static Supertonic3VectorEstimator fp16Dynamic() { return {Kind::fp16Dynamic, Supertonic3Quantization::int8}; }
    // aneBucketed(int4).
    static Supertonic3VectorEstimator defaultValue() { return aneBucketed(Supertonic3Quantization::int4); }

    Kind kind() const { return kind_; }
    // Meaningless for fp16Dynamic.
    Supertonic3Quantization quantization() const { return quantization_; }
    // "dyn-int8", "ane-int4"; none for fp16Dynamic.
    std::optional<std::string> downloadVariant() const;

    bool operator==(const Supertonic3VectorEstimator& o) const {
        return kind_ == o.kind_ && (kind_ == Kind::fp16Dynamic || quantization_ == o.quantization_);
    }

private:
    Supertonic3VectorEstimator(Kind kind, Supertonic3Quantization q) : kind_(kind), quantization_(q) {}
    Kind kind_;
    Supertonic3Quantization quantization_;
};

class Supertonic3Voice {
public:
    enum Value { f1, f2, f3, f4, f5, m1, m2, m3, m4, m5 };

    constexpr Supertonic3Voice(Value v) : value_(v) {}  // NOLINT: implicit from the case
    constexpr operator Value() const { return value_; }  // NOLINT: switch over the cases

    static const std::array<Supertonic3Voice, 10>& allCases();
    static Supertonic3Voice defaultVoice() { return m1; }
    // Exact, case-sensitive.
    static std::optional<Supertonic3Voice> fromRawValue(std::string_view rawValue);
    // Upper-cased first, then matched.
    static std::optional<Supertonic3Voice> fromName(std::string_view name);

    std::string rawValue() const;  // "F1" ... "M5"
    std::string fileName() const;  // "voice_styles/F1.json"

private:
    Value value_;
};

struct Supertonic3VoiceStyleData {
    struct Component {
        std::vector<std::vector<std::vector<float>>> data;
        std::vector<std::int64_t> dims;
        std::string type;
        bool operator==(const Component&) const = default;
    };
    Component styleTtl;
    Component styleDp;
    bool operator==(const Supertonic3VoiceStyleData&) const = default;

    // Throws std::runtime_error with the decoding fault.
    static Supertonic3VoiceStyleData decode(std::string_view json);
    // "style_ttl" then "style_dp"; inside each "data", "dims", "type".
    std::string encode() const;
};

struct Supertonic3VoiceStyle {
    std::string name;
    std::vector<float> ttlValues;
    std::vector<std::int64_t> ttlDims;
    std::vector<float> dpValues;
    std::vector<std::int64_t> dpDims;

    // Reads, decodes, checks both shapes ("style_ttl" first) and flattens.
    // Throws Supertonic3Error.
    static Supertonic3VoiceStyle load(const std::filesystem::path& url);
};

}  // namespace zov::speech
