#pragma once
// Orvel model folders made by the tests: the stand-in bundles (registered in
// this process) with the Kokoro test vocabulary, written locally or published
// on the loopback hub, and readers of what the stand-ins' audio says.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "speech/tts/orvel/synthesizer.hpp"
#include "speech/tts/orvel/types.hpp"
#include "tests/plugins/orvel_stand_ins.hpp"
#include "tests/speech/tts/kokoro/fixtures.hpp"

namespace zov::test::orvel {

namespace fs = std::filesystem;
namespace ov = zov::testing::orvel;

inline void registerStandIns() {
    static const bool once = [] {
        ov::registerExecutors([](const std::string& key, platform::coreml::MLExecutorFactory factory) {
            platform::coreml::registerExecutor(key, "*", std::move(factory));
        });
        registerG2PStandIns();
        return true;
    }();
    (void)once;
}

struct Build {
    std::string textVariant;
    std::vector<double> durations;
};

// The two bundles and "vocab.json" of a model folder, keyed by file name.
inline std::map<std::string, std::string> folderFiles(speech::OrvelVersion version, const Build& build = {}) {
    const bool voice = version == speech::OrvelVersion::v12;
    return {{"OrvelText.mlmodelc", ov::metadata(true, voice, build.textVariant, build.durations)},
            {"OrvelAcoustic.mlmodelc", ov::metadata(false, voice)},
            {"vocab.json", kokoro::vocabJSON()}};
}

// A model folder at `folder`.
inline void writeFolder(const fs::path& folder, speech::OrvelVersion version, const Build& build = {}) {
    for (const auto& [file, content] : folderFiles(version, build)) {
        if (file == "vocab.json")
            atomicWriteFile(folder / file, content);
        else
            zov::testing::standin::writeBundle(folder / file, content);
    }
}

// The version's folder under a models root, as the store looks for it.
inline fs::path writeRepo(const fs::path& root, speech::OrvelVersion version, speech::OrvelVariant variant,
                          const Build& build = {}) {
    const fs::path folder = root / speech::repoFor(variant, version).folderName();
    writeFolder(folder, version, build);
    return folder;
}

struct Decoded {
    std::vector<std::int64_t> ids;  // one a frame
    std::vector<double> amplitudes;
    std::vector<float> noise;  // what the acoustic stand-in was given
};

// Frames by their tone, and the noise left when the tones are taken out.
inline Decoded decode(const std::vector<float>& audio) {
    Decoded out;
    for (const auto& f : kokoro::decode(audio)) {
        out.ids.push_back(f.id);
        out.amplitudes.push_back(f.amplitude);
    }
    out.noise.resize(out.ids.size() * ov::kFrameSamples);
    for (std::size_t f = 0; f < out.ids.size(); ++f) {
        // The amplitude of the voice the frame sounds nearest.
        const std::int64_t voice = std::llround((out.amplitudes[f] - 0.1) / 0.05) - 1;
        const double a = ov::amplitudeOf(voice);
        for (int i = 0; i < ov::kFrameSamples; ++i) {
            const std::size_t s = f * ov::kFrameSamples + std::size_t(i);
            out.noise[s] = (audio[s] - ov::toneSample(out.ids[f], a, i)) / ov::kNoiseGain;
        }
    }
    return out;
}

// The frames the stand-ins sound for these ids at speed 1.
inline std::vector<std::int64_t> expectedFrames(const std::vector<std::int32_t>& ids,
                                                const std::vector<double>& durations = {1.0, 2.5, 3.5, 0.4}) {
    std::vector<std::int64_t> out;
    for (auto id : ids) {
        const double frames = std::nearbyint(durations[std::size_t(id) % durations.size()]);  // ties to even
        out.insert(out.end(), std::size_t(std::max(1.0, frames)), id);
    }
    return out;
}

// True when `noise` is the generator's output for `seed` (to the precision the audio keeps).
inline ::testing::AssertionResult noiseOfSeed(const std::vector<float>& noise, std::uint64_t seed) {
    const auto expected = speech::OrvelSynthesizer::noise(seed, noise.size());
    for (std::size_t i = 0; i < noise.size(); ++i)
        if (std::fabs(noise[i] - expected[i]) > 2e-3f)
            return ::testing::AssertionFailure() << "sample " << i << ": " << noise[i] << " against " << expected[i];
    return ::testing::AssertionSuccess();
}

inline speech::OrvelError::Kind errorOf(const std::function<void()>& fn, std::string* text = nullptr) {
    try {
        fn();
    } catch (const speech::OrvelError& e) {
        if (text) *text = e.what();
        return e.kind();
    }
    ADD_FAILURE() << "no Orvel error";
    return speech::OrvelError::Kind::notInitialized;
}

}  // namespace zov::test::orvel
