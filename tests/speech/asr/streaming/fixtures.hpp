#pragma once
// Shared set-up of the streaming recogniser tests: the stand-in executor
// plugin, temporary folders, PCM buffers and tone scripts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/base/util.hpp"
#include "tests/speech/audio/fixtures.hpp"
#include "platform/media/audio.hpp"
#include "tests/plugins/streaming_tone_bundles.hpp"
#include "tests/plugins/tone_coding.hpp"
#include "tests/temp_folder.hpp"

namespace zov::speech::testing {

namespace fs = std::filesystem;
namespace tone = zov::testing::tone;

// Names a stand-in executor plugin of <build>/plugins in ZOV_COREML_PLUGINS
// (read at the first model load, so before any).
inline void addExecutorPlugin(const std::string& name) {
    const std::string plugin = ZOV_BINARY_DIR "/plugins/libzov_plugin_" + name + ".so";
    const char* existing = std::getenv("ZOV_COREML_PLUGINS");
    std::string value = existing ? existing : "";
    if (value.find(plugin) == std::string::npos) value = value.empty() ? plugin : value + ":" + plugin;
    ::setenv("ZOV_COREML_PLUGINS", value.c_str(), 1);
}

inline void usePluginExecutors() {
    static const bool done = (addExecutorPlugin("streaming_tone_executors"), true);
    (void)done;
}
inline const bool pluginExecutorsNamed = (usePluginExecutors(), true);

using TempDir = test_support::TempFolder;

// 16 kHz mono float buffer of the samples.
inline platform::media::PCMBuffer pcm(std::span<const float> samples) {
    auto format = *platform::media::AudioFormat::standard(16000, 1);
    auto buffer = *platform::media::PCMBuffer::make(format, static_cast<std::uint32_t>(std::max<size_t>(samples.size(), 1)));
    std::copy(samples.begin(), samples.end(), buffer.floatChannelData()[0]);
    buffer.setFrameLength(static_cast<std::uint32_t>(samples.size()));
    return buffer;
}

// One frame per entry: a token's tone, or silence.
inline std::vector<float> script(const std::vector<std::optional<int>>& frames) { return tone::synthesize(frames); }

// "w<id> w<id> ..." for the default stand-in vocabulary.
inline std::string words(const std::vector<int>& ids) {
    std::string s;
    for (int id : ids) s += (s.empty() ? "w" : " w") + std::to_string(id);
    return s;
}

// 16 kHz mono samples converted by ffmpeg to 44.1 kHz stereo float: as 10 ms
// buffers (441 frames) and as one buffer.
struct StereoRecording {
    std::vector<platform::media::PCMBuffer> buffers;
    platform::media::PCMBuffer whole = pcm(std::vector<float>(1));
};
inline StereoRecording recordingAt44kStereo(const fs::path& dir, const std::vector<float>& samples) {
    {
        std::ofstream out(dir / "in.f32", std::ios::binary);
        out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
    }
    zov::test::run("ffmpeg -y -f f32le -ar 16000 -ac 1 -i " + zov::test::q(dir / "in.f32") +
                   " -ar 44100 -ac 2 -f f32le " + zov::test::q(dir / "out.f32"));
    const auto stereo = zov::test::readRawFloats(dir / "out.f32");
    const auto format = *platform::media::AudioFormat::standard(44100, 2);
    auto make = [&](size_t first, size_t count) {
        auto b = *platform::media::PCMBuffer::make(format, static_cast<std::uint32_t>(count));
        for (size_t i = 0; i < count; ++i) {
            b.floatChannelData()[0][i] = stereo[2 * (first + i)];
            b.floatChannelData()[1][i] = stereo[2 * (first + i) + 1];
        }
        b.setFrameLength(static_cast<std::uint32_t>(count));
        return b;
    };
    StereoRecording r;
    const size_t total = stereo.size() / 2;
    for (size_t at = 0; at < total; at += 441) r.buffers.push_back(make(at, std::min<size_t>(441, total - at)));
    r.whole = make(0, total);
    return r;
}

}  // namespace zov::speech::testing
