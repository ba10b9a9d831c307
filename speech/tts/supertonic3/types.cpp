#include "speech/tts/supertonic3/types.hpp"

#include <cmath>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/base/util.hpp"
#include "platform/text/text.hpp"
#include "speech/tts/supertonic3/constants.hpp"

namespace zov::speech {

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

Json parseJson(std::string_view text) {
    try {
        return Json::parse(text);
    } catch (const Json::exception& e) {
        throw std::runtime_error(std::string("data is not valid JSON: ") + e.what());
    }
}

const Json& member(const Json& object, const std::string& key, const std::string& path) {
    if (!object.is_object()) throw std::runtime_error("expected an object at '" + path + "'");
    const auto it = object.find(key);
    if (it == object.end()) throw std::runtime_error("key '" + key + "' not found at '" + path + "'");
    if (it->is_null()) throw std::runtime_error("null value for key '" + key + "' at '" + path + "'");
    return *it;
}

// A JSON number that is a whole value of 64-bit range: 44100.0 passes, 44100.5 does not.
std::int64_t wholeNumber(const Json& value, const std::string& path) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(INT64_MAX))
            throw std::runtime_error("'" + path + "' does not fit a 64-bit integer");
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (std::isfinite(d) && d == std::trunc(d) && d >= -9.2e18 && d <= 9.2e18) return std::int64_t(d);
        throw std::runtime_error("'" + path + "' is not a whole number");
    }
    throw std::runtime_error("'" + path + "' is not a number");
}

// Sizes outside these bounds would divide by zero or ask for unbounded memory.
std::int64_t size(const Json& object, const std::string& key, const std::string& path, std::int64_t maximum) {
    const std::string where = path + "." + key;
    const std::int64_t v = wholeNumber(member(object, key, path), where);
    if (v < 1 || v > maximum)
        throw std::runtime_error("'" + where + "' is " + std::to_string(v) + ", outside 1 to " + std::to_string(maximum));
    return v;
}

std::vector<float> floatRow(const Json& row, const std::string& path) {
    if (!row.is_array()) throw std::runtime_error("expected an array at '" + path + "'");
    std::vector<float> out;
    out.reserve(row.size());
    for (const auto& v : row) {
        if (!v.is_number()) throw std::runtime_error("expected a number in '" + path + "'");
        out.push_back(v.get<float>());
    }
    return out;
}

Supertonic3VoiceStyleData::Component component(const Json& root, const std::string& key) {
    const Json& c = member(root, key, "");
    Supertonic3VoiceStyleData::Component out;
    const Json& data = member(c, "data", key);
    if (!data.is_array()) throw std::runtime_error("expected an array at '" + key + ".data'");
    for (const auto& middle : data) {
        if (!middle.is_array()) throw std::runtime_error("expected an array in '" + key + ".data'");
        std::vector<std::vector<float>> rows;
        for (const auto& row : middle) rows.push_back(floatRow(row, key + ".data"));
        out.data.push_back(std::move(rows));
    }
    const Json& dims = member(c, "dims", key);
    if (!dims.is_array()) throw std::runtime_error("expected an array at '" + key + ".dims'");
    for (const auto& d : dims) out.dims.push_back(wholeNumber(d, key + ".dims"));
    const Json& type = member(c, "type", key);
    if (!type.is_string()) throw std::runtime_error("expected a string at '" + key + ".type'");
    out.type = type.get<std::string>();
    return out;
}

OrderedJson encodeComponent(const Supertonic3VoiceStyleData::Component& c) {
    OrderedJson out;
    out["data"] = c.data;
    out["dims"] = c.dims;
    out["type"] = c.type;
    return out;
}

std::vector<float> flatten(const std::vector<std::vector<std::vector<float>>>& data,
                           const std::vector<std::int64_t>& dims) {
    std::vector<float> out;
    // The product only sizes the reservation; a hostile product reserves nothing.
    std::int64_t product = 1;
    for (auto d : dims) product = (d > 0 && product <= (std::int64_t(1) << 26) / d) ? product * d : 0;
    out.reserve(std::size_t(product));
    for (const auto& middle : data)
        for (const auto& row : middle) out.insert(out.end(), row.begin(), row.end());
    return out;
}

const std::vector<std::int64_t>& expectedTtlDims() {
    static const std::vector<std::int64_t> d{1, Supertonic3Constants::ttlStyleTokens, Supertonic3Constants::ttlStyleDim};
    return d;
}
const std::vector<std::int64_t>& expectedDpDims() {
    static const std::vector<std::int64_t> d{1, Supertonic3Constants::dpStyleTokens, Supertonic3Constants::dpStyleDim};
    return d;
}

}  // namespace

const Supertonic3Config& Supertonic3Config::defaults() {
    static const Supertonic3Config c{};
    return c;
}

