#include "speech/asr/result.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/base/error.hpp"
#include "platform/base/util.hpp"

namespace zov::speech {

namespace {

const std::string kMarker = "\xE2\x96\x81";

// Single-precision values go out in their shortest form (0.95, not 0.9499999881).
double jsonFloat(float v) {
    if (!std::isfinite(v)) return static_cast<double>(v);
    return parseDouble(floatText(v)).value_or(static_cast<double>(v));
}

[[noreturn]] void fail(const std::string& key, const char* what) {
    throw zov::Error("JSON key \"" + key + "\" " + what);
}

const OrderedJSON& required(const OrderedJSON& json, const std::string& key) {
    if (!json.is_object()) throw zov::Error("expected a JSON object");
    auto it = json.find(key);
    if (it == json.end()) fail(key, "is missing");
    return *it;
}

const OrderedJSON* optional(const OrderedJSON& json, const std::string& key) {
    if (!json.is_object()) throw zov::Error("expected a JSON object");
    auto it = json.find(key);
    if (it == json.end() || it->is_null()) return nullptr;
    return &*it;
}

double number(const OrderedJSON& v, const std::string& key) {
    if (!v.is_number()) fail(key, "is not a number");
    return v.get<double>();
}

float floatNumber(const OrderedJSON& v, const std::string& key) {
    double d = number(v, key);
    if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) fail(key, "is out of range");
    return static_cast<float>(d);
}

// Rescoring scores may be minus infinity (a side that cannot be scored); JSON
// numbers cannot hold that, so non-finite scores travel as the texts
// "-Infinity", "Infinity" and "NaN".
OrderedJSON scoreJSON(float v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
    return jsonFloat(v);
}

float scoreNumber(const OrderedJSON& v, const std::string& key) {
    if (v.is_string()) {
        const auto& s = v.get_ref<const std::string&>();
        if (s == "-Infinity") return -std::numeric_limits<float>::infinity();
        if (s == "Infinity") return std::numeric_limits<float>::infinity();
        if (s == "NaN") return std::numeric_limits<float>::quiet_NaN();
    }
    return floatNumber(v, key);
}

std::int64_t integer(const OrderedJSON& v, const std::string& key) {
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) fail(key, "is out of range");
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_float()) {
        double d = v.get<double>();
        if (d == std::floor(d) && d >= -9.2e18 && d <= 9.2e18) return static_cast<std::int64_t>(d);
    }
    fail(key, "is not an integer");
}

std::string text(const OrderedJSON& v, const std::string& key) {
    if (!v.is_string()) fail(key, "is not a string");
    return v.get<std::string>();
}

bool boolean(const OrderedJSON& v, const std::string& key) {
    if (!v.is_boolean()) fail(key, "is not a Boolean");
    return v.get<bool>();
}

template <class T, class F>
std::vector<T> list(const OrderedJSON& v, const std::string& key, F element) {
    if (!v.is_array()) fail(key, "is not an array");
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& e : v) out.push_back(element(e));
    return out;
}

