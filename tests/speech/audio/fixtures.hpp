#pragma once
// Audio fixtures made on the spot with espeak-ng, sox and the ffmpeg CLI.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/util.hpp"
#include "tests/temp_folder.hpp"

namespace zov::test {

using TempDir = test_support::TempFolder;

inline void run(const std::string& command) {
    const std::string quiet = command + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(quiet.c_str()), 0) << command;
}

inline std::string q(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// espeak-ng speech, 22.05 kHz mono 16-bit WAV.
inline void speak(const std::string& text, const std::filesystem::path& out) {
    run(test_support::espeakNg() + " -w " + q(out) + " '" + text + "'");
}

// Raw native float samples written by sox or ffmpeg.
inline std::vector<float> readRawFloats(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

inline void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline bool commandExists(const std::string& command) {
    return std::system(("command -v " + command + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace zov::test
