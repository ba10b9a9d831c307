#pragma once
// Kokoro models roots made by the tests: the stage stand-ins (registered in
// this process), a phoneme vocabulary, voice packs whose rows tell the row
// and the voice apart, the English G2P stand-ins and a lexicon cache, written
// to a local folder or published on the loopback hub in the repository's
// layout. The audio decoder reads the stand-ins' tone frames with FFTW.
#include <gtest/gtest.h>

#include <fftw3.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/util.hpp"
#include "platform/text/text.hpp"
#include "speech/tts/kokoro/shared/vocab.hpp"
#include "speech/tts/kokoro/v3/native_source.hpp"
#include "tests/plugins/kokoro_stand_ins.hpp"
#include "tests/speech/audio/fixtures.hpp"
#include "tests/speech/runtime/hub/test_hub.hpp"
#include "speech/tts/kokoro/v3/assets.hpp"
#include "tests/speech/tts/styletts2/g2p_folder.hpp"

namespace zov::test::kokoro {

namespace fs = std::filesystem;
namespace ks = zov::testing::kokoro;
using Json = nlohmann::json;

inline const std::string& kRepo() {
    static const std::string r = "PexlaInference/kokoro-82m-coreml";
    return r;
}

inline void registerStandIns() {
    static const bool once = [] {
        ks::registerExecutors([](const std::string& key, platform::coreml::MLExecutorFactory f) {
            platform::coreml::registerExecutor(key, "*", std::move(f));
        });
        registerG2PStandIns();
        return true;
    }();
    (void)once;
}

// Every symbol the test vocabulary knows, one character each, ids from 1.
inline const std::vector<std::string>& symbols() {
    static const std::vector<std::string> s = [] {
        std::vector<std::string> out;
        const std::string ascii = " !\"(),.:;?-'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
        for (char c : ascii) out.push_back(std::string(1, c));
        for (const auto& g : text::graphemes("ɑɐɒæβɔɕçðʤəɚɛɜɟɡɥɨɪʝɲŋɳɴøɸθœɹɾɻʁɽʂʃʈʧʊʋʌɣɤʎʒʔˈˌːʰʲ↓→↗↘ᵻ…—“”«»"))
            out.push_back(g);
        return out;
    }();
    return s;
}

// Tone digits and the zhuyin letters of the Mandarin front end, for a vocabulary that takes them too.
inline std::vector<std::string> mandarinSymbols() {
    std::vector<std::string> out;
    for (char c : std::string("0123456789")) out.push_back(std::string(1, c));
    for (char32_t c = 0x3105; c <= 0x3129; ++c) out.push_back(text::fromUtf32(std::u32string(1, c)));
    out.push_back("十");
    return out;
}

inline std::string vocabJSON(const std::vector<std::string>& extra = {}) {
    Json j = Json::object();
    int id = 1;
    for (const auto& s : symbols())
        if (!j.contains(s)) j[s] = id++;
    for (const auto& s : extra)
        if (!j.contains(s)) j[s] = id++;
    return j.dump();
}

inline speech::KokoroAneVocab vocab(const std::vector<std::string>& extra = {}) {
    speech::KokoroAneVocab::Map map;
    const Json json = Json::parse(vocabJSON(extra));
    for (const auto& [k, v] : json.items()) map[k] = v.get<std::int32_t>();
    return speech::KokoroAneVocab(map);
}

// Row r of voice k: timbre[0] = 0.2 k + 0.001 r, prosody[0] = 0.5.
inline double timbreOf(int voiceIndex, int row) { return 0.2 * voiceIndex + 0.001 * row; }
inline std::string voicePackBytes(int voiceIndex) {
    std::vector<float> v(510 * 256, 0.0f);
    for (int r = 0; r < 510; ++r) {
        v[std::size_t(r * 256)] = float(timbreOf(voiceIndex, r));
        v[std::size_t(r * 256 + 128)] = 0.5f;
    }
    std::string bytes(v.size() * 4, '\0');
    std::memcpy(bytes.data(), v.data(), bytes.size());
    return bytes;
}
inline std::string voicePackJSON(int voiceIndex) {
    Json j = Json::object();
    for (int r = 0; r < 510; ++r) {
        std::vector<double> row(256, 0.0);
        row[0] = float(timbreOf(voiceIndex, r));
        row[128] = 0.5;
        j[std::to_string(r + 1)] = row;
    }
    return j.dump();
}

// The phonemes the test lexicon gives a word: vowels mapped to IPA, other letters kept.
inline std::string lexiconPhonemes(const std::string& word) {
    static const std::map<char, std::string> vowels = {{'a', "æ"}, {'e', "ɛ"}, {'i', "ɪ"}, {'o', "ɔ"}, {'u', "ʊ"}};
    std::string out;
    for (char c : text::toLower(word)) {
        const auto it = vowels.find(c);
        out += it == vowels.end() ? std::string(1, c) : it->second;
    }
    return out;
}
inline std::string lexiconJSON(const std::vector<std::string>& words) {
    Json lower = Json::object();
    for (const auto& w : words) {
        Json tokens = Json::array();
        for (const auto& g : text::graphemes(lexiconPhonemes(w))) tokens.push_back(g);
        lower[w] = tokens;
    }
    return Json{{"lower", lower}, {"caseSensitive", Json::object()}}.dump();
}

// A legacy repository folder: the seven stand-in bundles, vocab.json and af_heart.bin.
inline void writeRepository(const fs::path& repo, const std::map<std::string, std::string>& knobs = {},
                            bool migrated = true) {
    for (const auto& [file, description] : ks::stageBundles(knobs)) ks::writeBundle(repo / file, description, migrated);
    atomicWriteFile(repo / "vocab.json", vocabJSON());
    atomicWriteFile(repo / "af_heart.bin", voicePackBytes(0));
}

// Every file below a folder, published in the hub repository under `prefix`.
inline void publishFolder(TestHub& hub, const fs::path& folder, const std::string& prefix) {
    for (const auto& file : treeOf(folder)) hub.addFile(kRepo(), prefix + file, readAll(folder / file));
}

// The English model set under "ANE/", the JSON voice "am_adam" under
// "voices/", the G2P stand-ins (answering `g2pWords`) and the lexicon at the root.
inline void publish(TestHub& hub, const std::string& lexicon, const styletts2::WordTable& g2pWords = {},
                    const std::map<std::string, std::string>& knobs = {}) {
    TempDir local;
    writeRepository(local.path() / "ANE", knobs);
    publishFolder(hub, local.path() / "ANE", "ANE/");
    hub.addFile(kRepo(), "voices/am_adam.json", voicePackJSON(1), false);
    styletts2::writeG2PFolder(local.path(), g2pWords);
    publishFolder(hub, local.path() / "kokoro", "");
    hub.addFile(kRepo(), "us_lexicon_cache.json", lexicon, false);
}

inline double hann(int j) { return 0.5 - 0.5 * std::cos(2 * M_PI * j / 20.0); }

// A Hann-windowed 20-point DFT (bins 0 to 10) as the projection bases.
inline speech::KokoroAneV3NativeSource::Parameters nativeSourceParameters() {
    speech::KokoroAneV3NativeSource::Parameters p;
    p.linearWeights = {0.6f, 0.3f, 0.2f, 0.1f, 0.05f, 0.05f, 0.02f, 0.02f, 0.01f};
    p.linearBias = 0.01f;
    for (int b = 0; b < 11; ++b)
        for (int j = 0; j < 20; ++j) {
            p.realBasis.push_back(float(hann(j) * std::cos(2 * M_PI * b * j / 20.0)));
            p.imagBasis.push_back(float(-hann(j) * std::sin(2 * M_PI * b * j / 20.0)));
        }
    return p;
}
inline std::string nativeSourceJSON() {
    const auto p = nativeSourceParameters();
    return Json{{"linear_weights", p.linearWeights}, {"linear_bias", p.linearBias}, {"real_basis", p.realBasis},
                {"imag_basis", p.imagBasis}}
        .dump();
}

// ---- The v3 set ----

// Knobs of the v3 set by model name ("KokoroAlbert_32", "KokoroPostAlbert").
using V3Knobs = std::map<std::string, std::string>;

// Descriptions of the v3 packages by path below the language's hub folder.
inline std::map<std::string, Json> v3Packages(bool refS = false, const std::string& generatorKnob = "",
                                              const V3Knobs& knobs = {}) {
    const std::string h = "float16", f = "float32", i = "int32";
    std::map<std::string, Json> out;
    const auto userDefined = [&](const std::string& name, std::map<std::string, std::string> ud) {
        if (const auto it = knobs.find(name); it != knobs.end()) ud["kokoro"] = it->second;
        return ud;
    };
    for (int b : {32, 64}) {
        const std::string name = "KokoroAlbert_" + std::to_string(b);
        out["fast/" + name + ".mlpackage"] =
            ks::describe("KokoroAlbertBucket", {{"input_ids", i}, {"attention_mask", i}}, {{"bert_dur", f}},
                         userDefined(name, {{"bucket", std::to_string(b)}}));
    }
    for (int c : {120, 200}) {
        const std::string name = "KokoroDecoderPre_" + std::to_string(c);
        out["decoder/" + name + ".mlpackage"] = ks::describe(
            "KokoroDecoderBucket",
            {{"asr", h}, {"F0_curve", h}, {"N_pred", h}, {"style_timbre", h}, {"mask", h}}, {{"features", f}},
            userDefined(name, {{"bucket", std::to_string(c)}}));
    }
    std::map<std::string, std::string> ud = userDefined("KokoroSourceGenerator", {});
    if (!generatorKnob.empty()) ud["kokoro"] = generatorKnob;
    const std::string produced = generatorKnob == "x_pre" ? "x_pre" : "audio";
    out["fast/KokoroSourceGenerator.mlpackage"] =
        refS ? ks::describe("KokoroSourceGenerator",
                            {{"x_pre", h}, {"har", f}, {"ref_s", f}, {"mask", f}, {"mask_x10", f}, {"mask_x60", f}},
                            {{produced, f}}, ud)
             : ks::describe("KokoroSourceGenerator", {{"features", h}, {"har", f}, {"style_timbre", h}}, {{produced, f}},
                            ud);
    // A model that leaves out its output does not declare it either.
    for (auto& [path, description] : out)
        if (description["metadata"]["userDefined"].value("kokoro", "") == "missing_output")
            description["outputs"].erase(0);
    return out;
}

// The English v3 set on the hub: its files under "ANE-v3/", the base packages
// under "ANE/" (with the legacy set, vocabulary and af_heart), and the pins
// that vouch for them.
inline speech::KokoroAneV3Pins publishV3(TestHub& hub, bool refS = false, const std::string& generatorKnob = "",
                                         const V3Knobs& knobs = {}) {
    speech::KokoroAneV3Pins pins;
    pins.assetRevision = std::string(40, 'a');
    pins.baseRevision = std::string(40, 'b');
    Json files = Json::array();
    const auto addV3 = [&](const std::string& path, const std::string& content) {
        hub.addFile(kRepo(), "ANE-v3/" + path, content);
        files.push_back({{"path", path}, {"bytes", content.size()}, {"sha256", sha256Hex(content)}});
    };
    for (const auto& [path, description] : v3Packages(refS, generatorKnob, knobs)) {
        addV3(path + "/Manifest.json", "{\"package\": \"" + path + "\"}");
        addV3(path + "/metadata.json", description.dump());
    }
    addV3("fast/native-source.json", nativeSourceJSON());
    addV3("notes/readme.txt", "not selected");
    // The base packages (the legacy set's bundles stand in for Prosody and Tail).
    std::map<std::string, std::string> stageKnobs;
    for (const auto& [name, knob] : knobs) stageKnobs[name + ".mlmodelc"] = knob;
    const auto stages = ks::stageBundles(stageKnobs);
    for (const char* name : {"KokoroAlbert", "KokoroPostAlbert", "KokoroAlignment", "KokoroNoise_v2", "KokoroVocoder"}) {
        const std::string package = std::string("ANE/") + name + ".mlpackage/";
        hub.addFile(kRepo(), package + "Manifest.json", "{}");
        hub.addFile(kRepo(), package + "Data/com.apple.CoreML/model.mlmodel", std::string("model ") + name, false);
        hub.addFile(kRepo(), package + "Data/com.apple.CoreML/weights/weight.bin", std::string(64, 'w'));
        hub.addFile(kRepo(), package + "metadata.json", stages.at(std::string(name) + ".mlmodelc").dump(), false);
    }
    for (const char* name : {"KokoroProsody_v2", "KokoroTail_v2"})
        hub.addFile(kRepo(), std::string("ANE/") + name + ".mlmodelc/weights/weight.bin", std::string(32, 'w'));
    const std::string vocabulary = vocabJSON();
    pins.englishVocabBytes = vocabulary.size();
    pins.englishVocabDigest = sha256Hex(vocabulary);
    const Json manifest = {{"schema_version", 1},
                           {"language", "en"},
                           {"base",
                            {{"repo_id", kRepo()},
                             {"revision", pins.baseRevision},
                             {"directory", "ANE"},
                             {"models", {"KokoroAlbert", "KokoroPostAlbert", "KokoroAlignment", "KokoroProsody",
                                         "KokoroNoise_v2", "KokoroVocoder", "KokoroTail"}}}},
                           {"files", files}};
    const std::string manifestText = manifest.dump();
    hub.addFile(kRepo(), "ANE-v3/manifest.json", manifestText, false);
    pins.manifestDigestEnglish = sha256Hex(manifestText);
    return pins;
}

// Replaces the v3 pins for one scope.
class ScopedPins {
public:
    explicit ScopedPins(speech::KokoroAneV3Pins pins) { speech::KokoroAneV3Assets::setPins(std::move(pins)); }
    ~ScopedPins() { speech::KokoroAneV3Assets::setPins(std::nullopt); }
    ScopedPins(const ScopedPins&) = delete;
    ScopedPins& operator=(const ScopedPins&) = delete;
};

struct Frame {
    std::int64_t id = -1;
    double amplitude = 0;
};

// Each 600-sample frame's strongest DFT bin (FFTW) as an id, and its amplitude.
inline std::vector<Frame> decode(const std::vector<float>& samples) {
    const int n = ks::kFrameSamples;
    std::vector<float> in(static_cast<std::size_t>(n));
    std::vector<fftwf_complex> out(static_cast<std::size_t>(n / 2 + 1));
    const fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, in.data(), out.data(), FFTW_ESTIMATE);
    std::vector<Frame> frames;
    for (std::size_t start = 0; start + std::size_t(n) <= samples.size(); start += std::size_t(n)) {
        std::copy(samples.begin() + long(start), samples.begin() + long(start) + n, in.begin());
        fftwf_execute(plan);
        int best = 0;
        double bestMagnitude = -1;
        for (int k = 1; k <= n / 2; ++k) {
            const double m = std::hypot(out[std::size_t(k)][0], out[std::size_t(k)][1]);
            if (m > bestMagnitude) bestMagnitude = m, best = k;
        }
        frames.push_back({ks::idOfBin(best), 2 * bestMagnitude / n});
    }
    fftwf_destroy_plan(plan);
    return frames;
}

// The ids a stand-in chain sounds for these input ids at speed 1.
inline std::vector<std::int64_t> expectedFrameIds(const std::vector<std::int32_t>& ids) {
    std::vector<std::int64_t> out;
    for (auto id : ids)
        for (std::int64_t f = 0; f < ks::framesFor(id); ++f) out.push_back(id);
    return out;
}
inline std::vector<std::int64_t> idsOf(const std::vector<Frame>& frames) {
    std::vector<std::int64_t> out;
    for (const auto& f : frames) out.push_back(f.id);
    return out;
}

}  // namespace zov::test::kokoro
