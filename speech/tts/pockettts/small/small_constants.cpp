#include "speech/tts/pockettts/small/small_constants.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "platform/base/outside_input.hpp"
#include "platform/base/util.hpp"
#include "platform/coreml/described_memory.hpp"
#include "platform/coreml/model.hpp"
#include "platform/text/text.hpp"
#include "speech/tts/pockettts/constants_loader.hpp"
#include "speech/tts/pockettts/types.hpp"

namespace zov::speech {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;
using PocketTtsConstantsLoader::LoadError;

namespace {

struct PackRow {
    PocketTtsSmallModel model;
    const char* raw;
    const char* subdirectory;
    const char* voice;
    std::vector<const char*> aliases;
};

const std::vector<PackRow>& packs() {
    static const std::vector<PackRow> rows = {
        {PocketTtsSmallModel::english18m, "english_18m_2026-10", "v4/english_18m_2026-10", "alba", {"18m", "english-18m"}},
        {PocketTtsSmallModel::english18mRefl, "english_18m_refl_2026-10", "v4/english_18m_refl_2026-10", "alba",
         {"18m-refl", "english-18m-refl"}},
        {PocketTtsSmallModel::english7m, "english_7m_2026-10", "v4/english_7m_2026-10", "alba", {"7m", "english-7m"}},
        {PocketTtsSmallModel::english7mRefl, "english_7m_refl_2026-10", "v4/english_7m_refl_2026-10", "alba",
         {"7m-refl", "english-7m-refl"}},
        {PocketTtsSmallModel::english2m, "english_2m_2026-10", "v4/english_2m_2026-10", "alba", {"2m", "english-2m"}},
        {PocketTtsSmallModel::english2mRefl, "english_2m_refl_2026-10", "v4/english_2m_refl_2026-10", "alba",
         {"2m-refl", "english-2m-refl"}},
        {PocketTtsSmallModel::tivra31m, "tivra-31m-en", "tivra/tivra-31m-en", "default",
         {"tivra", "tivra-31m", "tivra31m", "tivra-31m-en"}},
    };
    return rows;
}

const PackRow& row(PocketTtsSmallModel model) {
    for (const auto& r : packs())
        if (r.model == model) return r;
    return packs().front();
}

// ---- JSON fields ----

const Json& member(const Json& object, const char* key, const char* file) {
    auto it = object.find(key);
    if (it == object.end()) throw zov::Error(std::string(file) + ": key \"" + key + "\" missing");
    return *it;
}

[[noreturn]] void wrongType(const char* key, const char* file, const char* kind) {
    throw zov::Error(std::string(file) + ": \"" + key + "\" is not " + kind);
}

std::int64_t integerOf(const Json& v, const char* key, const char* file) {
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) wrongType(key, file, "an integer in range");
        return static_cast<std::int64_t>(u);
    }
    if (!v.is_number_integer()) wrongType(key, file, "an integer");
    return v.get<std::int64_t>();
}
std::int64_t integer(const Json& o, const char* key, const char* file) { return integerOf(member(o, key, file), key, file); }
double number(const Json& o, const char* key, const char* file) {
    const Json& v = member(o, key, file);
    if (!v.is_number()) wrongType(key, file, "a number");
    return v.get<double>();
}
std::string text(const Json& o, const char* key, const char* file) {
    const Json& v = member(o, key, file);
    if (!v.is_string()) wrongType(key, file, "a text");
    return v.get<std::string>();
}
bool boolean(const Json& o, const char* key, const char* file) {
    const Json& v = member(o, key, file);
    if (!v.is_boolean()) wrongType(key, file, "a boolean");
    return v.get<bool>();
}
template <class F>
auto optionalOf(const Json& o, const char* key, F&& read) -> std::optional<decltype(read(o, key))> {
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return std::nullopt;
    return read(o, key);
}

std::map<std::string, std::vector<std::int64_t>> shapes(const Json& o, const char* key, const char* file) {
    const Json& v = member(o, key, file);
    if (!v.is_object()) wrongType(key, file, "an object of shapes");
    std::map<std::string, std::vector<std::int64_t>> out;
    for (const auto& [name, shape] : v.items()) {
        if (!shape.is_array()) wrongType(key, file, "an object of shapes");
        std::vector<std::int64_t> dims;
        for (const auto& d : shape) dims.push_back(integerOf(d, key, file));
        out[name] = std::move(dims);
    }
    return out;
}

