#include "speech/tts/frontend/tts_shared.hpp"

#include <initializer_list>
#include <system_error>

#include "platform/base/util.hpp"
#include "platform/text/text.hpp"

namespace zov::speech {

namespace fs = std::filesystem;

fs::path TtsCacheDirectory::ensure() {
    const fs::path root = homeDirectory() / ".cache" / "pexlaaudio";
    std::error_code ec;
    if (fs::exists(fs::symlink_status(root, ec))) return root;
    fs::create_directories(root);  // throws the file system's error
    return root;
}

namespace {
std::string describe(TTSError::Kind kind, const std::string& text) {
    switch (kind) {
        case TTSError::Kind::downloadFailed: return "Download failed: " + text;
        case TTSError::Kind::corruptedModel: return "Model " + text + " is corrupted";
        case TTSError::Kind::modelNotFound: return "Model " + text + " not found";
        case TTSError::Kind::processingFailed: return "Processing failed: " + text;
    }
    return text;
}

struct PresetRow {
    TtsComputeUnitPreset::Value value;
    std::string_view raw;
    std::string_view cli;
    std::initializer_list<std::string_view> accepted;
};

const PresetRow kPresetRows[] = {
    {TtsComputeUnitPreset::default_, "default", "default", {"default"}},
    {TtsComputeUnitPreset::allAne, "allAne", "all-ane", {"all-ane", "ane", "neural-engine"}},
    {TtsComputeUnitPreset::cpuAndGpu, "cpuAndGpu", "cpu-and-gpu", {"cpu-and-gpu", "cpuandgpu", "gpu"}},
    {TtsComputeUnitPreset::cpuOnly, "cpuOnly", "cpu-only", {"cpu-only", "cpu", "cpuonly"}},
    {TtsComputeUnitPreset::aneTailGpu, "aneTailGpu", "ane-tail-gpu", {"ane-tail-gpu", "anetailgpu", "m5"}},
};

const PresetRow& rowOf(TtsComputeUnitPreset::Value v) { return kPresetRows[static_cast<int>(v)]; }
}  // namespace

TTSError::TTSError(Kind kind, std::string text)
    : zov::Error(describe(kind, text)), kind_(kind), text_(std::move(text)) {}

const std::array<TtsComputeUnitPreset, 5>& TtsComputeUnitPreset::allCases() {
    static const std::array<TtsComputeUnitPreset, 5> cases = {default_, allAne, cpuAndGpu, cpuOnly, aneTailGpu};
    return cases;
}

std::optional<TtsComputeUnitPreset> TtsComputeUnitPreset::fromRawValue(std::string_view rawValue) {
    for (const PresetRow& row : kPresetRows)
        if (row.raw == rawValue) return TtsComputeUnitPreset(row.value);
    return std::nullopt;
}

std::optional<TtsComputeUnitPreset> TtsComputeUnitPreset::fromCliValue(std::string_view word) {
    const std::string lowered = text::toLower(word);
    for (const PresetRow& row : kPresetRows)
        for (std::string_view accepted : row.accepted)
            if (accepted == lowered) return TtsComputeUnitPreset(row.value);
    return std::nullopt;
}

std::string_view TtsComputeUnitPreset::rawValue() const { return rowOf(value_).raw; }
std::string_view TtsComputeUnitPreset::cliValue() const { return rowOf(value_).cli; }

std::optional<platform::coreml::MLComputeUnits> TtsComputeUnitPreset::uniformUnits() const {
    using platform::coreml::MLComputeUnits;
    switch (value_) {
        case allAne: return MLComputeUnits::cpuAndNeuralEngine;
        case cpuAndGpu: return MLComputeUnits::cpuAndGPU;
        case cpuOnly: return MLComputeUnits::cpuOnly;
        case default_:
        case aneTailGpu: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace zov::speech
