#include "speech/tts/chatterbox/tables.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>

#include <nlohmann/json.hpp>

#include "platform/base/error.hpp"
#include "platform/coreml/float16.hpp"
#include "speech/tts/chatterbox/constants.hpp"

namespace zov::speech {

namespace {

[[noreturn]] void tablesMalformed(const std::string& text) { throw ChatterboxError::malformedAsset(text); }

bool nonNegativeInt(const nlohmann::json& v, std::int64_t& out) {
    if (v.is_number_unsigned()) {
        if (v.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return false;
        out = std::int64_t(v.get<std::uint64_t>());
        return true;
    }
    if (v.is_number_integer()) {
        out = v.get<std::int64_t>();
        return out >= 0;
    }
    return false;
}

}  // namespace

namespace {
// The whole file in one allocation (the tables run to tens of megabytes).
std::string readWhole(const std::filesystem::path& url) {
    std::ifstream in(url, std::ios::binary | std::ios::ate);
    if (!in) throw zov::Error("cannot read " + url.string());
    const std::streamoff size = in.tellg();
    std::string data(static_cast<std::size_t>(std::max<std::streamoff>(size, 0)), '\0');
    in.seekg(0);
    if (!in.read(data.data(), std::streamsize(data.size()))) throw zov::Error("cannot read " + url.string());
    return data;
}
}  // namespace

SafetensorsFile::SafetensorsFile(const std::filesystem::path& url) {
    data_ = readWhole(url);
    const std::string fileName = url.filename().string();
    if (data_.size() < 8) tablesMalformed(fileName + ": truncated header");
    std::uint64_t raw = 0;
    for (int i = 7; i >= 0; --i) raw = (raw << 8) | static_cast<unsigned char>(data_[std::size_t(i)]);
    const auto n = static_cast<std::int64_t>(raw);
    if (n < 0 || n > std::int64_t(data_.size()) - 8) tablesMalformed(fileName + ": bad JSON header");
    const auto header = nlohmann::json::parse(data_.begin() + 8, data_.begin() + 8 + n);  // parse errors pass through
    if (!header.is_object()) tablesMalformed(fileName + ": bad JSON header");
    const std::int64_t dataSize = std::int64_t(data_.size()) - (8 + n);
    for (const auto& [key, value] : header.items()) {
        if (key == "__metadata__") continue;
        const auto bad = [&, &key = key] { tablesMalformed(fileName + ": entry " + key); };
        if (!value.is_object()) bad();
        const auto dtype = value.find("dtype");
        const auto shape = value.find("shape");
        const auto offsets = value.find("data_offsets");
        if (dtype == value.end() || !dtype->is_string() || shape == value.end() || !shape->is_array() ||
            offsets == value.end() || !offsets->is_array() || offsets->size() != 2)
            bad();
        Entry e;
        e.dtype = dtype->get<std::string>();
        for (const auto& d : *shape) {
            std::int64_t v = 0;
            if (!nonNegativeInt(d, v)) bad();
            e.shape.push_back(v);
        }
        if (!nonNegativeInt((*offsets)[0], e.begin) || !nonNegativeInt((*offsets)[1], e.end) || e.begin > e.end ||
            e.end > dataSize)
            bad();
        entries_[key] = std::move(e);
    }
    dataStart_ = 8 + n;
}

const SafetensorsFile::Entry& SafetensorsFile::entry(const std::string& name) const {
    const auto it = entries_.find(name);
    if (it == entries_.end()) tablesMalformed("missing tensor '" + name + "'");
    return it->second;
}

std::vector<float> SafetensorsFile::floatValues(const std::string& name) const {
    const Entry& e = entry(name);
    const std::int64_t bytes = e.end - e.begin;
    const std::int64_t size = e.dtype == "F32" ? 4 : 2;
    if (bytes % size != 0)
        tablesMalformed("tensor '" + name + "': " + std::to_string(bytes) + " bytes not " + std::to_string(size) +
                  "-aligned");
    std::vector<float> out(std::size_t(bytes / size));
    const unsigned char* p = bytesOf(e);
    if (e.dtype == "F32") {
        if (!out.empty()) std::memcpy(out.data(), p, std::size_t(bytes));  // little-endian host
    } else if (e.dtype == "F16") {
        for (std::size_t i = 0; i < out.size(); ++i) {
            platform::coreml::Float16 h;
            std::memcpy(&h, p + 2 * i, 2);
            out[i] = static_cast<float>(h);
        }
    } else {
        tablesMalformed("tensor '" + name + "': unsupported dtype " + e.dtype);
    }
    return out;
}

std::vector<std::int32_t> SafetensorsFile::int32Values(const std::string& name) const {
    const Entry& e = entry(name);
    if (e.dtype != "I32") tablesMalformed("tensor '" + name + "': expected I32, got " + e.dtype);
    const std::int64_t bytes = e.end - e.begin;
    if (bytes % 4 != 0) tablesMalformed("tensor '" + name + "': " + std::to_string(bytes) + " bytes not 4-aligned");
    std::vector<std::int32_t> out(std::size_t(bytes / 4));
    if (!out.empty()) std::memcpy(out.data(), bytesOf(e), std::size_t(bytes));
    return out;
}

SafetensorsFile::Table SafetensorsFile::table(const std::string& name) const {
    const Entry& e = entry(name);
    const auto overflow = [&] { tablesMalformed("tensor '" + name + "': shape overflow"); };
    constexpr std::int64_t maxV = std::numeric_limits<std::int64_t>::max();
    Table t;
    t.cols = e.shape.empty() ? 1 : e.shape.back();
    t.rows = 1;
    for (std::size_t i = 0; i + 1 < e.shape.size(); ++i) {
        if (e.shape[i] != 0 && t.rows > maxV / e.shape[i]) overflow();
        t.rows *= e.shape[i];
    }
    if (t.cols != 0 && t.rows > maxV / t.cols) overflow();
    t.values = floatValues(name);
    if (std::int64_t(t.values.size()) != t.rows * t.cols) tablesMalformed("tensor '" + name + "' shape/data mismatch");
    return t;
}

ChatterboxTables ChatterboxTables::load(const std::filesystem::path& tablesURL) {
    const SafetensorsFile file(tablesURL);
    ChatterboxTables t;
    t.textEmb = file.table("text_emb");
    t.speechEmb = file.table("speech_emb");
    t.textPos = file.table("text_pos_emb");
    t.speechPos = file.table("speech_pos_emb");
    return t;
}

ChatterboxTables::Voice ChatterboxTables::loadVoice(const std::filesystem::path& voiceURL) {
    const SafetensorsFile file(voiceURL);
    Voice v;
    v.condEmb = file.table("t3_cond_emb");
    v.promptFeat = file.table("prompt_feat");
    v.promptTokens = file.int32Values("prompt_token");
    v.embedding = file.table("embedding").values;
    return v;
}

bool ChatterboxTables::voiceFits(const Voice& voice, std::int64_t condWidth) {
    return voice.condEmb.cols == condWidth && voice.promptFeat.cols == 80 && voice.promptFeat.rows <= 1000 &&
           voice.promptFeat.rows == 2 * std::int64_t(voice.promptTokens.size()) && voice.embedding.size() == 192;
}

void ChatterboxTables::validate(const ChatterboxTables& t, const Voice& voice) {
    namespace C = ChatterboxConstants;
    if (t.textEmb.cols != C::hiddenSize || t.speechEmb.cols != C::hiddenSize || t.textPos.cols != C::hiddenSize ||
        t.speechPos.cols != C::hiddenSize || t.textEmb.rows < C::textVocabSize ||
        t.speechEmb.rows < C::outputVocabSize || t.textPos.rows < C::prefillLength || t.speechPos.rows < C::maxContext)
        tablesMalformed("tables dimensions mismatch");
    if (!voiceFits(voice, C::hiddenSize)) tablesMalformed("voice dimensions mismatch");
}

}  // namespace zov::speech