Supertonic3Config Supertonic3Config::decode(std::string_view text) {
    const Json root = parseJson(text);
    const Json& ae = member(root, "ae", "");
    const Json& ttl = member(root, "ttl", "");
    Supertonic3Config c;
    c.ae.sampleRate = size(ae, "sample_rate", "ae", 1'000'000);
    c.ae.baseChunkSize = size(ae, "base_chunk_size", "ae", 1 << 16);
    c.ttl.chunkCompressFactor = size(ttl, "chunk_compress_factor", "ttl", 256);
    c.ttl.latentDim = size(ttl, "latent_dim", "ttl", 1 << 12);
    return c;
}

std::string Supertonic3Config::encode() const {
    OrderedJson out;
    out["ae"]["sample_rate"] = ae.sampleRate;
    out["ae"]["base_chunk_size"] = ae.baseChunkSize;
    out["ttl"]["chunk_compress_factor"] = ttl.chunkCompressFactor;
    out["ttl"]["latent_dim"] = ttl.latentDim;
    return out.dump();
}

std::string rawValue(Supertonic3Quantization q) {
    switch (q) {
        case Supertonic3Quantization::int8: return "int8";
        case Supertonic3Quantization::int6: return "int6";
        case Supertonic3Quantization::int4: return "int4";
    }
    return "int8";
}

const std::array<Supertonic3Quantization, 3>& allSupertonic3Quantizations() {
    static const std::array<Supertonic3Quantization, 3> all{Supertonic3Quantization::int8,
                                                             Supertonic3Quantization::int6,
                                                             Supertonic3Quantization::int4};
    return all;
}

std::optional<Supertonic3Quantization> supertonic3Quantization(std::string_view raw) {
    for (auto q : allSupertonic3Quantizations())
        if (rawValue(q) == raw) return q;
    return std::nullopt;
}

std::optional<std::string> Supertonic3VectorEstimator::downloadVariant() const {
    switch (kind_) {
        case Kind::dynamic: return "dyn-" + rawValue(quantization_);
        case Kind::aneBucketed: return "ane-" + rawValue(quantization_);
        case Kind::fp16Dynamic: return std::nullopt;
    }
    return std::nullopt;
}

const std::array<Supertonic3Voice, 10>& Supertonic3Voice::allCases() {
    static const std::array<Supertonic3Voice, 10> all{f1, f2, f3, f4, f5, m1, m2, m3, m4, m5};
    return all;
}

std::string Supertonic3Voice::rawValue() const {
    const int i = int(value_);
    return std::string(1, i < 5 ? 'F' : 'M') + std::to_string(i % 5 + 1);
}

std::string Supertonic3Voice::fileName() const { return "voice_styles/" + rawValue() + ".json"; }

std::optional<Supertonic3Voice> Supertonic3Voice::fromRawValue(std::string_view raw) {
    for (auto v : allCases())
        if (v.rawValue() == raw) return v;
    return std::nullopt;
}

std::optional<Supertonic3Voice> Supertonic3Voice::fromName(std::string_view name) {
    return fromRawValue(text::toUpper(name));
}

Supertonic3VoiceStyleData Supertonic3VoiceStyleData::decode(std::string_view text) {
    const Json root = parseJson(text);
    Supertonic3VoiceStyleData out;
    out.styleTtl = component(root, "style_ttl");
    out.styleDp = component(root, "style_dp");
    return out;
}

std::string Supertonic3VoiceStyleData::encode() const {
    OrderedJson out;
    out["style_ttl"] = encodeComponent(styleTtl);
    out["style_dp"] = encodeComponent(styleDp);
    return out.dump();
}

Supertonic3VoiceStyle Supertonic3VoiceStyle::load(const std::filesystem::path& url) {
    const std::string path = url.string();
    std::string bytes;
    try {
        bytes = readFile(url);
    } catch (const std::exception& e) {
        throw Supertonic3Error::voiceStyleLoadFailed(path, e.what());
    }
    Supertonic3VoiceStyleData data;
    try {
        data = Supertonic3VoiceStyleData::decode(bytes);
    } catch (const std::exception& e) {
        throw Supertonic3Error::voiceStyleLoadFailed(path, std::string("decode: ") + e.what());
    }
    if (data.styleTtl.dims != expectedTtlDims())
        throw Supertonic3Error::voiceStyleShapeMismatch("style_ttl", expectedTtlDims(), data.styleTtl.dims);
    if (data.styleDp.dims != expectedDpDims())
        throw Supertonic3Error::voiceStyleShapeMismatch("style_dp", expectedDpDims(), data.styleDp.dims);
    Supertonic3VoiceStyle style;
    style.name = url.filename().replace_extension().string();
    style.ttlValues = flatten(data.styleTtl.data, data.styleTtl.dims);
    style.ttlDims = data.styleTtl.dims;
    style.dpValues = flatten(data.styleDp.data, data.styleDp.dims);
    style.dpDims = data.styleDp.dims;
    return style;
}

}  // namespace zov::speech