Json parse(std::string_view json, const char* file) {
    if (auto deep = jsonNestingProblem(json, file)) throw zov::Error(*deep);
    try {
        Json j = Json::parse(json);
        if (!j.is_object()) throw zov::Error(std::string(file) + ": not a JSON object");
        return j;
    } catch (const Json::exception& e) {
        throw zov::Error(std::string(file) + ": " + e.what());
    }
}

// ---- Float files ----

std::vector<float> floatsOf(const std::string& bytes) {
    std::vector<float> out(bytes.size() / 4);
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

std::vector<float> exactFloats(const fs::path& file, std::int64_t expected) {
    if (!fs::exists(file)) throw LoadError::fileNotFound(file.filename().string());
    auto values = floatsOf(readFile(file));
    if (static_cast<std::int64_t>(values.size()) != expected)
        throw LoadError::invalidSize(file.filename().string(), expected, static_cast<std::int64_t>(values.size()));
    return values;
}

std::vector<float> rowsOfFloats(const fs::path& file, std::int64_t width) {
    auto values = floatsOf(readFile(file));
    const auto count = static_cast<std::int64_t>(values.size());
    if (count == 0 || width <= 0 || count % width != 0)
        throw LoadError::invalidSize(file.filename().string(), width, count);
    return values;
}

std::string shapeText(const std::vector<std::int64_t>& shape) {
    std::string out = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) out += (i ? ", " : "") + std::to_string(shape[i]);
    return out + "]";
}

std::string withoutSlashes(std::string_view name) {
    std::string out;
    for (char c : name)
        if (c != '/') out += c;
    return out;
}

// What one file alone sizes, within the bound, else processingFailed naming it.
template <class Describe>
void withinTheBound(const fs::path& file, Describe describe) {
    try {
        platform::coreml::DescribedMemory memory(file.string());
        describe(memory);
    } catch (const platform::coreml::MLModelDescriptionError& e) {
        throw PocketTTSError::processingFailed(e.what());
    }
}

// Sizes the engine multiplies: each above 0 and their products far from overflow.
void checkSizes(const PocketTtsSmallArch& a, const PocketTtsSmallStateInfo& s) {
    const std::pair<const char*, std::int64_t> positive[] = {
        {"d_model", a.dModel},     {"num_kv_heads", a.numKvHeads}, {"head_dim", a.headDim},
        {"ldim", a.ldim},          {"text_vocab", a.textVocab},    {"sample_rate", a.sampleRate},
        {"frame_size", a.frameSize},
    };
    for (const auto& [key, value] : positive)
        if (value <= 0)
            throw PocketTTSError::processingFailed("arch.json: " + std::string(key) + " is " + std::to_string(value) +
                                                   ", expected above 0");
    if (a.numLayers < 0)
        throw PocketTTSError::processingFailed("arch.json: num_layers is " + std::to_string(a.numLayers) +
                                               ", expected 0 or more");
    constexpr std::int64_t limit = std::int64_t{1} << 40;  // values in one table or buffer
    const auto within = [](std::optional<std::int64_t> n) { return n && *n < limit; };
    if (!within(checkedProduct({a.textVocab, a.dModel})) ||
        !within(checkedProduct({s.kvCacheLen, a.numKvHeads, a.headDim})) ||
        !within(checkedProduct({s.condPrefillTMax, a.dModel})) || a.ldim >= limit || a.frameSize >= limit ||
        a.numLayers >= (1 << 20))
        throw PocketTTSError::processingFailed("arch.json and pocket_state.json describe tables too large to hold");
}

