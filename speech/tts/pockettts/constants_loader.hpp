#pragma once
// Reads a language pack's constants, tokenizer and snapshot voices from its
// "constants_bin" folder, and the safetensors files the voices come in.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.hpp"
#include "speech/tts/pockettts/voice_data.hpp"

namespace zov::speech::PocketTtsConstantsLoader {

struct SafetensorsTensor {
    std::string dtype;
    std::vector<std::int64_t> shape;
    std::int64_t byteOffset = 0;  // from the start of the file
    std::int64_t byteCount = 0;
    bool operator==(const SafetensorsTensor&) const = default;
};

class LoadError : public zov::Error {
public:
    enum class Case { fileNotFound, invalidSize, malformed, tokenizerLoadFailed };

    static LoadError fileNotFound(const std::string& text) { return {Case::fileNotFound, text, 0, 0}; }
    static LoadError invalidSize(const std::string& text, std::int64_t expected, std::int64_t actual) {
        return {Case::invalidSize, text, expected, actual};
    }
    static LoadError malformed(const std::string& text) { return {Case::malformed, text, 0, 0}; }
    static LoadError tokenizerLoadFailed(const std::string& text) { return {Case::tokenizerLoadFailed, text, 0, 0}; }

    Case kind() const { return kind_; }
    const std::string& text() const { return text_; }
    std::int64_t expected() const { return expected_; }
    std::int64_t actual() const { return actual_; }

private:
    LoadError(Case kind, const std::string& text, std::int64_t expected, std::int64_t actual)
        : zov::Error(text), kind_(kind), text_(text), expected_(expected), actual_(actual) {}
    Case kind_;
    std::string text_;
    std::int64_t expected_;
    std::int64_t actual_;
};

// Keeps letters, numbers and "_" only, so a name can never leave the folder.
std::string cleanVoiceName(std::string_view name);

std::map<std::string, SafetensorsTensor> parseSafetensors(std::string_view bytes, const std::string& fileLabel);

PocketTtsConstantsBundle load(const std::filesystem::path& languageFolder);
PocketTtsVoiceData loadVoice(const std::string& voiceName, const std::filesystem::path& languageFolder);
std::optional<std::vector<float>> loadBosBeforeVoiceIfPresent(const std::filesystem::path& constantsFolder);
PocketTtsVoiceCacheSnapshot loadVoiceSnapshot(const std::filesystem::path& file, const std::string& voiceName);
// The snapshot of a voice file already in memory (checked before it is written).
PocketTtsVoiceCacheSnapshot parseVoiceSnapshot(std::string_view bytes, const std::string& voiceName);

}  // namespace zov::speech::PocketTtsConstantsLoader
