#pragma once
// Shared set-up of the TDT tests: the tone executor plugin, temporary
// folders, tone-coded model sets and scripted in-process executors.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "platform/base/util.hpp"
#include "speech/asr/tdt/manager.hpp"
#include "speech/asr/tdt/models.hpp"
#include "tests/plugins/tdt_tone_bundles.hpp"
#include "tests/plugins/tone_coding.hpp"
#include "tests/temp_folder.hpp"

namespace zov::speech::testing {

namespace fs = std::filesystem;
namespace tone = zov::testing::tone;

// Points the model layer at the tone executor plugin (before the first model load).
inline void usePluginExecutors() {
    static const bool done = [] {
        const std::string plugin = ZOV_BINARY_DIR "/plugins/libzov_plugin_tdt_tone_executors.so";
        const char* existing = std::getenv("ZOV_COREML_PLUGINS");
        std::string value = existing ? existing : "";
        if (value.find(plugin) == std::string::npos) value = value.empty() ? plugin : value + ":" + plugin;
        ::setenv("ZOV_COREML_PLUGINS", value.c_str(), 1);
        return true;
    }();
    (void)done;
}

// Set at start-up, before any test loads a model (plugins are read once).
inline const bool pluginExecutorsNamed = (usePluginExecutors(), true);

using TempDir = test_support::TempFolder;

// The file names and widths of a version, for the bundle writer.
inline tone::RepositorySpec specFor(AsrModelVersion version,
                                    ParakeetEncoderPrecision precision = ParakeetEncoderPrecision::int8) {
    tone::RepositorySpec spec;
    spec.encoderFile = version.encoderFileName(precision).value_or("");
    spec.decoderFile = version.decoderFileName();
    spec.jointFile = version.jointFileName();
    spec.vocabularyFile = version.vocabularyFileName();
    spec.blankId = version.blankId();
    spec.hiddenSize = version.encoderHiddenSize();
    spec.decoderLayers = version.decoderLayers();
    spec.topK = version.isV3Family();
    return spec;
}

// Pieces of the tone alphabet used in the tests (ids 1 ... 30 have tones).
inline std::map<long long, std::string> testPieces() {
    return {{0, "<unk>"},         {1, "\xE2\x96\x81the"}, {2, "\xE2\x96\x81" "cat"}, {3, "s"},
            {4, "."},             {5, "\xE2\x96\x81hel"}, {6, "lo"},                  {7, ","},
            {8, "\xE2\x96\x81world"}, {9, "<unk>"},       {10, "\xE2\x96\x81" "a"}};
}

// A tone-coded model set of `version` in `models`/<its folder>, loaded locally.
inline AsrModels toneModels(const fs::path& models, AsrModelVersion version = AsrModelVersion::v3,
                            std::function<void(tone::RepositorySpec&)> adjust = {}) {
    usePluginExecutors();
    tone::RepositorySpec spec = specFor(version);
    spec.vocabulary = tone::fullVocabulary(version.blankId(), testPieces());
    if (adjust) adjust(spec);
    const fs::path folder = models / version.repo().folderName();
    tone::writeRepository(folder, spec);
    return AsrModels::loadLocal(folder, version);
}

// In-process executors whose behaviour a test sets.
using PredictFunction = platform::coreml::MLPredictFunction;
inline void registerScripted(const std::string& key, PredictFunction fn, bool acceptsBackings = true) {
    platform::coreml::registerExecutor(key, "*", platform::coreml::makeFunctionExecutor(std::move(fn), acceptsBackings));
}

}  // namespace zov::speech::testing