// Everything arch.json and pocket_state.json size, added to one account
// charged to each in turn: a frame of audio and its fade-in, the phase input,
// the Mimi state (fp16, zeroed before each utterance), the carried
// convolution buffers (float32: the engine's and the model's next ones), the
// conditioning window, and the voice snapshot (fp16 K and V of every layer:
// the cached one, the session's, and one zeroed buffer it starts from).
platform::coreml::DescribedMemory describeMemory(const PocketTtsSmallArch& a, const PocketTtsSmallStateInfo& s,
                                                const fs::path& packFolder) {
    using platform::coreml::MLMultiArrayDataType;
    try {
        platform::coreml::DescribedMemory memory((packFolder / "arch.json").string());
        a.describeMemory(memory);
        memory.chargeTo((packFolder / "pocket_state.json").string());
        s.describeMemory(memory);
        for (const auto& [name, shape] : s.mimiState)
            memory.add("Mimi state \"" + name + "\"", shape, MLMultiArrayDataType::float16);
        for (const auto& [name, shape] : s.mimiConvIO)
            memory.add("carried buffer \"" + name + "\"", shape, MLMultiArrayDataType::float32, 2);
        memory.add("the conditioning window", {s.condPrefillTMax, a.dModel}, MLMultiArrayDataType::float32);
        memory.add("the voice snapshot", {2, a.numLayers, s.kvCacheLen, a.numKvHeads, a.headDim},
                   MLMultiArrayDataType::float16, 2);
        memory.add("a zeroed cache layer", {s.kvCacheLen, a.numKvHeads, a.headDim}, MLMultiArrayDataType::float16);
        return memory;
    } catch (const platform::coreml::MLModelDescriptionError& e) {
        throw PocketTTSError::processingFailed(e.what());
    }
}

}  // namespace

// ---- Packs ----

std::string rawValue(PocketTtsSmallModel model) { return row(model).raw; }
std::string repoSubdirectory(PocketTtsSmallModel model) { return row(model).subdirectory; }
std::string defaultVoice(PocketTtsSmallModel model) { return row(model).voice; }

const std::vector<PocketTtsSmallModel>& allSmallModels() {
    static const std::vector<PocketTtsSmallModel> all = [] {
        std::vector<PocketTtsSmallModel> out;
        for (const auto& r : packs()) out.push_back(r.model);
        return out;
    }();
    return all;
}

std::optional<PocketTtsSmallModel> smallModelFromRawValue(std::string_view raw) {
    for (const auto& r : packs())
        if (raw == r.raw) return r.model;
    return std::nullopt;
}

std::optional<PocketTtsSmallModel> smallModelFromName(std::string_view name) {
    std::string lower = text::toLower(name);
    if (auto exact = smallModelFromRawValue(lower)) return exact;
    std::replace(lower.begin(), lower.end(), '_', '-');
    for (const auto& r : packs())
        for (const char* alias : r.aliases)
            if (lower == alias) return r.model;
    return std::nullopt;
}

std::string rawValue(PocketTtsSmallMimiPrecision precision) {
    return precision == PocketTtsSmallMimiPrecision::fp32 ? "fp32" : "fp16-fused";
}
std::string caseName(PocketTtsSmallMimiPrecision precision) {
    return precision == PocketTtsSmallMimiPrecision::fp32 ? "fp32" : "fp16Fused";
}
std::optional<PocketTtsSmallMimiPrecision> smallMimiPrecisionFromRawValue(std::string_view raw) {
    if (raw == "fp32") return PocketTtsSmallMimiPrecision::fp32;
    if (raw == "fp16-fused") return PocketTtsSmallMimiPrecision::fp16Fused;
    return std::nullopt;
}

// ---- Architecture ----

