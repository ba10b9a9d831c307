#pragma once
// Builds small safetensors files for tests.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zov::test {

class SafetensorsWriter {
public:
    SafetensorsWriter& add(const std::string& name, const std::string& dtype, std::vector<std::int64_t> shape,
                           const std::string& bytes) {
        header_[name] = {{"dtype", dtype},
                         {"shape", shape},
                         {"data_offsets", {data_.size(), data_.size() + bytes.size()}}};
        data_ += bytes;
        return *this;
    }
    SafetensorsWriter& addFloats(const std::string& name, std::vector<std::int64_t> shape,
                                 const std::vector<float>& values) {
        std::string bytes(values.size() * 4, '\0');
        if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
        return add(name, "F32", std::move(shape), bytes);
    }
    SafetensorsWriter& addInt64(const std::string& name, std::int64_t value) {
        std::string bytes(8, '\0');
        std::memcpy(bytes.data(), &value, 8);
        return add(name, "I64", {1}, bytes);
    }
    // A voice of `layers` layers with S cache positions; layer i's values are i + 0.5.
    SafetensorsWriter& voice(int layers, std::int64_t seqLen, std::int64_t offset) {
        for (int i = 0; i < layers; ++i) {
            const std::string stem = "transformer.layers." + std::to_string(i) + ".self_attn/";
            addFloats(stem + "cache", {2, 1, seqLen, 16, 64},
                      std::vector<float>(std::size_t(2 * seqLen * 1024), float(i) + 0.5f));
            addInt64(stem + "offset", offset + i);
        }
        return *this;
    }
    nlohmann::json& header() { return header_; }

    static std::string withHeader(const std::string& headerText, const std::string& data) {
        std::string out(8, '\0');
        std::uint64_t n = headerText.size();
        for (int i = 0; i < 8; ++i) out[std::size_t(i)] = static_cast<char>(n >> (8 * i));
        return out + headerText + data;
    }
    std::string bytes() const { return withHeader(header_.empty() ? "{}" : header_.dump(), data_); }

private:
    nlohmann::json header_ = nlohmann::json::object();
    std::string data_;
};

}  // namespace zov::test