std::string trimSpacesAndTabs(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

std::string format(const char* fmt, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

}  // namespace

std::string ASRPerformanceMetrics::summary() const {
    std::string s = "Performance Metrics:\n- Preprocessor: " + format("%.3f", preprocessorTime) + "s\n- Encoder: " +
                    format("%.3f", encoderTime) + "s\n- Decoder: " + format("%.3f", decoderTime) + "s\n- Total: " +
                    format("%.3f", totalProcessingTime) + "s\n- RTFx: " + format("%.1f", rtfx) +
                    "x real-time\n- Peak Memory: " + format("%.1f", peakMemoryMB) + " MB\n- GPU Utilization: ";
    s += gpuUtilization ? format("%.1f%%", *gpuUtilization) : "N/A";
    return s;
}

float ASRResult::rtfx() const { return static_cast<float>(duration) / static_cast<float>(processingTime); }

ASRResult ASRResult::withRescoring(std::string newText, std::optional<std::vector<std::string>> detected,
                                   std::optional<std::vector<std::string>> applied,
                                   std::optional<std::vector<RescoringResult>> replacements) const {
    ASRResult r = *this;
    r.text = std::move(newText);
    r.ctcDetectedTerms = std::move(detected);
    r.ctcAppliedTerms = std::move(applied);
    r.ctcReplacements = std::move(replacements);
    return r;
}

std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokens) {
    std::vector<WordTiming> words;
    std::string pending;
    double start = 0, end = 0;
    auto emit = [&] {
        if (pending.empty()) return;
        std::string trimmed = trimSpacesAndTabs(pending);
        if (!trimmed.empty()) words.push_back({trimmed, start, end});
    };
    for (const auto& t : tokens) {
        const std::string& piece = t.token;
        if (piece.empty() || piece == "<blank>" || piece == "<pad>") continue;
        if (piece.starts_with(kMarker) || piece.starts_with(' ')) {
            emit();
            pending = piece.substr(piece.starts_with(kMarker) ? kMarker.size() : 1);
            start = t.startTime;
            end = t.endTime;
        } else if (!pending.empty()) {
            pending += piece;
            end = t.endTime;
        } else {
            pending = piece;
            start = t.startTime;
            end = t.endTime;
        }
    }
    emit();
    return words;
}

// ---- JSON ----

OrderedJSON toJSON(const RescoringResult& v) {
    OrderedJSON j = OrderedJSON::object();
    j["originalWord"] = v.originalWord;
    j["originalScore"] = scoreJSON(v.originalScore);
    if (v.replacementWord) j["replacementWord"] = *v.replacementWord;
    if (v.replacementScore) j["replacementScore"] = scoreJSON(*v.replacementScore);
    j["shouldReplace"] = v.shouldReplace;
    j["reason"] = v.reason;
    return j;
}

OrderedJSON toJSON(const TokenTiming& v) {
    OrderedJSON j = OrderedJSON::object();
    j["token"] = v.token;
    j["tokenId"] = v.tokenId;
    j["startTime"] = v.startTime;
    j["endTime"] = v.endTime;
    j["confidence"] = jsonFloat(v.confidence);
    return j;
}

OrderedJSON toJSON(const WordTiming& v) {
    OrderedJSON j = OrderedJSON::object();
    j["word"] = v.word;
    j["startTime"] = v.startTime;
    j["endTime"] = v.endTime;
    return j;
}

OrderedJSON toJSON(const ASRPerformanceMetrics& v) {
    OrderedJSON j = OrderedJSON::object();
    j["preprocessorTime"] = v.preprocessorTime;
    j["encoderTime"] = v.encoderTime;
    j["decoderTime"] = v.decoderTime;
    j["totalProcessingTime"] = v.totalProcessingTime;
    j["rtfx"] = jsonFloat(v.rtfx);
    j["peakMemoryMB"] = jsonFloat(v.peakMemoryMB);
    if (v.gpuUtilization) j["gpuUtilization"] = jsonFloat(*v.gpuUtilization);
    return j;
}

OrderedJSON toJSON(const ASRResult& v) {
    OrderedJSON j = OrderedJSON::object();
    j["text"] = v.text;
    j["confidence"] = jsonFloat(v.confidence);
    j["duration"] = v.duration;
    j["processingTime"] = v.processingTime;
    if (v.tokenTimings) {
        OrderedJSON a = OrderedJSON::array();
        for (const auto& t : *v.tokenTimings) a.push_back(toJSON(t));
        j["tokenTimings"] = std::move(a);
    }
    if (v.performanceMetrics) j["performanceMetrics"] = toJSON(*v.performanceMetrics);
    if (v.ctcDetectedTerms) j["ctcDetectedTerms"] = *v.ctcDetectedTerms;
    if (v.ctcAppliedTerms) j["ctcAppliedTerms"] = *v.ctcAppliedTerms;
    if (v.ctcReplacements) {
        OrderedJSON a = OrderedJSON::array();
        for (const auto& r : *v.ctcReplacements) a.push_back(toJSON(r));
        j["ctcReplacements"] = std::move(a);
    }
    return j;
}