PocketTtsSmallArch PocketTtsSmallArch::decode(std::string_view json) {
    constexpr const char* F = "arch.json";
    const Json o = parse(json, F);
    PocketTtsSmallArch a;
    a.modelId = text(o, "model_id", F);
    a.dModel = integer(o, "d_model", F);
    a.numLayers = integer(o, "num_layers", F);
    a.numHeads = integer(o, "num_heads", F);
    a.numKvHeads = integer(o, "num_kv_heads", F);
    a.headDim = integer(o, "head_dim", F);
    a.attnDim = integer(o, "attn_dim", F);
    a.kvDim = integer(o, "kv_dim", F);
    a.ffDim = integer(o, "ff_dim", F);
    a.zDim = integer(o, "z_dim", F);
    a.ldim = integer(o, "ldim", F);
    a.flowType = text(o, "flow_type", F);
    a.ropeMaxPeriod = number(o, "rope_max_period", F);
    a.eosThreshold = static_cast<float>(number(o, "eos_threshold", F));
    a.temperature = static_cast<float>(number(o, "temperature", F));
    a.minFramesBeforeEos = integer(o, "min_frames_before_eos", F);
    a.textVocab = integer(o, "text_vocab", F);
    a.textRank = optionalOf(o, "text_rank", [&](const Json& j, const char* k) { return integer(j, k, F); });
    a.insertBosBeforeVoice = boolean(o, "insert_bos_before_voice", F);
    a.sampleRate = integer(o, "sample_rate", F);
    a.frameSize = integer(o, "frame_size", F);
    a.upsampleStride = integer(o, "upsample_stride", F);
    a.mimiDecoderDim = integer(o, "mimi_decoder_dim", F);
    a.mimiDecoderLayers = integer(o, "mimi_decoder_layers", F);
    a.mimiDecoderHeads = integer(o, "mimi_decoder_heads", F);
    a.mimiDecoderHeadDim = integer(o, "mimi_decoder_head_dim", F);
    a.mimiDecoderContext = integer(o, "mimi_decoder_context", F);
    a.eosTailExtra = optionalOf(o, "eos_tail_extra", [&](const Json& j, const char* k) { return integer(j, k, F); });
    a.fadeIn = optionalOf(o, "fade_in", [&](const Json& j, const char* k) { return boolean(j, k, F); });
    a.fadeInMs = optionalOf(o, "fade_in_ms", [&](const Json& j, const char* k) { return number(j, k, F); });
    a.fadeInShape = optionalOf(o, "fade_in_shape", [&](const Json& j, const char* k) { return text(j, k, F); });
    return a;
}

std::string PocketTtsSmallArch::encode() const {
    OrderedJson o;
    o["model_id"] = modelId;
    o["d_model"] = dModel;
    o["num_layers"] = numLayers;
    o["num_heads"] = numHeads;
    o["num_kv_heads"] = numKvHeads;
    o["head_dim"] = headDim;
    o["attn_dim"] = attnDim;
    o["kv_dim"] = kvDim;
    o["ff_dim"] = ffDim;
    o["z_dim"] = zDim;
    o["ldim"] = ldim;
    o["flow_type"] = flowType;
    o["rope_max_period"] = ropeMaxPeriod;
    o["eos_threshold"] = eosThreshold;
    o["temperature"] = temperature;
    o["min_frames_before_eos"] = minFramesBeforeEos;
    o["text_vocab"] = textVocab;
    if (textRank) o["text_rank"] = *textRank;
    o["insert_bos_before_voice"] = insertBosBeforeVoice;
    o["sample_rate"] = sampleRate;
    o["frame_size"] = frameSize;
    o["upsample_stride"] = upsampleStride;
    o["mimi_decoder_dim"] = mimiDecoderDim;
    o["mimi_decoder_layers"] = mimiDecoderLayers;
    o["mimi_decoder_heads"] = mimiDecoderHeads;
    o["mimi_decoder_head_dim"] = mimiDecoderHeadDim;
    o["mimi_decoder_context"] = mimiDecoderContext;
    if (eosTailExtra) o["eos_tail_extra"] = *eosTailExtra;
    if (fadeIn) o["fade_in"] = *fadeIn;
    if (fadeInMs) o["fade_in_ms"] = *fadeInMs;
    if (fadeInShape) o["fade_in_shape"] = *fadeInShape;
    return o.dump();
}

PocketTtsSmallArch PocketTtsSmallArch::load(const fs::path& packFolder) {
    const fs::path file = packFolder / "arch.json";
    if (!fs::exists(file)) throw PocketTTSError::modelNotFound("arch.json missing in " + packFolder.string());
    auto arch = decode(readFile(file));
    withinTheBound(file, [&](auto& memory) { arch.describeMemory(memory); });
    return arch;
}

std::int64_t PocketTtsSmallArch::fadeInLength() const {
    if (!fadeIn.value_or(false) || !fadeInMs || !(*fadeInMs > 0)) return 0;
    const double n = *fadeInMs * static_cast<double>(sampleRate) / 1000.0;
    // A length beyond any frame is capped by the frame anyway.
    const std::int64_t samples = n >= static_cast<double>(frameSize) ? frameSize : static_cast<std::int64_t>(n);
    return std::max<std::int64_t>(std::min(frameSize, samples), 0);
}

