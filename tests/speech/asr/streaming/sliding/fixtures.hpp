#pragma once
// Shared set-up of the sliding-window tests: the TDT tone models (and the
// streaming tone plugin for engines), tone scripts spoken as 44.1 kHz stereo
// recordings in 100 ms buffers, and helpers for following a subscription.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/log/log.hpp"
#include "speech/asr/streaming/sliding/manager.hpp"
#include "tests/speech/asr/tdt/fixtures.hpp"
#include "tests/speech/audio/fixtures.hpp"

namespace zov::speech::testing {

// Engines of the session run on the streaming stand-ins.
inline const bool streamingPluginNamed = [] {
    usePluginExecutors();
    const std::string plugin = ZOV_BINARY_DIR "/plugins/libzov_plugin_streaming_tone_executors.so";
    std::string value = std::getenv("ZOV_COREML_PLUGINS");
    if (value.find(plugin) == std::string::npos) value += ":" + plugin;
    ::setenv("ZOV_COREML_PLUGINS", value.c_str(), 1);
    return true;
}();

// A script of 80 ms frames and the text the recogniser makes of it.
struct ToneScript {
    std::vector<std::optional<int>> frames;
    std::string text;
    std::size_t totalSamples = 0;  // the script's length (frames are padded with silence)
    std::vector<float> samples() const {
        auto out = tone::synthesize(frames);
        out.resize(std::max(out.size(), totalSamples), 0.0f);
        return out;
    }
};

// `seconds` of words from the test vocabulary, "hel" + "lo" straddling the
// end of the first regular window (frame 162.5) when the script reaches it.
inline ToneScript wordsScript(int seconds) {
    ToneScript s;
    s.frames.resize(static_cast<size_t>(seconds * 1000 / 80));
    s.totalSamples = static_cast<std::size_t>(seconds) * 16000;
    std::vector<std::pair<int, int>> placed{{5, 1}, {9, 2}, {10, 3}, {11, 4}};  // "the cats."
    int id = 11;
    for (int f = 17; f < 155; f += 6, id = id == 30 ? 11 : id + 1) placed.push_back({f, id});
    placed.push_back({160, 5});
    placed.push_back({164, 6});
    placed.push_back({166, 7});  // "hello,"
    placed.push_back({170, 8});  // "world"
    for (int f = 178; f < static_cast<int>(s.frames.size()) - 4; f += 6, id = id == 30 ? 11 : id + 1)
        placed.push_back({f, id});
    const auto pieces = testPieces();
    std::string text;
    for (const auto& [frame, token] : placed) {
        if (frame >= static_cast<int>(s.frames.size()) - 2) break;
        s.frames[static_cast<size_t>(frame)] = token;
        auto it = pieces.find(token);
        text += it != pieces.end() ? it->second : "\xE2\x96\x81w" + std::to_string(token);
    }
    // "▁" starts a word.
    std::string out;
    for (size_t i = 0; i < text.size();) {
        if (text.compare(i, 3, "\xE2\x96\x81") == 0) {
            if (!out.empty()) out += ' ';
            i += 3;
        } else {
            out += text[i++];
        }
    }
    s.text = out;
    return s;
}

// The samples as ffmpeg converts them to 44.1 kHz stereo, in 100 ms buffers.
inline std::vector<platform::media::PCMBuffer> stereoBuffers(const std::vector<float>& samples,
                                                             const fs::path& dir) {
    {
        std::ofstream out(dir / "in.f32", std::ios::binary);
        out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
    }
    zov::test::run("ffmpeg -loglevel error -y -f f32le -ar 16000 -ac 1 -i " + zov::test::q(dir / "in.f32") +
                   " -ar 44100 -ac 2 -f f32le " + zov::test::q(dir / "out.f32"));
    const auto stereo = zov::test::readRawFloats(dir / "out.f32");
    const auto format = *platform::media::AudioFormat::standard(44100, 2);
    std::vector<platform::media::PCMBuffer> buffers;
    const size_t total = stereo.size() / 2;
    for (size_t at = 0; at < total; at += 4410) {
        const size_t count = std::min<size_t>(4410, total - at);
        auto b = *platform::media::PCMBuffer::make(format, static_cast<std::uint32_t>(count));
        for (size_t i = 0; i < count; ++i) {
            b.floatChannelData()[0][i] = stereo[2 * (at + i)];
            b.floatChannelData()[1][i] = stereo[2 * (at + i) + 1];
        }
        b.setFrameLength(static_cast<std::uint32_t>(count));
        buffers.push_back(std::move(b));
    }
    return buffers;
}

// 16 kHz mono buffers of 100 ms.
inline std::vector<platform::media::PCMBuffer> monoBuffers(const std::vector<float>& samples) {
    const auto format = *platform::media::AudioFormat::standard(16000, 1);
    std::vector<platform::media::PCMBuffer> buffers;
    for (size_t at = 0; at < samples.size(); at += 1600) {
        const size_t count = std::min<size_t>(1600, samples.size() - at);
        auto b = *platform::media::PCMBuffer::make(format, static_cast<std::uint32_t>(count));
        std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(at), count, b.floatChannelData()[0]);
        b.setFrameLength(static_cast<std::uint32_t>(count));
        buffers.push_back(std::move(b));
    }
    return buffers;
}

// Everything a subscription delivers until it ends; the error it ended with.
template <class T>
struct Drained {
    std::vector<T> items;
    std::exception_ptr error;
};
template <class T>
Drained<T> drain(SlidingWindowSubscription<T>& s) {
    Drained<T> out;
    try {
        while (auto item = s.next()) out.items.push_back(std::move(*item));
    } catch (...) {
        out.error = std::current_exception();
    }
    return out;
}

inline std::optional<SlidingWindowTokenStreamError::Case> tokenStreamCase(std::exception_ptr e) {
    try {
        if (e) std::rethrow_exception(e);
    } catch (const SlidingWindowTokenStreamError& error) {
        return error.code();
    } catch (...) {
    }
    return std::nullopt;
}

// Text of a subscriber's tokens: pieces (U+2581 already a space) joined and trimmed.
inline std::string tokensText(const std::vector<TokenTiming>& tokens) {
    std::string s;
    for (const auto& t : tokens) s += t.token;
    const size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

}  // namespace zov::speech::testing