RescoringResult rescoringResultFromJSON(const OrderedJSON& j) {
    RescoringResult r;
    r.originalWord = text(required(j, "originalWord"), "originalWord");
    r.originalScore = scoreNumber(required(j, "originalScore"), "originalScore");
    if (auto v = optional(j, "replacementWord")) r.replacementWord = text(*v, "replacementWord");
    if (auto v = optional(j, "replacementScore")) r.replacementScore = scoreNumber(*v, "replacementScore");
    r.shouldReplace = boolean(required(j, "shouldReplace"), "shouldReplace");
    r.reason = text(required(j, "reason"), "reason");
    return r;
}

TokenTiming tokenTimingFromJSON(const OrderedJSON& j) {
    TokenTiming t;
    t.token = text(required(j, "token"), "token");
    t.tokenId = integer(required(j, "tokenId"), "tokenId");
    t.startTime = number(required(j, "startTime"), "startTime");
    t.endTime = number(required(j, "endTime"), "endTime");
    t.confidence = floatNumber(required(j, "confidence"), "confidence");
    return t;
}

WordTiming wordTimingFromJSON(const OrderedJSON& j) {
    WordTiming w;
    w.word = text(required(j, "word"), "word");
    w.startTime = number(required(j, "startTime"), "startTime");
    w.endTime = number(required(j, "endTime"), "endTime");
    return w;
}

ASRPerformanceMetrics performanceMetricsFromJSON(const OrderedJSON& j) {
    ASRPerformanceMetrics m;
    m.preprocessorTime = number(required(j, "preprocessorTime"), "preprocessorTime");
    m.encoderTime = number(required(j, "encoderTime"), "encoderTime");
    m.decoderTime = number(required(j, "decoderTime"), "decoderTime");
    m.totalProcessingTime = number(required(j, "totalProcessingTime"), "totalProcessingTime");
    m.rtfx = floatNumber(required(j, "rtfx"), "rtfx");
    m.peakMemoryMB = floatNumber(required(j, "peakMemoryMB"), "peakMemoryMB");
    if (auto v = optional(j, "gpuUtilization")) m.gpuUtilization = floatNumber(*v, "gpuUtilization");
    return m;
}

ASRResult asrResultFromJSON(const OrderedJSON& j) {
    ASRResult r;
    r.text = text(required(j, "text"), "text");
    r.confidence = floatNumber(required(j, "confidence"), "confidence");
    r.duration = number(required(j, "duration"), "duration");
    r.processingTime = number(required(j, "processingTime"), "processingTime");
    if (auto v = optional(j, "tokenTimings"))
        r.tokenTimings = list<TokenTiming>(*v, "tokenTimings", [](const OrderedJSON& e) { return tokenTimingFromJSON(e); });
    if (auto v = optional(j, "performanceMetrics")) r.performanceMetrics = performanceMetricsFromJSON(*v);
    auto strings = [](const OrderedJSON& e) { return text(e, "element"); };
    if (auto v = optional(j, "ctcDetectedTerms")) r.ctcDetectedTerms = list<std::string>(*v, "ctcDetectedTerms", strings);
    if (auto v = optional(j, "ctcAppliedTerms")) r.ctcAppliedTerms = list<std::string>(*v, "ctcAppliedTerms", strings);
    if (auto v = optional(j, "ctcReplacements"))
        r.ctcReplacements = list<RescoringResult>(*v, "ctcReplacements",
                                                  [](const OrderedJSON& e) { return rescoringResultFromJSON(e); });
    return r;
}

}  // namespace zov::speech