platform::coreml::HeldVector<float> PocketTtsSmallArch::fadeInRamp(platform::coreml::HeldAllocator<float> allocator) const {
    const std::int64_t k = fadeInLength();
    platform::coreml::HeldVector<float> ramp(std::move(allocator));
    if (k <= 0) return ramp;
    const bool cosine = fadeInShape && *fadeInShape == "cosine";
    const float pi = std::bit_cast<float>(0x40490FDAu);
    ramp.resize(static_cast<std::size_t>(k));
    for (std::int64_t i = 0; i < k; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(k);
        ramp[static_cast<std::size_t>(i)] = cosine ? (1.0f - std::cos(t * pi)) * 0.5f : t;
    }
    return ramp;
}

void PocketTtsSmallArch::describeMemory(platform::coreml::DescribedMemory& memory) const {
    using platform::coreml::MLMultiArrayDataType;
    // The decoder's output, the frame read from it, and the frame on its way out.
    memory.add("a frame of audio (\"frame_size\")", {std::max<std::int64_t>(frameSize, 0)}, MLMultiArrayDataType::float32, 3);
    memory.add("the fade-in ramp (\"frame_size\", \"fade_in_ms\")", {fadeInLength()}, MLMultiArrayDataType::float32);
}

// ---- State layout ----

PocketTtsSmallStateInfo PocketTtsSmallStateInfo::decode(std::string_view json) {
    constexpr const char* F = "pocket_state.json";
    const Json o = parse(json, F);
    PocketTtsSmallStateInfo s;
    const Json& functions = member(o, "functions", F);
    if (!functions.is_array()) wrongType("functions", F, "a list of texts");
    for (const auto& f : functions) {
        if (!f.is_string()) wrongType("functions", F, "a list of texts");
        s.functions.push_back(f.get<std::string>());
    }
    s.kvCacheLen = integer(o, "kv_cache_len", F);
    s.condPrefillTMax = integer(o, "cond_prefill_t_max", F);
    s.mimiPhases = integer(o, "mimi_phases", F);
    s.mimiCapacity = integer(o, "mimi_capacity", F);
    s.mimiTokensPerFrame = integer(o, "mimi_tokens_per_frame", F);
    s.mimiConvIO = shapes(o, "mimi_conv_io", F);
    s.mimiState = shapes(o, "mimi_state", F);
    return s;
}

PocketTtsSmallStateInfo PocketTtsSmallStateInfo::load(const fs::path& packFolder) {
    const fs::path file = packFolder / "pocket_state.json";
    if (!fs::exists(file)) throw PocketTTSError::modelNotFound("pocket_state.json missing in " + packFolder.string());
    auto s = decode(readFile(file));
    // A capacity of 0 would leave no phase cycle, so it is refused with the rest.
    const bool consistent = s.mimiTokensPerFrame > 0 && s.mimiCapacity > 0 &&
                            s.mimiCapacity % s.mimiTokensPerFrame == 0 &&
                            s.mimiPhases / 2 == s.mimiCapacity / s.mimiTokensPerFrame && s.mimiPhases % 2 == 0 &&
                            s.kvCacheLen > 0 && s.condPrefillTMax > 0;
    if (!consistent)
        throw PocketTTSError::processingFailed(
            "pocket_state.json is inconsistent: capacity " + std::to_string(s.mimiCapacity) + ", tokens/frame " +
            std::to_string(s.mimiTokensPerFrame) + ", phases " + std::to_string(s.mimiPhases) + ", L " +
            std::to_string(s.kvCacheLen));
    withinTheBound(file, [&](auto& memory) { s.describeMemory(memory); });
    return s;
}

bool PocketTtsSmallStateInfo::hasFusedGenerateDecode() const {
    return std::find(functions.begin(), functions.end(), "generate_decode") != functions.end();
}

void PocketTtsSmallStateInfo::describeMemory(platform::coreml::DescribedMemory& memory) const {
    memory.add("input \"phase\" (\"mimi_phases\")", {1, std::max<std::int64_t>(mimiPhases, 0)}, platform::coreml::MLMultiArrayDataType::float32);
}

