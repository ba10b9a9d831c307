#pragma once
// The Chatterbox embedding tables and built-in voice, kept outside the compiled
// models in two safetensors files, and the small reader for that format.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zov::speech {

// Reader of one safetensors file, read whole; every fault is a malformed-asset
// ChatterboxError naming the file or tensor (read and JSON errors pass through).
class SafetensorsFile {
public:
    struct Entry {
        std::string dtype;
        std::vector<std::int64_t> shape;
        std::int64_t begin = 0;  // [begin, end) from dataStart
        std::int64_t end = 0;
    };

    explicit SafetensorsFile(const std::filesystem::path& url);

    const Entry& entry(const std::string& name) const;
    std::vector<float> floatValues(const std::string& name) const;
    std::vector<std::int32_t> int32Values(const std::string& name) const;
    struct Table;
    Table table(const std::string& name) const;

    const std::map<std::string, Entry>& entries() const { return entries_; }
    std::int64_t dataStart() const { return dataStart_; }

private:
    const unsigned char* bytesOf(const Entry& e) const {
        return reinterpret_cast<const unsigned char*>(data_.data()) + dataStart_ + e.begin;
    }
    std::string data_;
    std::map<std::string, Entry> entries_;
    std::int64_t dataStart_ = 0;
};

struct SafetensorsFile::Table {
    std::int64_t rows = 0;
    std::int64_t cols = 0;
    std::vector<float> values;  // rows x cols, row-major
    const float* row(std::int64_t r) const { return values.data() + r * cols; }
};

struct ChatterboxTables {
    using Table = SafetensorsFile::Table;

    struct Voice {
        Table condEmb;
        Table promptFeat;
        std::vector<std::int32_t> promptTokens;
        std::vector<float> embedding;
    };
    struct Nano {
        Table textEmb;
        Table speechEmb;
    };

    Table textEmb;
    Table speechEmb;
    Table textPos;
    Table speechPos;

    static ChatterboxTables load(const std::filesystem::path& tablesURL);
    static Voice loadVoice(const std::filesystem::path& voiceURL);
    // Dimension tests of the multilingual model.
    static void validate(const ChatterboxTables& tables, const Voice& voice);
    // The voice tests every model shares, at the given conditioning width.
    static bool voiceFits(const Voice& voice, std::int64_t condWidth);
};

}  // namespace zov::speech