std::int64_t PocketTtsSmallStateInfo::mimiPhase(std::int64_t frame) const {
    const std::int64_t p = mimiTokensPerFrame > 0 ? mimiCapacity / mimiTokensPerFrame : 0;
    if (p <= 0) return frame;  // no cycle: out of range for any frame but the first ones
    return frame < p ? frame : p + frame % p;
}

// ---- Constants ----

PocketTtsSmallConstants PocketTtsSmallConstants::load(const fs::path& packFolder) {
    auto arch = PocketTtsSmallArch::load(packFolder);
    auto state = PocketTtsSmallStateInfo::load(packFolder);
    checkSizes(arch, state);
    auto memory = describeMemory(arch, state, packFolder);
    const fs::path c = packFolder / "constants_bin";
    PocketTtsSmallConstants out;
    out.memory_ = std::move(memory);
    out.bosEmbedding_ = std::make_shared<const std::vector<float>>(exactFloats(c / "bos_emb.bin", arch.ldim));
    out.textEmbedTable_ =
        std::make_shared<const std::vector<float>>(exactFloats(c / "text_embed_table.bin", arch.textVocab * arch.dModel));
    out.bosBeforeVoice_ = std::make_shared<const std::vector<float>>(
        fs::exists(c / "bos_before_voice.bin") ? exactFloats(c / "bos_before_voice.bin", arch.dModel)
                                               : std::vector<float>{});
    out.speakerProjWeight_ = std::make_shared<const std::vector<float>>(
        fs::exists(c / "speaker_proj_weight.bin") ? rowsOfFloats(c / "speaker_proj_weight.bin", arch.dModel)
                                                  : std::vector<float>{});
    if (!fs::exists(c / "tokenizer.model")) throw LoadError::fileNotFound("tokenizer.model");
    out.tokenizer_ = std::make_shared<const SentencePieceTokenizer>(readFile(c / "tokenizer.model"));
    out.arch_ = std::make_shared<const PocketTtsSmallArch>(std::move(arch));
    out.state_ = std::make_shared<const PocketTtsSmallStateInfo>(std::move(state));
    out.constantsBinDirectory_ = c;
    out.voicesDirectory_ = packFolder / "voices";
    return out;
}

std::vector<std::string> PocketTtsSmallConstants::voiceNames() const {
    std::set<std::string> names;  // byte order of UTF-8 is code-point order
    for (const fs::path& folder : {constantsBinDirectory_, voicesDirectory_}) {
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            constexpr std::string_view suffix = ".safetensors";
            if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                names.insert(name.substr(0, name.size() - suffix.size()));
        }
    }
    return {names.begin(), names.end()};
}

bool PocketTtsSmallConstants::hasKVSnapshot(std::string_view voice) const {
    std::error_code ec;
    return fs::exists(constantsBinDirectory_ / (withoutSlashes(voice) + ".safetensors"), ec);
}

PocketTtsSmallVoice PocketTtsSmallConstants::loadVoice(std::string_view voice) const {
    const std::string label = withoutSlashes(voice);
    const fs::path file = constantsBinDirectory_ / (label + ".safetensors");
    if (!fs::exists(file)) throw LoadError::fileNotFound(label + ".safetensors");
    const std::string bytes = readFile(file);
    const auto tensors = PocketTtsConstantsLoader::parseSafetensors(bytes, label);
    const PocketTtsSmallArch& a = arch();
    PocketTtsSmallVoice out{label, {}, {}, 0};
    std::optional<std::int64_t> first;
    const std::string L = label + ".safetensors";
    for (std::int64_t i = 0; i < a.numLayers; ++i) {
        const std::string stem = "transformer.layers." + std::to_string(i) + ".self_attn/";
        auto cache = tensors.find(stem + "cache");
        auto offset = tensors.find(stem + "offset");
        if (cache == tensors.end() || offset == tensors.end())
            throw LoadError::malformed(L + ": missing layer " + std::to_string(i));
        const auto& t = cache->second;
        const auto& shape = t.shape;
        if (t.dtype != "F32" || shape.size() != 5 || shape[0] != 2 || shape[1] != 1 || shape[2] < 0 ||
            shape[3] != a.numKvHeads || shape[4] != a.headDim)
            throw LoadError::malformed(L + ": layer " + std::to_string(i) + " cache shape " + shapeText(shape) +
                                       " does not match [2,1,n," + std::to_string(a.numKvHeads) + "," +
                                       std::to_string(a.headDim) + "] F32");
        const std::int64_t n = shape[2];
        const __int128 expected = __int128{8} * n * a.numKvHeads * a.headDim;
        const std::int64_t expectedBytes =
            expected > std::numeric_limits<std::int64_t>::max() ? std::numeric_limits<std::int64_t>::max()
                                                                : static_cast<std::int64_t>(expected);
        if (t.byteCount != expected)
            throw LoadError::invalidSize(L + " layer " + std::to_string(i) + " cache", expectedBytes, t.byteCount);
        const auto& o = offset->second;
        if (o.dtype != "I64" || o.byteCount < 8)
            throw LoadError::malformed(L + ": layer " + std::to_string(i) + " offset is not an I64 scalar");
        std::int64_t value = 0;
        std::memcpy(&value, bytes.data() + o.byteOffset, 8);
        if (value != n)
            throw LoadError::malformed(L + ": layer " + std::to_string(i) + " offset " + std::to_string(value) +
                                       " != cache length " + std::to_string(n));
        if (first && *first != n) throw LoadError::malformed(L + ": layers differ in length");
        first = n;
        const auto half = static_cast<std::size_t>(t.byteCount / 8);
        std::vector<float> k(half), v(half);
        if (half) {
            std::memcpy(k.data(), bytes.data() + t.byteOffset, half * 4);
            std::memcpy(v.data(), bytes.data() + t.byteOffset + static_cast<std::int64_t>(half) * 4, half * 4);
        }
        out.kLayers.push_back(std::move(k));
        out.vLayers.push_back(std::move(v));
    }
    out.promptLength = first.value_or(0);
    return out;
}

PocketTtsSmallVoiceConditioning PocketTtsSmallConstants::loadVoiceConditioning(std::string_view voice) const {
    const std::string label = withoutSlashes(voice);
    const std::string L = "voices/" + label + ".safetensors";
    const fs::path file = voicesDirectory_ / (label + ".safetensors");
    if (!fs::exists(file)) throw LoadError::fileNotFound(L);
    const std::string bytes = readFile(file);
    const auto tensors = PocketTtsConstantsLoader::parseSafetensors(bytes, label);
    auto it = tensors.find("emb");
    if (it == tensors.end() && tensors.size() == 1) it = tensors.begin();
    if (it == tensors.end()) throw LoadError::malformed(L + ": no emb tensor");
    const auto& t = it->second;
    const std::int64_t d = arch().dModel;
    if (t.dtype != "F32" || t.shape.empty() || t.shape.back() != d || t.byteCount % (4 * d) != 0)
        throw LoadError::malformed(L + ": emb " + shapeText(t.shape) + " " + t.dtype + ", expected [..., " +
                                   std::to_string(d) + "] F32");
    PocketTtsSmallVoiceConditioning out;
    out.rows.resize(static_cast<std::size_t>(t.byteCount / 4));
    if (!out.rows.empty()) std::memcpy(out.rows.data(), bytes.data() + t.byteOffset, out.rows.size() * 4);
    out.count = static_cast<std::int64_t>(out.rows.size()) / d;
    return out;
}

std::vector<float> PocketTtsSmallConstants::embed(const std::vector<std::int64_t>& ids) const {
    const std::int64_t d = arch().dModel;
    const std::int64_t rows = arch().textVocab;
    const auto& table = textEmbedTable();
    std::vector<float> out;
    out.reserve(ids.size() * static_cast<std::size_t>(d));
    for (std::int64_t id : ids) {
        const std::int64_t r = std::clamp<std::int64_t>(id, 0, rows - 1);
        const auto begin = table.begin() + static_cast<std::ptrdiff_t>(r * d);
        out.insert(out.end(), begin, begin + static_cast<std::ptrdiff_t>(d));
    }
    return out;
}

}  // namespace zov::speech
